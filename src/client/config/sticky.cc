/*
 * Stores, in a JSON file beside the configuration file, a map from each target key to its last
 * subdomain and the time it was set. Readers take only the in-process mutex. Writers take a Guard,
 * which adds a cross-process file lock, then reload, change and rewrite the whole map. Read and
 * write failures never reach the caller.
 */
#include "client/config/sticky.h"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file_lock.h"
#include "base/fs.h"
#include "base/json_parse.h"
#include "base/json_text.h"
#include "base/time_text.h"
#include "client/config/config.h"

namespace zentu::client {
namespace {

struct Entry {
  std::string subdomain;
  std::string updated;
};
using Targets = std::map<std::string, Entry>;

std::mutex gStickyMu;

// A missing or corrupt file reads as empty; entries that decode are kept.
Targets load() {
  Targets out;
  // Reads with a size cap of 16 << 20 bytes (16 MiB).
  auto text = ReadFile(stickyPath(), 16 << 20);
  if (!text) return out;
  auto j = ParseJSON(*text);
  if (!j || !j->is_object()) return out;
  for (auto it = j->begin(); it != j->end(); ++it) {
    // Values that are not objects are dropped. A missing or non-string field leaves that field
    // empty but keeps the entry.
    if (!it.value().is_object()) continue;
    Entry e;
    auto sub = it.value().find("subdomain");
    auto upd = it.value().find("updated");
    if (sub != it.value().end() && sub->is_string()) e.subdomain = sub->get<std::string>();
    if (upd != it.value().end() && upd->is_string()) e.updated = upd->get<std::string>();
    out[it.key()] = e;
  }
  return out;
}

void save(const Targets& t) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, e] : t) j[k] = nlohmann::ordered_json{{"subdomain", e.subdomain}, {"updated", e.updated}};
  (void)WriteFileAtomic(stickyPath(), JSONIndent(j, 2), 0600);
}

// In-process lock first, then the cross-process file lock (when the directory exists).
struct Guard {
  // Members are built in declaration order and destroyed in reverse, so the mutex is taken before
  // the file lock and released after it.
  std::lock_guard<std::mutex> local{gStickyMu};
  std::unique_ptr<FileLock> file;
  explicit Guard(bool createDir) {
    // StickyDel passes false, so it never creates the configuration directory.
    if (createDir) (void)MkdirAll(ConfigDir(), 0700);
    file = std::make_unique<FileLock>(stickyPath() + ".lock");
  }
};

}  // namespace

// Derived from DirName(ConfigPath()), so the file moves with the configuration directory.
std::string stickyPath() { return JoinPath({DirName(ConfigPath()), "targets.json"}); }

std::string StickyGet(const std::string& key) {
  std::lock_guard lock(gStickyMu);
  Targets t = load();
  auto it = t.find(key);
  return it == t.end() ? "" : it->second.subdomain;
}

void StickySet(const std::string& key, const std::string& subdomain) {
  Guard g(true);
  Targets t = load();
  auto it = t.find(key);
  // An unchanged subdomain skips the write, so updated records the last change, not the last use.
  if (it != t.end() && it->second.subdomain == subdomain) return;
  t[key] = Entry{subdomain, FormatRFC3339(std::chrono::system_clock::now(), Zone::UTC)};
  save(t);
}

void StickyDel(const std::string& key) {
  Guard g(false);
  Targets t = load();
  // Nothing is written when the key was absent.
  if (t.erase(key) == 0) return;
  save(t);
}

std::string SubdomainOfURL(const std::string& url) {
  // scheme://[userinfo@]host[:port][/path...]
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  std::string rest = url.substr(scheme + 3);
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  if (!host.empty() && host[0] == '[') return "";  // IPv6 literal: no subdomain
  size_t colon = host.find(':');
  if (colon != std::string::npos) host = host.substr(0, colon);
  if (host.empty()) return "";
  size_t dot = host.find('.');
  if (dot == std::string::npos || dot == 0) return "";
  return host.substr(0, dot);
}

}  // namespace zentu::client
