/*
 * Produces the server's identity from its state directory. It returns a random UID kept across
 * restarts and a certificate pair, either loaded from given files and checked to match or
 * self-signed once and reused. It also returns the DER of the pair's first certificate and its
 * SHA-256 fingerprint. LoadIdentity drives the whole sequence, using keptFile for the UID and
 * LoadCertPair or SelfSigned for the pair.
 */
#include "identity.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "base/env.h"
#include "base/fs.h"
#include "base/hex.h"
#include "base/strings.h"

namespace zentu::server {

namespace {

// Files are read up to 1 MiB (1 << 20 bytes).
constexpr size_t kMaxPEMBytes = 1 << 20;

// Reads a kept file, or makes and writes it when it does not exist yet.
template <class Make>
Result<std::string> keptFile(const std::string& path, Make make) {
  // An existing file is returned as read, which keeps the value stable across restarts. A read
  // error other than the file not existing is returned as is, so the file is not overwritten. A
  // new value is written atomically with mode 0600 before it is returned.
  auto text = ReadFile(path, 1 << 20);
  if (text) return text;
  if (!IsNotExist(text.error())) return text.error();
  auto made = make();
  if (!made) return made.error();
  if (auto st = WriteFileAtomic(path, *made, 0600); !st) return st.error();
  return made;
}

// The key must be the certificate's: a mismatch would only show at the first handshake.
Status checkCertPair(const CertPair& pair) {
  // Both PEM texts are parsed from memory buffers, and every object is freed whichever way the
  // check ends. A key that does not parse is reported before any mismatch.
  BIO* cb = BIO_new_mem_buf(pair.CertPEM.data(), static_cast<int>(pair.CertPEM.size()));
  X509* cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(pair.KeyPEM.data(), static_cast<int>(pair.KeyPEM.size()));
  EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(kb);
  bool ok = cert && key && X509_check_private_key(cert, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!key) return Error("no PEM private key found");
  if (!ok) return Error("the private key does not belong to the certificate");
  return Status();
}

}  // namespace

std::string Fingerprint(const std::vector<uint8_t>& der) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  // The result is "sha256:" followed by 64 lowercase hex digits of the 32-byte digest.
  SHA256(der.data(), der.size(), sum);
  return "sha256:" + HexLower(sum, sizeof sum);
}

Result<std::vector<uint8_t>> FirstCertDER(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Only the first certificate in the text is read; any chain certificates after it do not affect
  // the DER.
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!cert) return Error("no PEM certificate found");
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself. It is copied into the vector
  // and then released with OPENSSL_free.
  int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return Error("certificate cannot be encoded");
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Result<CertPair> LoadCertPair(const std::string& certFile, const std::string& keyFile) {
  auto cert = ReadFile(certFile, kMaxPEMBytes);
  if (!cert) return cert.error();
  auto key = ReadFile(keyFile, kMaxPEMBytes);
  if (!key) return key.error();
  CertPair pair{*cert, *key, {}};
  auto der = FirstCertDER(pair.CertPEM);
  if (!der) return Error(certFile + ": " + der.error().text());
  pair.DER = *der;
  if (auto st = checkCertPair(pair); !st) return Error(certFile + ": " + st.error().text());
  return pair;
}

Result<Identity> LoadIdentity(const std::string& stateDir, const std::string& certFile, const std::string& keyFile,
                              const std::string& domain, const std::string& uidPrefix) {
  Identity id;
  // The UID is 8 random bytes as 16 hex digits after uidPrefix, stored with a trailing newline. A
  // prefix "s-" gives an 18-character UID once trimmed.
  if (auto st = MkdirAll(stateDir, 0700); !st) return st.error();
  auto uid = keptFile(JoinPath({stateDir, "server_uid"}), [&]() -> Result<std::string> {
    unsigned char raw[8];
    if (RAND_bytes(raw, sizeof raw) != 1) return Error("no random bytes");
    return uidPrefix + HexLower(raw, sizeof raw) + "\n";
  });
  if (!uid) return uid.error();
  id.UID = std::string(TrimSpace(*uid));

  if (!certFile.empty()) {
    auto pair = LoadCertPair(certFile, keyFile);
    if (!pair) return pair.error();
    id.Cert = *pair;
  } else {
    // Generated together; a half-written pair (key without cert) is made again.
    std::string certPath = JoinPath({stateDir, "cert.pem"}), keyPath = JoinPath({stateDir, "key.pem"});
    auto cert = ReadFile(certPath, 1 << 20);
    auto key = ReadFile(keyPath, 1 << 20);
    // Both files must read for the generated pair to be reused. Unlike a given pair, a reused one
    // is not passed through checkCertPair.
    if (cert && key) {
      id.Cert.CertPEM = *cert;
      id.Cert.KeyPEM = *key;
    } else {
      std::vector<std::string> names{"localhost", domain, "*." + domain};
      auto made = SelfSigned(names, {"127.0.0.1", "::1"}, 3650);
      if (!made) return made.error();
      // The key is written before the certificate. An interruption between the two writes
      // therefore leaves a key without a certificate, which the branch above makes again on the
      // next start.
      if (auto st = WriteFileAtomic(keyPath, made->KeyPEM, 0600, ModePolicy::Force); !st) return st.error();
      if (auto st = WriteFileAtomic(certPath, made->CertPEM, 0644); !st) return st.error();
      id.Cert = *made;
    }
  }
  // The DER and fingerprint are derived here for every path, including the given pair, whose DER
  // LoadCertPair already filled in.
  auto der = FirstCertDER(id.Cert.CertPEM);
  if (!der) return Error("certificate: " + der.error().text());
  id.Cert.DER = *der;
  id.Fingerprint = Fingerprint(id.Cert.DER);
  return id;
}

}  // namespace zentu::server
