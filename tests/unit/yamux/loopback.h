// Loopback plumbing for the multiplexer's tests and benchmark: connected TCP and TLS 1.3
// socket pairs (TLS with a throwaway self-signed certificate) and a runner that drives one
// coroutine on an io_context with a time limit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "yamux/tls_conn.h"

namespace zentu::yamux::test {

using TcpSocket = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<TcpSocket>;

// Two connected sockets on 127.0.0.1, each bound to its own io_context.
std::pair<TcpSocket, TcpSocket> TcpPair(boost::asio::io_context& clientIo, boost::asio::io_context& serverIo);
inline std::pair<TcpSocket, TcpSocket> TcpPair(boost::asio::io_context& io) { return TcpPair(io, io); }

// TLS 1.3 only; the server presents a fresh self-signed certificate, the client checks nothing.
void MakeTlsContexts(boost::asio::ssl::context& client, boost::asio::ssl::context& server);

// A TLS connection over TcpPair with both handshakes done, as the library's own stream.
std::pair<TlsStream, TlsStream> TlsPair(boost::asio::io_context& clientIo, boost::asio::io_context& serverIo,
                                        boost::asio::ssl::context& clientCtx, boost::asio::ssl::context& serverCtx);

// The same as the multiplexer's TLS connections (TlsConn).
std::pair<std::unique_ptr<TlsConn>, std::unique_ptr<TlsConn>> TlsConnPair(boost::asio::io_context& clientIo,
                                                                         boost::asio::io_context& serverIo,
                                                                         boost::asio::ssl::context& clientCtx,
                                                                         boost::asio::ssl::context& serverCtx);

// Runs `co` on io until it returns. Returns false when it did not finish within `limit`
// or io ran out of work first; an exception from `co` is rethrown.
bool RunCo(boost::asio::io_context& io, boost::asio::awaitable<void> co,
         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zentu::yamux::test
