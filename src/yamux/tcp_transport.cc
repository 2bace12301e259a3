/*
 * Adapts a connected TCP socket to the Transport interface. Each ReadSome or WriteSome is a single
 * async_read_some or async_write_some, so it may move fewer bytes than offered. as_tuple returns
 * errors inside IoResult rather than throwing them.
 */
#include "yamux/tcp_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zentu::yamux {

namespace asio = boost::asio;

namespace {

class TcpTransport : public Transport {
 public:
  explicit TcpTransport(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    boost::system::error_code ignored;
    // Nagle's delay is turned off so small frames leave at once; if setting it fails, the default
    // stays.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  }

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }

  asio::awaitable<IoResult> ReadSome(asio::mutable_buffer buf) override {
    auto [ec, n] = co_await socket_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  asio::awaitable<IoResult> WriteSome(std::span<const asio::const_buffer> bufs) override {
    auto [ec, n] = co_await socket_.async_write_some(bufs, asio::as_tuple(asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  void Close() override {
    boost::system::error_code ignored;
    // Errors are ignored, so Close also works on a socket already shut down or closed.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace

std::unique_ptr<Transport> MakeTcpTransport(asio::ip::tcp::socket socket) {
  return std::make_unique<TcpTransport>(std::move(socket));
}

}  // namespace zentu::yamux
