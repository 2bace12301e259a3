// The client side of TLS to a tunnel server: builds the OpenSSL context for a remote's
// trust settings and runs the handshake with a time limit. Used by session set-up and the
// probe; the verification failure's own text (a pin mismatch, say) becomes the error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "base/time_text.h"
#include "client/connect/tlsconf.h"
#include "yamux/tls_conn.h"

namespace zentu::client {

namespace asio = boost::asio;
using TLSStream = std::unique_ptr<yamux::TlsConn>;

// Takes the connected socket and returns the connection after a successful handshake: protocol
// versions, ALPN, server name and verification as the settings say. The socket is closed on
// failure.
asio::awaitable<Result<TLSStream>> TLSHandshake(asio::ip::tcp::socket sock, const TLSSettings& settings,
                                                Nanos timeout);

// The DER bytes of a certificate (empty when it cannot be encoded), for fingerprints and pins.
std::vector<uint8_t> CertDER(X509* cert);

}  // namespace zentu::client
