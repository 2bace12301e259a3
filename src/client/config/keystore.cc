/*
 * Keeps one token per remote name in a JSON object file, or hands the secret to a registered
 * keystore backend and leaves a marker in the file instead. SaveToken and DeleteToken take a
 * cross-process lock beside the file, reload it, change one entry and rewrite the whole map
 * atomically. LoadToken reads the file without taking the lock. The backend is a process-wide slot
 * guarded by a mutex.
 */
#include "client/config/keystore.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file_lock.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/json_parse.h"
#include "base/json_text.h"
#include "client/config/config.h"

namespace zentu::client {
namespace {

using Creds = std::map<std::string, std::string>;

std::mutex gBackendMu;
std::shared_ptr<KeystoreBackend> gBackend;

// Hands out a copy of the shared pointer taken under the lock, so the backend stays alive for the
// caller's use even if SetKeystoreBackend replaces it meanwhile.
std::shared_ptr<KeystoreBackend> Backend() {
  std::lock_guard lock(gBackendMu);
  return gBackend;
}

// A missing file reads as an empty map, so the first SaveToken starts from nothing; any other read
// error is passed on unchanged.
Result<Creds> loadCreds() {
  auto text = ReadFile(credPath());
  if (!text) {
    if (IsNotExist(text.error())) return Creds{};
    return text.error();
  }
  auto creds = DecodeStringMap(*text);
  // The decoder's words alone ("unexpected end of JSON input") would not say which file is bad.
  if (!creds) return Errorf("%s: %w", credPath(), creds.error());
  return creds;
}

// Two-space indent, keys in byte order, no newline at the end, "{}" when empty.
std::string encodeCreds(const Creds& creds) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, v] : creds) j[k] = v;
  return JSONIndent(j, 2);
}

// Atomic replacement, and the file always ends up 0600: a token store readable by others is
// tightened rather than kept.
Status writeCreds(const Creds& creds) {
  Status mk = MkdirAll(ConfigDir(), 0700);
  if (!mk) return mk;
  return WriteFileAtomic(credPath(), encodeCreds(creds), 0600, ModePolicy::Force);
}

// Serialises read-modify-write cycles across processes; the lock file sits beside the store.
std::unique_ptr<FileLock> lockCreds() {
  if (!MkdirAll(ConfigDir(), 0700)) return nullptr;
  return std::make_unique<FileLock>(credPath() + ".lock");
}

}  // namespace

std::string credPath() { return JoinPath({ConfigDir(), "credentials.json"}); }

void SetKeystoreBackend(std::shared_ptr<KeystoreBackend> backend) {
  std::lock_guard lock(gBackendMu);
  gBackend = std::move(backend);
}

Status SaveToken(const std::string& name, const std::string& token) {
  auto lock = lockCreds();
  auto creds = loadCreds();
  if (!creds) return creds.error();
  std::string value = token;
  auto backend = Backend();
  // The secret goes to the backend only when one is registered, it reports itself available, and
  // ZENTU_CREDENTIAL_STORE is not "file". If StoreSet fails, the plain token is written to the
  // file instead.
  if (backend && backend->StoreAvailable() && Getenv("ZENTU_CREDENTIAL_STORE") != "file") {
    if (backend->StoreSet(name, token)) value = kKeychainMarker;
  }
  (*creds)[name] = value;
  return writeCreds(*creds);
}

Result<std::string> LoadToken(const std::string& name) {
  // A non-empty ZENTU_TOKEN wins over every stored token, whatever name is asked for.
  std::string env = Getenv("ZENTU_TOKEN");
  if (!env.empty()) return env;
  auto creds = loadCreds();
  if (!creds) return creds.error();
  auto it = creds->find(name);
  std::string value = it == creds->end() ? "" : it->second;
  // The marker means the secret lives in the backend. With no backend registered, that is an error
  // rather than an empty token.
  if (value == kKeychainMarker) {
    auto backend = Backend();
    if (!backend) return Errorf("token của %q nằm trong kho hệ điều hành nhưng không truy cập được", name);
    auto got = backend->StoreGet(name);
    if (!got) return Errorf("không đọc được token %q từ %s: %v", name, backend->StoreName(), got.error());
    return *got;
  }
  // An absent entry and an empty value both lead to the error that names the command for adding
  // the remote.
  if (!value.empty()) return value;
  return Errorf("chưa có token cho remote %q — chạy: zentu remote add %s --server ... --token ...", name, name);
}

// Removes the backend entry only when the file holds the marker for that name. The file is
// rewritten even when the name was absent.
Status DeleteToken(const std::string& name) {
  auto lock = lockCreds();
  auto creds = loadCreds();
  if (!creds) return creds.error();
  auto it = creds->find(name);
  if (it != creds->end()) {
    auto backend = Backend();
    if (it->second == kKeychainMarker && backend) backend->StoreDelete(name);
    creds->erase(it);
  }
  return writeCreds(*creds);
}

std::string KeystoreName() {
  auto backend = Backend();
  if (!backend || !backend->StoreAvailable()) return "";
  return backend->StoreName();
}

}  // namespace zentu::client
