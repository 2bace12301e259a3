/*
 * Classifies an engine error into a telemetry code. A fatal error's non-empty code decides when
 * there is one; otherwise substrings of the error's text decide.
 */
#include "client/errcode.h"

#include <algorithm>
#include <cctype>

namespace zentu::client {

std::string ErrCode(const Error& err) {
  static const char* const known[] = {"quota",        "kicked",       "tls_fail",      "auth_denied",
                                      "server_full",  "rate_limited", "token_expired", "version_mismatch"};
  // A fatal error with an empty code says nothing; its text decides.
  if (const FatalError* f = asFatal(err); f && !f->Code.empty()) {
    // A known code is returned as it is, and any other non-empty code becomes "other".
    for (const char* k : known)
      if (f->Code == k) return f->Code;
    return "other";
  }
  std::string text = err.text();
  // The text is lowercased before matching. The checks run in order and the first match wins: for
  // example, "lookup x: i/o timeout" gives dns_fail, not net_timeout.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  if (has("no such host") || has("lookup ")) return "dns_fail";
  if (has("connection refused")) return "tcp_refused";
  if (has("timeout")) return "net_timeout";
  if (has("tls") || has("certificate")) return "tls_fail";
  return "other";
}

}  // namespace zentu::client
