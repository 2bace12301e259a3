/*
 * Answers the new-version notice from a small JSON cache while it is recent, and otherwise runs
 * the signed release check under a deadline. readCache tolerates missing or null fields but
 * rejects wrong types. writeCache creates the directory and replaces the file atomically.
 * LatestNewer reads the cache first and, whenever it asks the server, writes the cache back.
 */
#include "update/latest_newer.h"

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/fs.h"
#include "base/json_parse.h"
#include "base/json_text.h"
#include "update/check.h"
#include "update/version.h"

namespace zentu::update {
namespace {

// The cache file is tiny; anything bigger is not ours.
constexpr size_t kCacheMaxBytes = 64 << 10;

struct noticeCache {
  int64_t Checked = 0;  // seconds since 1970, UTC
  std::string Latest;
};

// Reads the cache; nullopt when it is missing, unreadable or not a valid record.
std::optional<noticeCache> readCache(const std::string& path) {
  auto text = ReadFile(path, kCacheMaxBytes);
  if (!text) return std::nullopt;
  auto doc = ParseJSON(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  noticeCache c;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const auto& v = it.value();
    if (it.key() == "checked" && !v.is_null()) {
      // An unsigned value above INT64_MAX cannot fit Checked, so it invalidates the whole record
      // rather than wrapping.
      if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
        return std::nullopt;
      c.Checked = v.get<int64_t>();
    } else if (it.key() == "latest" && !v.is_null()) {
      if (!v.is_string()) return std::nullopt;
      c.Latest = v.get<std::string>();
    }
  }
  return c;
}

void writeCache(const std::string& path, const noticeCache& c) {
  if (!MkdirAll(DirName(path), 0700)) return;
  nlohmann::ordered_json doc;
  doc["checked"] = c.Checked;
  doc["latest"] = c.Latest;
  (void)WriteFileAtomic(path, JSONText(doc), 0600);
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string newerOrEmpty(const std::string& version, const std::string& current) {
  if (version.empty()) return "";
  auto cmp = CompareVersions(version, current);
  // A version that fails to compare gives "", just like an older or equal one.
  return cmp && *cmp == 1 ? version : "";
}

std::string LatestNewer(const std::string& baseURL, const std::string& key, const std::string& current,
                        const std::string& cachePath, std::chrono::milliseconds timeout) {
  std::optional<noticeCache> cached;
  if (!cachePath.empty()) {
    cached = readCache(cachePath);
    // Fresh when less than the TTL has passed; a time in the future counts as fresh too.
    if (cached && cached->Checked > nowSeconds() - kNoticeCacheTTL.count()) return newerOrEmpty(cached->Latest, current);
  }

  std::string latest;
  auto release = Check(net::Context::WithTimeout(timeout), nullptr, baseURL, key, current);
  // A successful check with nothing newer stores current itself, recording that this version is
  // the latest known.
  if (release) latest = *release ? (*release)->manifest.Version : current;

  if (!cachePath.empty()) {
    // On failure, a version cached earlier is kept but its time is refreshed, so a failing server
    // is asked again only after another TTL.
    if (!release && cached && !cached->Latest.empty()) latest = cached->Latest;
    writeCache(cachePath, {nowSeconds(), latest});
  }
  return newerOrEmpty(latest, current);
}

}  // namespace zentu::update
