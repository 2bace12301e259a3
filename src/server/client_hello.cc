/*
 * Walks one TLS handshake record through bounds-checked Readers, skipping the fixed ClientHello
 * fields to reach the extensions and returning the first host name in the server_name extension.
 * NeedMore asks the caller for more bytes; Invalid marks a shape it will not read.
 */
#include "client_hello.h"

#include <cstdint>

#include "base/strings.h"

namespace zentu::server {

namespace {

// A cursor over untrusted bytes: every read is bounds-checked.
struct Reader {
  std::string_view b;
  bool ok = true;
  uint32_t num(size_t n) {
    // A short read clears ok and yields zero, so later reads run harmlessly and the caller checks
    // ok once after a group of reads.
    if (b.size() < n) return ok = false, 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[i]);
    b.remove_prefix(n);
    return v;
  }
  std::string_view bytes(size_t n) {
    if (b.size() < n) return ok = false, std::string_view();
    auto out = b.substr(0, n);
    b.remove_prefix(n);
    return out;
  }
};

}  // namespace

SNIResult ParseSNI(std::string_view bytes) {
  using S = SNIResult::State;
  if (bytes.size() < 5) return {};
  if (static_cast<uint8_t>(bytes[0]) != 0x16 || bytes[1] != 3) return {S::Invalid, ""};
  size_t recLen = static_cast<uint8_t>(bytes[3]) << 8 | static_cast<uint8_t>(bytes[4]);
  if (recLen == 0 || recLen > 16 * 1024) return {S::Invalid, ""};
  // Example: a recLen of 512 needs 517 bytes, so with fewer buffered the result is NeedMore.
  if (bytes.size() < 5 + recLen) return {};
  Reader r{bytes.substr(5, recLen)};
  if (r.num(1) != 1) return {S::Invalid, ""};  // not a ClientHello
  size_t helloLen = r.num(3);
  // A hello split over several records is rare; not served.
  if (!r.ok || helloLen > r.b.size()) return {S::Invalid, ""};
  r.b = r.b.substr(0, helloLen);
  r.num(2);                // legacy version
  r.bytes(32);             // random
  r.bytes(r.num(1));       // session id
  r.bytes(r.num(2));       // cipher suites
  r.bytes(r.num(1));       // compression methods
  if (!r.ok) return {S::Invalid, ""};
  // A hello that ends after its compression methods carries no extensions and so names no server.
  if (r.b.empty()) return {S::Found, ""};
  Reader ext{r.bytes(r.num(2))};
  if (!r.ok) return {S::Invalid, ""};
  while (ext.ok && !ext.b.empty()) {
    uint32_t type = ext.num(2);
    Reader body{ext.bytes(ext.num(2))};
    if (!ext.ok) break;
    // Only the server_name extension is read; others are skipped by their length.
    if (type != 0) continue;
    Reader list{body.bytes(body.num(2))};
    while (list.ok && !list.b.empty()) {
      uint32_t kind = list.num(1);
      std::string_view name = list.bytes(list.num(2));
      if (list.ok && kind == 0) return {S::Found, ToLowerASCII(name)};
    }
    // A server_name extension without a host-name entry is refused.
    return {S::Invalid, ""};
  }
  return ext.ok ? SNIResult{S::Found, ""} : SNIResult{S::Invalid, ""};
}

}  // namespace zentu::server
