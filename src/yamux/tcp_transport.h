// A multiplexer transport over a plain TCP socket (tests, interop and local tools).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "yamux/transport.h"

namespace zentu::yamux {

// Takes over a connected socket; sets TCP_NODELAY.
std::unique_ptr<Transport> MakeTcpTransport(boost::asio::ip::tcp::socket socket);

}  // namespace zentu::yamux
