// Trust on first use: fetches a tunnel server's certificate without trusting anything and
// summarises it (fingerprint, subject, end of validity, whether the system's roots accept
// it). Used by `remote add` to offer pinning a self-signed certificate; never by a run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "base/result.h"
#include "base/time_text.h"

namespace zentu::client {

struct CertInfo {
  std::string Fingerprint;   // of the leaf: "sha256:" + 64 lower-case hex digits
  std::string Subject;       // the leaf's subject in RFC 2253 form
  bool SystemValid = false;  // leaf verifies against the system roots for the address's host
  SysTime NotAfter;          // end of the leaf's validity
};

// Connects to "host:port", completes a TLS 1.3 handshake (ALPN "zentu/1", as a tunnel server
// expects; nothing verified) and closes the connection without sending anything. `timeout`
// bounds the dial and the handshake each. The sent certificates other than the leaf serve as
// intermediates.
boost::asio::awaitable<Result<CertInfo>> FetchCert(std::string server, Nanos timeout = std::chrono::seconds(10));

}  // namespace zentu::client
