// The server's identity: its certificate (from PEM files, or generated once and kept in the
// state directory), the certificate's fingerprint, and the stable server_uid.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "self_signed.h"

namespace zentu::server {

struct Identity {
  CertPair Cert;
  std::string Fingerprint;  // "sha256:" + 64 lower-case hex digits of the DER
  std::string UID;
};

// The identity kept in `stateDir`; with certFile (and keyFile) the certificate is read from
// there, else one is generated for `domain` on first start and kept.
Result<Identity> LoadIdentity(const std::string& stateDir, const std::string& certFile, const std::string& keyFile,
                              const std::string& domain, const std::string& uidPrefix = "dev-");

// The certificate chain and key of two PEM files, checked to belong together.
Result<CertPair> LoadCertPair(const std::string& certFile, const std::string& keyFile);

// "sha256:" + lower-case hex of the SHA-256 of the certificate's DER bytes.
std::string Fingerprint(const std::vector<uint8_t>& der);

// The DER bytes of the first certificate of a PEM text.
Result<std::vector<uint8_t>> FirstCertDER(const std::string& pem);

}  // namespace zentu::server
