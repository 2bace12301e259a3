// The classes of engine errors that connection telemetry reports, and their codes on the wire
// ("tcp_refused", "tls_fail", "kicked", ...). A class comes from the error's fatal code or its
// system codes, never from its text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu::client {

enum class ErrClass {
  Other,
  Quota,
  Kicked,
  TlsFail,
  AuthDenied,
  ServerFull,
  RateLimited,
  TokenExpired,
  VersionMismatch,
  DnsFail,
  TcpRefused,
  NetTimeout,
};

// The code sent in telemetry events.
std::string_view ErrClassCode(ErrClass c);
// The class of a server's fatal code; Other for one this client does not know.
ErrClass ErrClassOfCode(std::string_view code);
// The first FatalError's code when it has one; otherwise the kind of network failure.
ErrClass Classify(const Error& err);

inline std::string ErrCode(const Error& err) {
  return std::string(ErrClassCode(Classify(err)));
}
// The empty string when there is no error.
inline std::string ErrCode(const Status& st) {
  return st.ok() ? std::string() : ErrCode(st.error());
}

}  // namespace zentu::client
