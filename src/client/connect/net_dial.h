// The TCP dial to a tunnel server (and, later, to probed nodes): name resolution, connect
// within a time limit, and the conventional error texts ("dial tcp 127.0.0.1:7000: connect:
// connection refused"). Cancelled with the calling coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "base/time_text.h"

namespace zentu::client {

namespace asio = boost::asio;

// Connects to "host:port". Every address of a name is tried in turn; `timeout` bounds the
// whole dial, resolution included.
asio::awaitable<Result<asio::ip::tcp::socket>> DialTCP(std::string address, Nanos timeout);

}  // namespace zentu::client
