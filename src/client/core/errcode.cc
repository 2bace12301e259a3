/*
 * Maps error classes to their wire codes and back, and classifies an error. One table, kCodes, is
 * scanned in both directions. Classify prefers a fatal error's server-given code and otherwise
 * asks the network layer what kind of fault it was.
 */
#include "client/core/errcode.h"

#include <utility>

#include "base/net_error.h"

namespace zentu::client {
namespace {

// Both lookups scan these twelve entries linearly. A code must match exactly, so the comparison is
// case-sensitive.
constexpr std::pair<ErrClass, std::string_view> kCodes[] = {
    {ErrClass::Other, "other"},
    {ErrClass::Quota, "quota"},
    {ErrClass::Kicked, "kicked"},
    {ErrClass::TlsFail, "tls_fail"},
    {ErrClass::AuthDenied, "auth_denied"},
    {ErrClass::ServerFull, "server_full"},
    {ErrClass::RateLimited, "rate_limited"},
    {ErrClass::TokenExpired, "token_expired"},
    {ErrClass::VersionMismatch, "version_mismatch"},
    {ErrClass::DnsFail, "dns_fail"},
    {ErrClass::TcpRefused, "tcp_refused"},
    {ErrClass::NetTimeout, "net_timeout"},
};

}  // namespace

std::string_view ErrClassCode(ErrClass c) {
  for (const auto& [cls, code] : kCodes)
    if (cls == c) return code;
  // This fallback is reached only for an ErrClass value that is missing from the table.
  return "other";
}

ErrClass ErrClassOfCode(std::string_view code) {
  for (const auto& [cls, known] : kCodes)
    if (known == code) return cls;
  return ErrClass::Other;
}

ErrClass Classify(const Error& err) {
  // A fatal error's code is the server's own class; one without a code says nothing more.
  if (const FatalError* f = asFatal(err)) {
    // An empty code gives Other directly, without consulting NetFaultOf.
    if (f->Code.empty()) return ErrClass::Other;
    ErrClass c = ErrClassOfCode(f->Code);
    // The network classes are this client's own findings, never the server's to give.
    return c == ErrClass::DnsFail || c == ErrClass::TcpRefused || c == ErrClass::NetTimeout ? ErrClass::Other : c;
  }
  // For an error that is not fatal, the network fault kind decides, and NetFault::None falls
  // through to Other.
  switch (NetFaultOf(err)) {
    case NetFault::Lookup:
      return ErrClass::DnsFail;
    case NetFault::Refused:
      return ErrClass::TcpRefused;
    case NetFault::Timeout:
      return ErrClass::NetTimeout;
    case NetFault::TLS:
      return ErrClass::TlsFail;
    case NetFault::None:
      break;
  }
  return ErrClass::Other;
}

}  // namespace zentu::client
