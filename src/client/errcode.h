// Short codes that classify an engine error for connection telemetry ("tcp_refused",
// "tls_fail", "kicked", ...). The session set-up and the run loop attach them to events.
#pragma once

#include <string>

#include "base/result.h"

namespace zentu::client {

// The code of a FatalError in the chain when it is a known one ("other" for any other
// non-empty code); otherwise a code read from the error's text.
std::string ErrCode(const Error& err);
// The empty string when there is no error.
inline std::string ErrCode(const Status& st) { return st.ok() ? std::string() : ErrCode(st.error()); }

}  // namespace zentu::client
