/*
 * Fetches the signed release manifest and decides whether a newer build exists for this platform.
 * fetchTo and fetch are the shared HTTP helpers; each builds its own 30 s client when none is
 * given and rejects any status but 200. Check calls fetch twice, verifies the signature over the
 * exact manifest bytes, and only then decodes the manifest, compares versions and picks this
 * platform's asset.
 */
#include "update/check.h"

#include <algorithm>

#include "base/base64.h"
#include "base/format.h"
#include "base/platform.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "update/version.h"

namespace zentu::update {
namespace {

constexpr std::chrono::seconds kCheckTimeout{30};

}  // namespace

std::string PlatformKey() {
  std::string key = OSArch();
  // OSArch separates with a slash and the manifest with a dash, so "linux/amd64" becomes
  // "linux-amd64".
  std::replace(key.begin(), key.end(), '/', '-');
  return key;
}

Result<net::Response> fetchTo(const net::Context& ctx, const net::Client* client, const std::string& url,
                              int64_t limit, const net::BodySink& sink, const net::ProgressFn& progress) {
  std::optional<net::Client> own;
  if (!client) {
    net::ClientOptions opts;
    opts.timeout = kCheckTimeout;
    // own lives until the function returns and client points into it, so the client stays valid
    // for the Do call below.
    client = &own.emplace(opts);
  }
  net::Request req;
  req.url = url;
  // Bodies past limit are cut here. Callers such as Apply judge truncation through the response
  // fields.
  req.maxBody = limit;
  req.sink = sink;
  req.progress = progress;
  auto resp = client->Do(ctx, req);
  if (!resp) return resp.error();
  if (resp->status != 200) return Errorf("%s: HTTP %d", url, resp->status);
  return resp;
}

Result<std::string> fetch(const net::Context& ctx, const net::Client* client, const std::string& url, int64_t limit,
                          const net::ProgressFn& progress) {
  auto resp = fetchTo(ctx, client, url, limit, nullptr, progress);
  if (!resp) return resp.error();
  return std::move(resp->body);
}

Result<std::optional<Release>> Check(const net::Context& ctx, const net::Client* client, std::string baseURL,
                                     const std::string& key, const std::string& current) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  auto manifestBytes = fetch(ctx, client, baseURL + "/manifest.json", kManifestLimit);
  if (!manifestBytes) return manifestBytes.error();
  auto sigText = fetch(ctx, client, baseURL + "/manifest.json.sig", kSignatureLimit);
  if (!sigText) return sigText.error();

  // Nothing of the manifest is looked at before its signature holds.
  auto sig = Base64Decode(TrimSpace(*sigText));
  if (!sig || !VerifyEd25519(key, *manifestBytes, *sig))
    return Error(i18n::N("chữ ký manifest KHÔNG hợp lệ — từ chối cập nhật"));

  auto manifest = DecodeManifest(*manifestBytes);
  if (!manifest) return Errorf("manifest: %w", manifest.error());
  auto cmp = CompareVersions(manifest->Version, current);
  if (!cmp) return cmp.error();
  if (*cmp < 0)
    return Errorf("manifest có phiên bản %s thấp hơn bản đang chạy %s — từ chối (chống hạ cấp)", manifest->Version, current);
  // An equal version is no release, not an error.
  if (*cmp == 0) return std::optional<Release>();

  const std::string platform = PlatformKey();
  auto it = manifest->Assets.find(platform);
  if (it == manifest->Assets.end()) return Errorf("bản %s không có tệp cho nền tảng %s", manifest->Version, platform);
  const std::string& url = it->second.URL;
  // An asset URL must either use https or lie under the same base the manifest came from; any
  // other scheme or host is refused.
  if (!url.starts_with("https://") && !url.starts_with(baseURL + "/")) return Errorf("URL tải không hợp lệ: %s", url);
  Release r;
  r.asset = it->second;
  r.Key = platform;
  r.manifest = std::move(*manifest);
  return std::optional<Release>(std::move(r));
}

}  // namespace zentu::update
