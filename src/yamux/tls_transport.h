// A multiplexer transport over a TLS connection whose handshake is already done (the
// tunnel connection). Small frames are coalesced into full TLS records.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>

#include "yamux/transport.h"

namespace zentu::yamux {

// Takes over the stream; sets TCP_NODELAY on its socket.
std::unique_ptr<Transport> MakeTlsTransport(boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream);

}  // namespace zentu::yamux
