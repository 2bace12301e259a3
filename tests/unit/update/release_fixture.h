// A release server for the updater's tests: a fresh Ed25519 key per fixture, manifests built as
// JSON and signed over their exact bytes, served with their assets from a loopback server.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "../../support/http_test_server.h"
#include "base/base64.h"
#include "update/apply.h"
#include "update/check.h"

namespace zentu::update {

class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &key_);
    EVP_PKEY_CTX_free(c);
  }
  ~Signer() { EVP_PKEY_free(key_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The raw 32-byte public key, as ParsePublicKey returns it.
  std::string publicKey() const {
    std::string out(32, '\0');
    size_t n = out.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &n);
    return out;
  }
  std::string sign(const std::string& message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    return sig;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// A manifest as the release process writes it, with one asset for this platform.
inline std::string manifestText(const std::string& version, const std::string& url, const std::string& sha256,
                                int64_t size, const std::string& platform = PlatformKey()) {
  nlohmann::ordered_json m;
  m["version"] = version;
  m["published"] = "2026-01-02T03:04:05Z";
  m["assets"][platform] = {{"url", url}, {"sha256", sha256}, {"size", size}};
  return m.dump(2);
}

class ReleaseServer {
 public:
  zentu::testing::HttpTestServer http;
  Signer signer;

  std::string base() const { return http.url("/rel"); }
  // Serves `manifest` and its signature (as Base64 with a trailing newline, as `openssl` writes it).
  void publish(const std::string& manifest) { publishSigned(manifest, Base64Encode(signer.sign(manifest)) + "\n"); }
  void publishSigned(const std::string& manifest, const std::string& sigText) {
    http.route("/rel/manifest.json", {200, manifest, {}, zentu::testing::Route::Mode::Whole});
    http.route("/rel/manifest.json.sig", {200, sigText, {}, zentu::testing::Route::Mode::Whole});
  }
  // Serves `data` at /rel/<name> and publishes a signed manifest for it.
  std::string release(const std::string& version, const std::string& name, const std::string& data) {
    http.route("/rel/" + name, {200, data, {}, zentu::testing::Route::Mode::Whole});
    std::string url = base() + "/" + name;
    publish(manifestText(version, url, SHA256Hex(data), static_cast<int64_t>(data.size())));
    return url;
  }
};

}  // namespace zentu::update
