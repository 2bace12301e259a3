// The rules for local target addresses: NormalizeAddr turns what the user typed (a port,
// ":3000", "localhost:8080", an http:// prefix) into host:port and refuses non-loopback
// hosts unless remote targets are allowed. Used by the tunnel commands before a run.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu::client {

// "localhost" in any letter case, or an IP literal in 127.0.0.0/8 or ::1 (an IPv4-mapped
// IPv6 form of a loopback address counts too). Names other than localhost never count.
bool isLoopback(std::string_view host);

// The one address error without a value in it: the catalogs translate it where it is shown.
inline constexpr const char* kMissingAddr = "thiếu địa chỉ local";

// localOnly: security.forward_local_only is on and --allow-remote-addr is absent. The port
// must be 1-65535 or a service name the system knows.
Result<std::string> NormalizeAddr(std::string_view address, bool localOnly);

}  // namespace zentu::client
