// A client and a server session joined over loopback TCP, plus small stream helpers, for
// the multiplexer's tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>
#include <utility>

#include "loopback.h"
#include "yamux/session.h"
#include "yamux/tcp_transport.h"

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT_TRUE(cond)                        \
  if (!(cond)) {                                    \
    ADD_FAILURE() << "assertion failed: " #cond;    \
    co_return;                                      \
  }

namespace zentu::yamux::test {

namespace asio = boost::asio;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct SessionPair {
  asio::io_context io;
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> server;

  explicit SessionPair(const Config& clientConfig = Config(), const Config& serverConfig = Config()) {
    auto [a, b] = TcpPair(io);
    client = Session::Client(MakeTcpTransport(std::move(a)), clientConfig).value();
    server = Session::Server(MakeTcpTransport(std::move(b)), serverConfig).value();
  }
  // Runs the test body (a coroutine lambda, kept alive here while it runs) to its end.
  template <class Fn>
  void Run(Fn body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    EXPECT_TRUE(RunCo(io, body(), limit)) << "the test body did not finish";
  }

  ~SessionPair() {
    client->Close();
    server->Close();
    io.restart();
    io.poll();
  }
};

// Reads until the stream ends; returns the bytes and the error that ended it (eof when clean).
inline asio::awaitable<std::pair<std::string, error_code>> ReadToEnd(Stream& s) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    out.append(buf, n);
    if (ec) co_return std::make_pair(std::move(out), ec);
  }
}

inline asio::awaitable<error_code> WriteString(Stream& s, const std::string& data) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(data), kTuple);
  co_return ec;
}

// Data that shows misplaced or lost bytes: position-dependent, not periodic in 256.
inline std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

inline asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kTuple);
}

// Polls until `done` holds or `limit` passes: a loaded machine gets time, a fault does not.
template <class Pred>
asio::awaitable<bool> WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) co_await Sleep(std::chrono::milliseconds(5));
  co_return done();
}

}  // namespace zentu::yamux::test
