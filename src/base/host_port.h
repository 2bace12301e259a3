// host:port addresses as the network code and the trust settings read them: "[::1]:7000",
// "example.com:443", "10.0.0.1:22". Used by the tunnel dial, TLS server names and probes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace zentu {

// Splits "host:port" and "[v6]:port". Errors read like "address x: missing port in address".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
// A port as a number: decimal (0-65535, with an optional sign) or a TCP service name that the
// system knows ("http"). Errors read like "address 99999: invalid port" and
// "lookup tcp/x: unknown port".
Result<uint16_t> LookupPort(std::string_view port);
// "host:port", with brackets around a host that contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace zentu
