// readBatch: one read from a connection, plus whatever a data stream already holds behind
// it. Frames that arrived while the reader was busy writing wait in the stream's buffer;
// taking them all before the next write means one write to the local side for all of them
// instead of one per frame.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

#include "client/forward/io_buf.h"
#include "yamux/stream.h"

namespace zentu::client {

// Bytes that can be read at once without waiting; a socket is not asked (that would cost
// a system call).
inline size_t heldBytes(const boost::asio::ip::tcp::socket&) { return 0; }
inline size_t heldBytes(const yamux::Stream& s) { return s.Available(); }

// Reads up to `want` bytes into buf (at least one, or fails), then more while the
// connection holds bytes and buf has room. Returns the first error and the bytes read.
template <class Conn>
boost::asio::awaitable<std::pair<boost::system::error_code, size_t>> readBatch(Conn& conn, IoBuf& buf, size_t want) {
  constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec, n] = co_await conn.async_read_some(buf.prepare(want), tuple);
  buf.commit(n);
  size_t total = n;
  while (!ec && heldBytes(conn) > 0) {
    auto room = buf.prepare(want);
    if (room.size() == 0) break;
    auto [more, m] = co_await conn.async_read_some(room, tuple);
    buf.commit(m);
    total += m;
    if (more) break;  // the next read reports it again
  }
  co_return std::pair{ec, total};
}

}  // namespace zentu::client
