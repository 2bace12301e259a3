// Streams that never get going: a data stream without its header line, and a request head
// that has begun but does not end, are reset once their time is up and leave nothing held;
// a stream that is merely idle between requests is left alone.
#include <gtest/gtest.h>

#include "forward_fixture.h"
#include "yamux/errors.h"

namespace zentu::client {
namespace {

using namespace fwdtest;
using namespace std::chrono_literals;

StreamLimits Short() {
  StreamLimits l;
  l.HeaderLine = 150ms;
  l.RequestHead = 300ms;
  return l;
}

// Reads until the stream fails; returns how it failed and what came before.
asio::awaitable<std::pair<error_code, std::string>> ReadUntilFailure(yamux::Stream& s) {
  std::string got;
  std::vector<char> buf(4096);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    got.append(buf.data(), n);
    if (ec) co_return std::make_pair(ec, got);
  }
}

TEST(ForwardStream, StreamWithoutHeaderLineIsResetInTime) {
  const std::string cases[] = {"", "{\"tunnel_id\":\"ti"};  // nothing, or a line never ended
  for (const auto& sent : cases) {
    ForwardFixture f;
    LocalService svc(f.io, [](tcp::socket) -> asio::awaitable<void> { co_return; });
    f.Start({{"tid", Tunnel("db", "tcp", svc.Addr())}}, {}, Short());
    f.Run([&]() -> asio::awaitable<void> {
      auto s = (co_await f.server->Open()).value();
      if (!sent.empty()) co_await Write(*s, sent);
      auto started = std::chrono::steady_clock::now();
      auto [ec, got] = co_await ReadUntilFailure(*s);
      auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(ec, yamux::Errc::stream_reset) << ec.message();
      EXPECT_GE(took, 140ms);
      EXPECT_LT(took, 5s);
      CO_ASSERT_TRUE(co_await WaitFor([&] { return f.fwd->Tasks() == 0 && f.client->NumStreams() == 0; }));
    });
    EXPECT_EQ(svc.accepted, 0);
    EXPECT_TRUE(f.Recent().empty());
    EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
  }
}

// Once the header line is in, the stream is the visitor's: quiet for longer than either limit
// it still carries bytes.
TEST(ForwardStream, QuietStreamsAfterTheHeaderAreLeftAlone) {
  ForwardFixture f;
  LocalService svc(f.io, [](tcp::socket s) -> asio::awaitable<void> {
    co_await Write(s, "echo:" + co_await ReadToEnd(s));
  });
  f.Start({{"tid", Tunnel("db", "tcp", svc.Addr())}}, {}, Short());
  f.Run([&]() -> asio::awaitable<void> {
    auto s = co_await f.Visit("tid", "");
    co_await Sleep(500ms);
    co_await Write(*s, "late");
    s->CloseWrite();
    EXPECT_EQ(co_await ReadToEnd(*s), "echo:late");
  });
}

TEST(ForwardHTTP, RequestHeadMustEndInTimeOnceBegun) {
  ForwardFixture f;
  int answered = 0;
  LocalService svc(f.io, [&](tcp::socket s) -> asio::awaitable<void> {
    std::string pending;
    std::vector<char> buf(4096);
    for (;;) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
      if (ec) co_return;
      pending.append(buf.data(), n);
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        pending.erase(0, end + 4);
        ++answered;
        co_await Write(s, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
    }
  });
  f.Start({{"tid", Tunnel("web", "http", svc.Addr())}}, {}, Short());
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  f.Run([&]() -> asio::awaitable<void> {
    auto s = co_await f.Visit("tid", "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(co_await ReadExactly(*s, ok.size()), ok);
    // Idle between requests for longer than the head limit: still served.
    co_await Sleep(500ms);
    co_await Write(*s, "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(co_await ReadExactly(*s, ok.size()), ok);
    // A head that starts and then stalls is cut off.
    co_await Write(*s, "GET /3 HTTP/1.1\r\nHo");
    auto started = std::chrono::steady_clock::now();
    auto [ec, got] = co_await ReadUntilFailure(*s);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ec, yamux::Errc::stream_reset) << ec.message();
    EXPECT_EQ(got, "");
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
    CO_ASSERT_TRUE(co_await WaitFor([&] { return f.fwd->Tasks() == 0 && f.client->NumStreams() == 0; }));
  });
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(f.Recent().size(), 2u);
  EXPECT_EQ(f.hub->TakeSnapshot().Active, 0);
}

}  // namespace
}  // namespace zentu::client
