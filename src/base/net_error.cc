/*
 * Maps std::error_code values from the OS, the resolver, Asio and TLS to conventional short
 * reasons, then builds dial, lookup and operation errors around those reasons. Two private
 * single-text categories give the program its own codes: one for timeouts and one that marks the
 * outer link of a lookup error. Asio's categories are recognised by their name strings. faultOf
 * classifies one code, and NetFaultOf walks an error's cause chain to choose the kind that ranks
 * first.
 */
#include "base/net_error.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

#include "base/os_error.h"

namespace zentu {
namespace {

// A category of one code whose name and text never change.
class FixedCategory : public std::error_category {
 public:
  FixedCategory(const char* name, const char* text) : name_(name), text_(text) {}
  const char* name() const noexcept override { return name_; }
  // The code's value is ignored, so every code in such a category has the same text.
  std::string message(int) const override { return text_; }

 private:
  const char* name_;
  const char* text_;
};

const FixedCategory& timeoutCategory() {
  // A function-local static gives exactly one object per category, and category equality compares
  // object identity, so IsTimeout recognises every code TimeoutError makes.
  static const FixedCategory cat("zentu.net", "i/o timeout");
  return cat;
}

// Marks the outer link of a failed name resolution, whose own cause may be any code.
const FixedCategory& lookupCategory() {
  static const FixedCategory cat("zentu.lookup", "lookup failed");
  return cat;
}

// Asio's categories reach us converted to std::error_code; their names stay stable, so they
// are told apart by name and this file needs no Asio headers.
bool isCategory(std::error_code ec, const char* name) { return std::strcmp(ec.category().name(), name) == 0; }

bool isErrno(std::error_code ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category();
}

// In Asio's misc category, the value 2 is end of file.
bool isEOF(std::error_code ec) { return isCategory(ec, "asio.misc") && ec.value() == 2; }

// "certificate verify failed (SSL routines)" -> "certificate verify failed".
std::string tlsReason(std::error_code ec) {
  std::string m = ec.message();
  // A suffix in parentheses is cut off only when the message ends with ')'.
  if (!m.empty() && m.back() == ')') {
    size_t open = m.rfind(" (");
    if (open != std::string::npos) m.resize(open);
  }
  // A message that is empty, or nothing but the suffix, falls back to the numeric value.
  if (m.empty()) return "tls: error " + std::to_string(ec.value());
  return "tls: " + m;
}

}  // namespace

std::error_code TimeoutError() { return std::error_code(1, timeoutCategory()); }

bool IsTimeout(std::error_code ec) { return ec.category() == timeoutCategory(); }

std::string NetErrText(std::error_code ec) {
  if (!ec) return "";
  if (IsTimeout(ec)) return "i/o timeout";
  if (isErrno(ec)) {
    // Cancellation gets its own fixed text instead of the one strerror gives.
    if (ec.value() == ECANCELED) return "operation was canceled";
    return ErrnoText(ec.value());
  }
  if (isEOF(ec)) return "EOF";
  if (isCategory(ec, "asio.netdb")) {
    switch (ec.value()) {
      // HOST_NOT_FOUND and NO_DATA both read as "no such host" and TRY_AGAIN as a temporary
      // failure; any other resolver code becomes "server misbehaving".
      case HOST_NOT_FOUND:
      case NO_DATA: return "no such host";
      case TRY_AGAIN: return "temporary failure in name resolution";
      default: return "server misbehaving";
    }
  }
  // Every address-info error is reported as an unknown port.
  if (isCategory(ec, "asio.addrinfo")) return "unknown port";
  if (isCategory(ec, "asio.ssl")) return tlsReason(ec);
  // In Asio's SSL stream category the value 1 reads as EOF, and any other value as an unexpected
  // result.
  if (isCategory(ec, "asio.ssl.stream")) return ec.value() == 1 ? "EOF" : "tls: unexpected result";
  std::string m = ec.message();
  // The first letter is lowered only when the second is not a capital, so "Connection reset by
  // peer" becomes "connection reset by peer" while "TLS ..." keeps its capitals.
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

Error DialError(std::string_view addr, std::error_code ec) {
  std::string text = "dial tcp ";
  text.append(addr).append(": ");
  bool bare = IsTimeout(ec) || (isErrno(ec) && ec.value() == ECANCELED);
  if (!bare) text += "connect: ";
  text += NetErrText(ec);
  return Error::System(std::move(text), ec);
}

Error LookupError(std::string_view host, std::error_code ec) {
  std::string text = "lookup ";
  text.append(host).append(": ").append(NetErrText(ec));
  // The cause keeps the original code, and the outer link carries the lookup category's code, so
  // NetFaultOf reports Lookup even when the cause is a timeout.
  return Error::Wrap(std::move(text), NetError(ec)).WithCode(std::error_code(1, lookupCategory()));
}

Error OpError(std::string_view op, std::string_view local, std::string_view remote, std::error_code ec) {
  // At the end of a stream the whole text is "EOF", with no operation or addresses.
  if (isEOF(ec)) return Error::System("EOF", ec);
  std::string text(op);
  text += " tcp ";
  // An empty local address is left out along with the arrow, leaving "<op> tcp <remote>:
  // <reason>".
  if (!local.empty()) text.append(local).append("->");
  text.append(remote).append(": ").append(NetErrText(ec));
  return Error::System(std::move(text), ec);
}

Error NetError(std::error_code ec) { return Error::System(NetErrText(ec), ec); }

namespace {

NetFault faultOf(std::error_code ec) {
  if (!ec) return NetFault::None;
  // The lookup marker and resolver codes are tested first; refused, timeout and TLS follow.
  if (ec.category() == lookupCategory() || isCategory(ec, "asio.netdb")) return NetFault::Lookup;
  if (isErrno(ec) && ec.value() == ECONNREFUSED) return NetFault::Refused;
  if (IsTimeout(ec)) return NetFault::Timeout;
  // Asio's SSL stream code 1 counts as EOF, not TLS, matching the text NetErrText gives it.
  if (isCategory(ec, "asio.ssl") || (isCategory(ec, "asio.ssl.stream") && ec.value() != 1)) return NetFault::TLS;
  return NetFault::None;
}

}  // namespace

NetFault NetFaultOf(const Error& err) {
  NetFault found = NetFault::None;
  for (const Error* e = &err; e; e = e->cause())
    if (NetFault f = faultOf(e->code()); f != NetFault::None && (found == NetFault::None || f < found)) found = f;
  return found;
}

}  // namespace zentu
