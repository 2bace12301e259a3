// TCP forwarding and the data-stream header on loopback: raw bytes both ways with
// half-close, the record of each connection, and streams that never get that far.
#include <gtest/gtest.h>

#include "forward_fixture.h"

namespace zentu::client {
namespace {

using namespace fwdtest;

// Each case builds a fresh fixture and local service. The service either sends "banner" and shuts
// its sending side first, or reads to the end and echoes "got:" plus what it read. Visit sends
// "hello" as the first payload after the stream header, and the test then writes "world", so the
// local side always reads "helloworld".
TEST(ForwardTCP, CopiesBothWaysWithHalfClose) {
  // Each side ends its sending direction while the other still talks.
  struct {
    std::string name;
    bool passthrough;  // an HTTP tunnel with TLS passthrough is forwarded as raw bytes too
    bool localFirst;   // the local service speaks and half-closes first
  } cases[] = {
      {"visitor ends first", false, false},
      {"local ends first", false, true},
      {"tls passthrough", true, false},
  };
  for (const auto& c : cases) {
    ForwardFixture f;
    std::string localGot;
    LocalService svc(f.io, [&](tcp::socket s) -> asio::awaitable<void> {
      if (c.localFirst) {
        co_await Write(s, "banner");
        s.shutdown(tcp::socket::shutdown_send);
      }
      localGot = co_await ReadToEnd(s);
      if (!c.localFirst) co_await Write(s, "got:" + localGot);
    });
    // With passthrough the tunnel is declared as http, yet the record checked below still says
    // tcp.
    TunnelSpec t = Tunnel("db", c.passthrough ? "http" : "tcp", svc.Addr());
    t.TLSPassthrough = c.passthrough;
    f.Start({{"tid", t}});
    f.Run([&]() -> asio::awaitable<void> {
      auto s = co_await f.Visit("tid", "hello", "198.51.100.9");
      if (c.localFirst) {
        EXPECT_EQ(co_await ReadToEnd(*s), "banner") << c.name;
      }
      co_await Write(*s, "world");
      s->CloseWrite();
      if (!c.localFirst) {
        EXPECT_EQ(co_await ReadToEnd(*s), "got:helloworld") << c.name;
      }
      // The record appears only after the copy ends, so the test polls for it instead of reading
      // Recent at once.
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
    });
    EXPECT_EQ(localGot, "helloworld") << c.name;
    auto r = f.Recent()[0];
    EXPECT_EQ(r.Proto, "tcp") << c.name;
    EXPECT_EQ(r.Method, "TCP");
    EXPECT_EQ(r.Tunnel, "db");
    EXPECT_EQ(r.Path, svc.Addr());
    EXPECT_EQ(r.From, "198.51.100.9");
    // In counts the 10 visitor bytes "helloworld". Bytes counts what came back: 6 for "banner", or
    // 14 for "got:helloworld".
    EXPECT_EQ(r.In, 10);
    EXPECT_EQ(r.Bytes, c.localFirst ? 6 : 14);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_FALSE(r.Header);
    // Active back at 0 shows the hub saw this connection close once both directions finished.
    EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
  }
}

// A refused local dial closes the visitor stream with no data. It leaves one CONN record with the
// short error prefixed "local: " and zero sizes and duration. From holds the source address Visit
// uses when none is passed.
TEST(ForwardTCP, LocalDownRecordsConn) {
  ForwardFixture f;
  const std::string addr = ClosedAddr();
  f.Start({{"tid", Tunnel("db", "tcp", addr)}});
  f.Run([&]() -> asio::awaitable<void> {
    auto s = co_await f.Visit("tid", "hello");
    EXPECT_EQ(co_await ReadToEnd(*s), "");
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.Recent().size() == 1; }));
  });
  auto r = f.Recent()[0];
  EXPECT_EQ(r.Method, "CONN");
  EXPECT_EQ(r.Proto, "tcp");
  EXPECT_EQ(r.Path, addr);
  EXPECT_EQ(r.Err, "local: connection refused");
  EXPECT_EQ(r.From, "203.0.113.7");
  EXPECT_EQ(r.Bytes + r.In + r.Dur.count(), 0);
  EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
}

// Each input is a bad stream header: not JSON, an unknown tunnel id, a stream that ends before the
// line feed, and a line over 70 KiB. The last is valid JSON naming a known tunnel, so its refusal
// shows that the header line has a size cap below that length. Every case must close the stream
// with no data, no local connection, no record and nothing left active.
TEST(ForwardStream, BadHeaderLinesCloseTheStreamUnrecorded) {
  const std::string cases[] = {
      "not json\nhello",
      "{\"tunnel_id\":\"unknown\"}\nhello",
      "{\"tunnel_id\":\"tid\"",  // the stream ends before the line feed
      "{\"tunnel_id\":" + std::string(70 * 1024, ' ') + "\"tid\"}\n",
  };
  for (const auto& sent : cases) {
    ForwardFixture f;
    LocalService svc(f.io, [](tcp::socket) -> asio::awaitable<void> { co_return; });
    f.Start({{"tid", Tunnel("db", "tcp", svc.Addr())}});
    f.Run([&]() -> asio::awaitable<void> {
      // Opens a raw stream instead of calling Visit, so the test writes its own header bytes.
      auto s = (co_await f.server->Open()).value();
      co_await Write(*s, sent);
      s->CloseWrite();
      EXPECT_EQ(co_await ReadToEnd(*s), "");
      // Tasks at 0 means the forwarder has finished with the stream, so the checks on the service
      // and records below cannot run too early.
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.fwd->Tasks() == 0; }));
    });
    EXPECT_EQ(svc.accepted, 0) << sent.substr(0, 30);
    EXPECT_TRUE(f.Recent().empty());
    EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
  }
}

}  // namespace
}  // namespace zentu::client
