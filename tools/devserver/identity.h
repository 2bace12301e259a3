// The server's identity: its certificate (from --cert/--key, or generated once and kept in
// the state directory), the certificate's fingerprint, and the stable server_uid.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "options.h"
#include "self_signed.h"

namespace zentu::devserver {

struct Identity {
  CertPair Cert;
  std::string Fingerprint;  // "sha256:" + 64 lower-case hex digits of the DER
  std::string UID;
};

Result<Identity> LoadIdentity(const Options& o);

// "sha256:" + lower-case hex of the SHA-256 of the certificate's DER bytes.
std::string Fingerprint(const std::vector<uint8_t>& der);

// The DER bytes of the first certificate of a PEM text.
Result<std::vector<uint8_t>> FirstCertDER(const std::string& pem);

}  // namespace zentu::devserver
