// The visitor side of an HTTP tunnel: a hostile visitor's bytes arrive on a data stream (after
// a valid header line) and the forwarder parses them, relays them to a local service and
// carries its answer back, recording the request in the hub and the log. The local service
// is fuzzed too: it answers with bytes from the input. Runs over a multiplexer session pair on
// loopback that lives for the whole fuzzing run; each input gets a fresh forwarder, stopped
// at its end, so no state leaks from one input into the next.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "client/forward/forward.h"
#include "fuzz_check.h"
#include "logx/logger.h"
#include "proto/messages.h"
#include "yamux/session.h"
#include "yamux/tcp_transport.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace zentu;
using namespace zentu::client;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxRead = 4 << 20;

class Discard : public logx::Writer {
 public:
  bool Write(std::string_view) override { return true; }
};

struct World {
  asio::io_context io;
  tcp::acceptor local{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::shared_ptr<yamux::Session> client, server;
  std::shared_ptr<Hub> hub = NewHub("r", "s", "");
  Options opts;
  logx::Closer closeLog;
  std::shared_ptr<Forwarder> fwd;  // the current input's
  std::string answer;              // what the local service sends for the current input

  World() {
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket c(io);
    c.connect(a.local_endpoint());
    tcp::socket s = a.accept();
    yamux::Config cfg;
    cfg.EnableKeepAlive = false;
    client = yamux::Session::Client(yamux::MakeTcpTransport(std::move(c)), cfg).value();
    server = yamux::Session::Server(yamux::MakeTcpTransport(std::move(s)), cfg).value();
    logx::Config lc;
    lc.File = "off";
    lc.Format = "json";
    lc.Stderr = true;
    lc.Level = "debug";
    opts.Hub = hub;
    std::tie(opts.Log, closeLog) = logx::New(lc, std::make_shared<Discard>());
    opts.LogRequests = true;
    opts.MaskKeys = {"token"};
    asio::co_spawn(io, acceptStreams(), asio::detached);
    asio::co_spawn(io, serveLocal(), asio::detached);
  }

  std::string LocalAddr() const { return "127.0.0.1:" + std::to_string(local.local_endpoint().port()); }

  asio::awaitable<void> acceptStreams() {
    for (;;) {
      auto s = co_await client->Accept();
      if (!s) co_return;
      if (fwd) fwd->Spawn(*s);
    }
  }

  // The local service: reads up to the end of the first head, answers, closes.
  asio::awaitable<void> serveLocal() {
    for (;;) {
      auto [ec, sock] = co_await local.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, answerOne(std::move(sock), answer), asio::detached);
    }
  }

  static asio::awaitable<void> answerOne(tcp::socket sock, std::string reply) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), kTuple);
      got.append(buf, n);
      if (ec) break;
    }
    co_await asio::async_write(sock, asio::buffer(reply), kTuple);
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

World& world() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  FuzzedDataProvider in(data, size);
  TunnelSpec t;
  t.Name = "web";
  t.Proto = "http";
  t.Addr = w.LocalAddr();
  if (in.ConsumeBool()) t.HostHeader = "app.internal";
  w.answer = in.ConsumeRandomLengthString(4096);
  std::string visitor = in.ConsumeRemainingBytesAsString();
  w.fwd = Forwarder::New(w.opts, {{"t1", t}}, w.io.get_executor());

  bool done = false;
  asio::co_spawn(
      w.io,
      [&]() -> asio::awaitable<void> {
        auto s = co_await w.server->Open();
        FUZZ_CHECK(s.ok());
        std::string bytes = proto::Encode(proto::StreamHeader{"t1", "198.51.100.9"}) + "\n" + visitor;
        co_await asio::async_write(**s, asio::buffer(bytes), kTuple);
        (*s)->CloseWrite();
        std::string buf(16384, '\0');
        size_t total = 0;
        for (;;) {
          auto [ec, n] = co_await (*s)->async_read_some(asio::buffer(buf), kTuple);
          total += n;
          if (ec || total > kMaxRead) break;
        }
        (*s)->Close();
        co_await w.fwd->Stop();
        FUZZ_CHECK(w.fwd->Tasks() == 0);
        done = true;
      },
      asio::detached);
  while (!done) FUZZ_CHECK(w.io.run_one() > 0);
  w.fwd.reset();
  FUZZ_CHECK(!w.server->IsClosed() && !w.client->IsClosed());
  return 0;
}
