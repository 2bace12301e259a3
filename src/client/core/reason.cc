/*
 * Registers Reason as a std::error_code category, so that errors carry a reason a caller can test.
 * ReasonCategory returns one static instance, and HasReason walks an error's cause chain looking
 * for a given reason.
 */
#include "client/core/reason.h"

namespace zentu::client {
namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "zentu.client"; }
  // These messages are for people. Any value not listed gets "unknown".
  std::string message(int r) const override {
    switch (static_cast<Reason>(r)) {
      case Reason::NotLoopback:
        return "not a loopback address";
      case Reason::HostNotResolved:
        return "host name not resolved";
      case Reason::MalformedRequest:
        return "malformed request";
    }
    return "unknown";
  }
};

}  // namespace

const std::error_category& ReasonCategory() {
  // A function-local static gives one instance for the whole program. error_code equality compares
  // categories by address, so every code built here must use this instance.
  static const Category cat;
  return cat;
}

bool HasReason(const Error& err, Reason r) {
  // The walk follows cause() from err until it reaches null, and returns true on the first
  // matching link.
  for (const Error* e = &err; e; e = e->cause())
    if (e->code() == make_error_code(r)) return true;
  return false;
}

}  // namespace zentu::client
