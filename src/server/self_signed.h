// Self-signed certificates for the local tunnel server: made at start when no certificate is
// given, and by the tests that exercise the client's trust modes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace zentu::server {

struct CertPair {
  std::string CertPEM;
  std::string KeyPEM;
  std::vector<uint8_t> DER;  // the certificate, for fingerprints
};

// An EC P-256 key and a certificate valid from now for `days`, naming `dnsNames` and
// `ips` (IP literals) as subject alternative names; the first entry is the common name.
Result<CertPair> SelfSigned(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips,
                            int days = 365);

}  // namespace zentu::server
