// Failures of this library that a caller acts on, carried as the error's code
// (Error::WithCode) so that the caller tests the reason and leaves the text to people.
#pragma once

#include <system_error>

#include "base/error.h"

namespace zentu::client {

enum class Reason {
  NotLoopback = 1,   // a local address outside this machine while forwarding is local-only
  HostNotResolved,   // a local service's host name that no resolver knew; its text carries a hint
  MalformedRequest,  // a visitor's request head that does not parse
};

const std::error_category& ReasonCategory();
inline std::error_code make_error_code(Reason r) {
  return {static_cast<int>(r), ReasonCategory()};
}

// Whether any link of the chain carries `r`.
bool HasReason(const Error& err, Reason r);

}  // namespace zentu::client

template <>
struct std::is_error_code_enum<zentu::client::Reason> : std::true_type {};
