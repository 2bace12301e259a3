// A forwarder under test: a multiplexer session pair over loopback TCP (the "server" side
// plays the tunnel server and opens data streams like a visitor's connection), the
// forwarder serving the client side, a hub, a captured JSON log, and small local services
// on loopback whose connection handlers the tests write.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/forward/forward.h"
#include "logx/logger.h"
#include "proto/messages.h"
#include "yamux/session.h"
#include "yamux/tcp_transport.h"

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT_TRUE(cond)                     \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                   \
  }

namespace zentu::client::fwdtest {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

inline asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kTuple);
}

// Waits (polling) until cond() holds, at most `limit`.
inline asio::awaitable<bool> WaitFor(std::function<bool()> cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await Sleep(std::chrono::milliseconds(2));
  }
  co_return true;
}

// Data that shows misplaced or lost bytes.
inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

template <class Stream>
asio::awaitable<std::string> ReadExactly(Stream& s, size_t n) {
  std::string out(n, '\0');
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(out), kTuple);
  out.resize(got);
  co_return out;
}

// Reads until the end of the stream (or an error).
template <class Stream>
asio::awaitable<std::string> ReadToEnd(Stream& s) {
  std::string out;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    out.append(buf.data(), n);
    if (ec) co_return out;
  }
}

template <class Stream>
asio::awaitable<error_code> Write(Stream& s, std::string_view data) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(data), kTuple);
  co_return ec;
}

// A local service on 127.0.0.1: every accepted connection runs `serve`.
class LocalService {
 public:
  using Handler = std::function<asio::awaitable<void>(tcp::socket)>;
  LocalService(asio::io_context& io, Handler serve) : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io, acceptLoop(std::move(serve)), asio::detached);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int accepted = 0;

 private:
  asio::awaitable<void> acceptLoop(Handler serve) {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      ++accepted;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(sock)), asio::detached);
    }
  }
  tcp::acceptor acceptor_;
};

// A loopback address where nothing listens.
inline std::string ClosedAddr() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

class Capture : public logx::Writer {
 public:
  bool Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    lines.emplace_back(data);
    return true;
  }
  std::vector<std::string> lines;

 private:
  std::mutex mu_;
};

inline TunnelSpec Tunnel(std::string name, std::string proto, std::string addr) {
  TunnelSpec t;
  t.Name = std::move(name);
  t.Proto = std::move(proto);
  t.Addr = std::move(addr);
  return t;
}

struct ForwardFixture {
  asio::io_context io;
  std::shared_ptr<yamux::Session> client, server;
  std::shared_ptr<Hub> hub = NewHub("r", "s", "");
  std::shared_ptr<Capture> log = std::make_shared<Capture>();
  logx::Closer closeLog;
  std::shared_ptr<Forwarder> fwd;

  // Call before Run with the tunnels keyed by tunnel_id.
  void Start(std::map<std::string, TunnelSpec> byID, TransportSettings transport = {}, StreamLimits limits = {}) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket a(io);
    a.connect(acceptor.local_endpoint());
    tcp::socket b = acceptor.accept();
    client = yamux::Session::Client(yamux::MakeTcpTransport(std::move(a))).value();
    server = yamux::Session::Server(yamux::MakeTcpTransport(std::move(b))).value();

    logx::Config lc;
    lc.File = "off";
    lc.Format = "json";
    lc.Stderr = true;
    Options o;
    o.Hub = hub;
    std::tie(o.Log, closeLog) = logx::New(lc, log);
    o.LogRequests = true;
    o.MaskKeys = {"token", "key"};
    fwd = Forwarder::New(o, std::move(byID), io.get_executor(), std::move(transport), limits);
    asio::co_spawn(io, acceptLoop(), asio::detached);
  }

  // A visitor's connection: a data stream whose header line and first bytes go out in one write.
  asio::awaitable<std::shared_ptr<yamux::Stream>> Visit(const std::string& tunnelID, std::string_view first,
                                                        const std::string& remoteIP = "203.0.113.7") {
    auto s = (co_await server->Open()).value();
    proto::StreamHeader h{tunnelID, remoteIP};
    std::string bytes = proto::Encode(h) + "\n";
    bytes.append(first);
    co_await Write(*s, bytes);
    co_return s;
  }

  // Runs the test body; then stops the forwarder (as the run loop does) and waits for it.
  template <class Fn>
  void Run(Fn body, std::chrono::seconds limit = std::chrono::seconds(30)) {
    bool done = false;
    std::exception_ptr failure;
    auto whole = [&]() -> asio::awaitable<void> {
      co_await body();
      co_await fwd->Stop();
    };
    asio::co_spawn(io, whole(), [&](std::exception_ptr e) {
      done = true;
      failure = e;
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline)
      if (io.run_one_until(deadline) == 0) break;
    EXPECT_TRUE(done) << "the test body did not finish";
    if (failure) std::rethrow_exception(failure);
  }

  std::vector<Request> Recent() const { return hub->TakeSnapshot().Recent; }

  ~ForwardFixture() {
    if (client) client->Close();
    if (server) server->Close();
    io.stop();
  }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto s = co_await client->Accept();
      if (!s) co_return;
      fwd->Spawn(*s);
    }
  }
};

}  // namespace zentu::client::fwdtest
