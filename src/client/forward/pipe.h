// pipeConns: the two-way copy between a local connection and a data stream, used by TCP
// forwarding and by upgraded HTTP connections. Each end is a connection plus the bytes
// already read from it (behind a header line or an HTTP head), which go first.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <utility>

#include "client/forward/io_buf.h"
#include "client/forward/read_batch.h"
#include "yamux/stream.h"
#include "yamux/transfer_all_at_once.h"

namespace zentu::client {

// A connection and the bytes already read from it; reads take those first.
template <class Conn>
struct BufConn {
  Conn& conn;
  IoBuf& buf;
};

// Ends our sending direction: FIN on a socket or a stream; reading goes on.
inline void closeWrite(boost::asio::ip::tcp::socket& s) {
  boost::system::error_code ec;
  s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
}
inline void closeWrite(yamux::Stream& s) { s.CloseWrite(); }
inline void closeConn(boost::asio::ip::tcp::socket& s) {
  boost::system::error_code ec;
  s.close(ec);
}
inline void closeConn(yamux::Stream& s) { s.Close(); }

// Copies from src into dst until src ends or either side fails, then half-closes dst.
// Returns the bytes written into dst.
template <class Src, class Dst>
boost::asio::awaitable<int64_t> copyInto(BufConn<Src> src, Dst& dst) {
  namespace asio = boost::asio;
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  int64_t total = 0;
  // Quiet connections read into a small block; one that fills it moves to a large one,
  // and one that fills that to a bulk one.
  size_t want = kSmallBlock;
  for (;;) {
    if (!src.buf.empty()) {
      auto [wec, n] = co_await asio::async_write(dst, src.buf.data(), yamux::TransferAllAtOnce{}, tuple);
      total += static_cast<int64_t>(n);
      src.buf.consume(n);
      if (wec) break;
    }
    auto [ec, n] = co_await readBatch(src.conn, src.buf, want);
    if (n >= want && want < kBulkBlock) want = want == kSmallBlock ? kLargeBlock : kBulkBlock;
    if (ec) {
      if (!src.buf.empty()) {
        auto [wec, w] = co_await asio::async_write(dst, src.buf.data(), yamux::TransferAllAtOnce{}, tuple);
        total += static_cast<int64_t>(w);
      }
      break;
    }
  }
  closeWrite(dst);
  src.buf.consume(src.buf.size());
  src.buf.shrink(true);
  co_return total;
}

// Copies both ways at once; each direction half-closes its destination when it ends. When
// both have ended, closes a and b. Returns (bytes into a, bytes into b).
template <class A, class B>
boost::asio::awaitable<std::pair<int64_t, int64_t>> pipeConns(BufConn<A> a, BufConn<B> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [intoA, intoB] = co_await (copyInto(b, a.conn) && copyInto(a, b.conn));
  closeConn(a.conn);
  closeConn(b.conn);
  co_return std::pair{intoA, intoB};
}

}  // namespace zentu::client
