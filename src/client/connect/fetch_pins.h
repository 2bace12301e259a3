// The pin lines of the certificate chain a TLS server presents ("sha256/<pin>  # <subject>"),
// for the pin command: the user copies them into `login --api-pin`.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "net/http_client.h"

namespace zentu::client {

// Connects to addr (host:port), completes a handshake as a web client would (ALPN h2 and
// http/1.1, TLS 1.2 or 1.3) without verifying anything, and returns one line per presented
// certificate, leaf first. Blocking; bounded by the context's deadline.
Result<std::vector<std::string>> FetchPins(const net::Context& ctx, const std::string& addr);

}  // namespace zentu::client
