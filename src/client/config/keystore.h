// The token store: one secret per remote (a server token, a refresh token or an authtoken) in
// credentials.json of the configuration directory, or in an operating-system keystore when a
// backend is registered (the file then holds the marker "@keychain"). No backend ships today.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace zentu::client {

// An operating-system keystore. The slot is empty in this build; the marker is still understood.
class KeystoreBackend {
 public:
  virtual ~KeystoreBackend() = default;
  virtual bool StoreAvailable() = 0;
  virtual void StoreDelete(const std::string& name) = 0;
  virtual Result<std::string> StoreGet(const std::string& name) = 0;
  virtual std::string StoreName() = 0;
  virtual Status StoreSet(const std::string& name, const std::string& token) = 0;
};

inline constexpr const char* kKeychainMarker = "@keychain";

// Installs (or, with nullptr, clears) the keystore backend.
void SetKeystoreBackend(std::shared_ptr<KeystoreBackend> backend);

Status SaveToken(const std::string& name, const std::string& token);
Result<std::string> LoadToken(const std::string& name);
Status DeleteToken(const std::string& name);
// Display name of the usable keystore backend, "" when there is none.
std::string KeystoreName();

// Path of credentials.json.
std::string credPath();

}  // namespace zentu::client
