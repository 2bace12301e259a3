#include "update/apply.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "update/check.h"
#include "update/install.h"

namespace zentu::update {
namespace {

constexpr std::chrono::seconds kDownloadTimeout{300};

// SHA-256 over bytes as they arrive, so the download is hashed on its way to the disk.
class Digest {
 public:
  Digest() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (md_ && EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) md_.reset();
  }
  void add(std::string_view data) {
    if (md_) EVP_DigestUpdate(md_.get(), data.data(), data.size());
  }
  // 64 lower-case hexadecimal digits; empty when the digest could not be made.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md_ || EVP_DigestFinal_ex(md_.get(), md, &n) != 1) return "";
    return HexLower(md, n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
};

Error sizeMismatch() { return Error(i18n::N("kích thước tệp không khớp manifest")); }

}  // namespace

std::string SHA256Hex(std::string_view data) {
  Digest d;
  d.add(data);
  return d.hex();
}

Status Apply(const net::Context& ctx, const net::Client* client, const Release& release, const std::string& exePath,
             const net::ProgressFn& progress) {
  std::optional<net::Client> own;
  if (!client) {
    net::ClientOptions opts;
    opts.timeout = kDownloadTimeout;
    client = &own.emplace(opts);
  }
  // A signed size bounds the download: one byte more is enough to know the file is too large.
  const int64_t size = release.asset.Size;
  const int64_t limit = size >= 1 ? std::min(size + 1, kAssetLimit) : kAssetLimit;
  return Install(exePath, [&](const WriteFn& write) -> Status {
    Digest digest;
    auto resp = fetchTo(ctx, client, release.asset.URL, limit,
                        [&](std::string_view chunk) {
                          digest.add(chunk);
                          return write(chunk);
                        },
                        progress);
    if (!resp) return resp.error();
    // Longer than signed: the digest of a cut file says nothing, the size says it all.
    if (size >= 1 && (resp->received > size || resp->truncated)) return sizeMismatch();
    if (!EqualFoldASCII(digest.hex(), release.asset.SHA256))
      return Error(i18n::N("SHA-256 của tệp tải về không khớp manifest đã ký — từ chối"));
    if (size >= 1 && size != resp->received) return sizeMismatch();
    return {};
  });
}

}  // namespace zentu::update
