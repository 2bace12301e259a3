// The server name a TLS client asks for, read from its ClientHello without terminating TLS:
// the TLS front routes tls_passthrough tunnels by it and forwards the bytes untouched.
#pragma once

#include <string>
#include <string_view>

namespace zentu::server {

// A ClientHello larger than this is not waited for.
inline constexpr size_t kMaxClientHello = 16 * 1024 + 5;

struct SNIResult {
  enum class State { NeedMore, Invalid, Found } state = State::NeedMore;
  std::string name;  // lower case; empty when the hello names no server
};

// Looks at the first bytes of a connection (one TLS handshake record).
SNIResult ParseSNI(std::string_view bytes);

}  // namespace zentu::server
