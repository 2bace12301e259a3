// The one place where network error codes (OS, name resolution, Asio, TLS) become the
// conventional texts that users see, and where the kind of a failure is read from its codes:
// "dial tcp 127.0.0.1:7000: connect: connection refused", "lookup nosuch.example: no such
// host", "dial tcp 10.0.0.1:22: i/o timeout", "read tcp a->b: connection reset by peer", "EOF".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace zentu {

// The code of a deadline that passed; its text is "i/o timeout".
std::error_code TimeoutError();
bool IsTimeout(std::error_code ec);

// The reason part alone: "connection refused", "i/o timeout", "no such host", "EOF",
// "operation was canceled", a TLS library's reason in lower case, ...
std::string NetErrText(std::error_code ec);

// "dial tcp <addr>: connect: <reason>"; timeouts and cancellation have no "connect:" part.
Error DialError(std::string_view addr, std::error_code ec);
// "lookup <host>: <reason>" (a failed name resolution); NetFaultOf tells it as Lookup whatever
// the reason, a deadline included.
Error LookupError(std::string_view host, std::error_code ec);
// "<op> tcp <local>-><remote>: <reason>", or just "EOF" at the end of a stream.
Error OpError(std::string_view op, std::string_view local, std::string_view remote, std::error_code ec);
// A failure without a connection to name: the reason text, code kept.
Error NetError(std::error_code ec);

// The kind of network failure in an error's chain, read from its codes and never its text.
// When several apply, the first listed wins: a lookup that timed out is a lookup failure.
enum class NetFault { None, Lookup, Refused, Timeout, TLS };
NetFault NetFaultOf(const Error& err);

}  // namespace zentu
