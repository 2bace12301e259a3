#include "update/apply.h"

#include <openssl/evp.h>

#include "base/strings.h"
#include "i18n/i18n.h"
#include "update/check.h"
#include "update/install.h"

namespace zentu::update {
namespace {

constexpr std::chrono::seconds kDownloadTimeout{300};

}  // namespace

std::string SHA256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

Status Apply(const net::Context& ctx, const net::Client* client, const Release& release, const std::string& exePath,
             const net::ProgressFn& progress) {
  std::optional<net::Client> own;
  if (!client) {
    net::ClientOptions opts;
    opts.timeout = kDownloadTimeout;
    client = &own.emplace(opts);
  }
  auto data = fetch(ctx, client, release.asset.URL, kAssetLimit, progress);
  if (!data) return data.error();
  // The digest first: a body cut at the limit fails here, as any other wrong file does.
  if (!EqualFoldASCII(SHA256Hex(*data), release.asset.SHA256))
    return Error(i18n::N("SHA-256 của tệp tải về không khớp manifest đã ký — từ chối"));
  if (release.asset.Size >= 1 && release.asset.Size != static_cast<int64_t>(data->size()))
    return Error(i18n::N("kích thước tệp không khớp manifest"));
  return Install(*data, exePath);
}

}  // namespace zentu::update
