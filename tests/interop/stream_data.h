// The test data of the interop run: the seeded splitmix64 sequence that the Go peer also
// generates (little-endian values), and SHA-256 over it.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace zentu::yamux::interop {

// Bytes come from each 64-bit value in little-endian order. Leftover bytes carry over between Fill
// calls, so the output stream is the same however the fills are split.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}

  // Example: Fill(p, 3) takes bytes 0–2 of the first value and leaves left_ at 5. A following
  // Fill(p, 6) takes bytes 3–7, then byte 0 of the second value.
  void Fill(uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (left_ == 0) {
        uint64_t v = Next();
        // Shifting rather than copying memory keeps the byte order little-endian on any host.
        for (int i = 0; i < 8; ++i) buf_[i] = uint8_t(v >> (8 * i));
        left_ = 8;
      }
      std::size_t take = std::min<std::size_t>(n, left_);
      // 8 - left_ is the index of the first unused byte in buf_.
      std::memcpy(p, buf_ + (8 - left_), take);
      left_ -= take;
      p += take;
      n -= take;
    }
  }

 private:
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  uint64_t state_;
  uint8_t buf_[8];
  std::size_t left_ = 0;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void Update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
  // Finalizes the digest and returns it as lowercase hex, two digits per byte, so SHA-256 gives 64
  // characters.
  std::string Hex() {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += digits[md[i] >> 4];
      out += digits[md[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// Gives the same digest as hashing the generated bytes in any chunking, because Generator carries
// partial values across Fill calls.
inline std::string ExpectedSum(uint64_t seed, std::size_t size) {
  Generator g(seed);
  Sha256 h;
  uint8_t buf[64 * 1024];
  while (size > 0) {
    std::size_t n = std::min(size, sizeof buf);
    g.Fill(buf, n);
    h.Update(buf, n);
    size -= n;
  }
  return h.Hex();
}

}  // namespace zentu::yamux::interop
