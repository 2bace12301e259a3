// A loopback TCP server that speaks plain HTTP: it answers whatever arrives (a TLS hello
// included) with "400 Bad Request" at once and closes, as web servers do. For the tests that
// point a TLS client at the wrong kind of server.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>

namespace zentu::testing {

class PlainHTTPServer {
 public:
  explicit PlainHTTPServer(boost::asio::io_context& io)
      : acceptor_(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    boost::asio::co_spawn(io, serve(acceptor_), boost::asio::detached);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  static boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& a) {
    constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    static const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    for (;;) {
      auto [ec, sock] = co_await a.async_accept(tuple);
      if (ec) co_return;
      char buf[512];
      (void)co_await sock.async_read_some(boost::asio::buffer(buf), tuple);
      (void)co_await boost::asio::async_write(sock, boost::asio::buffer(answer), tuple);
    }
  }
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace zentu::testing
