// SPKI pins of the cloud API's certificate chain: the pin of a certificate, and the check that
// a pinned API client runs on every TLS connection. Used by the API client and the pin command.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/http_client.h"

namespace zentu::client {

// Base64 (padded, 44 characters) of the SHA-256 of the DER certificate's SubjectPublicKeyInfo;
// "" when the bytes are not a certificate.
std::string SPKIPin(std::string_view derCert);

// The pin set of a pin list: each trimmed and stripped of "sha256/"; empty items dropped.
std::set<std::string> PinSet(const std::vector<std::string>& pins);

// Accepts a presented chain when any certificate's pin is in `pins`; otherwise refuses with the
// mismatch text naming `api` as it was given.
net::ChainCheck PinCheck(std::set<std::string> pins, std::string api);

// "sha256/<pin>  # <subject, RFC 2253>" for a DER certificate.
std::string PinLine(std::string_view derCert);

}  // namespace zentu::client
