#include "raw_peer.h"

namespace zentu::yamux::test {
namespace {

using namespace detail;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Config Quick() {
  Config c;
  c.EnableKeepAlive = false;
  c.ConnectionWriteTimeout = 100ms;
  c.StreamOpenTimeout = 100ms;
  c.StreamCloseTimeout = 100ms;
  return c;
}

TEST(Timeouts, UnansweredOpenClosesTheSession) {
  RawPair p(true, Quick());
  p.Run([&]() -> asio::awaitable<void> {
    auto start = Clock::now();
    auto s = co_await p.session->Open();
    EXPECT_TRUE(s.ok());
    co_await p.session->WaitClosed();
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_EQ(p.session->CloseReason()->text(), "i/o deadline reached");
  });
}

TEST(Timeouts, UnansweredKeepAliveClosesTheSession) {
  Config c = Quick();
  c.EnableKeepAlive = true;
  c.KeepAliveInterval = 50ms;
  RawPair p(true, c);
  p.Run([&]() -> asio::awaitable<void> {
    co_await p.session->WaitClosed();
    EXPECT_EQ(p.session->CloseReason()->text(), "keepalive timeout");
    auto frames = co_await p.peer->ReadUntilEnd();
    CO_ASSERT_TRUE(!frames.empty());
    EXPECT_EQ(frames[0].type, kTypePing);
    EXPECT_EQ(frames[0].flags, kFlagSYN);
  });
}

TEST(Timeouts, UnansweredPingFailsAlone) {
  RawPair p(true, Quick());
  p.Run([&]() -> asio::awaitable<void> {
    auto rtt = co_await p.session->Ping();
    CO_ASSERT_TRUE(!rtt.ok());
    EXPECT_EQ(rtt.error().text(), "i/o deadline reached");
    EXPECT_FALSE(p.session->IsClosed());
  });
}

// A stream we closed that the peer never closes is reset, and forgotten.
TEST(Timeouts, StreamNotClosedByThePeerIsReset) {
  SessionPair p(Quick(), Config());
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    c->Close();
    auto [got, ec] = co_await ReadToEnd(*s);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(co_await WaitFor([&] { return p.server->NumStreams() == 0; }));
    EXPECT_EQ(co_await WriteString(*s, "too late"), Errc::stream_reset);
    EXPECT_EQ(p.client->NumStreams(), 0u);
  });
}

// Streams that end in time do not leave their deadlines (and their memory) waiting for the
// whole timeout: a steady run of short streams keeps the queue near the live streams.
TEST(Timeouts, EndedStreamsDoNotPileUpInTheCloseDeadlines) {
  Config slow = Quick();
  slow.StreamCloseTimeout = 300s;
  SessionPair p(slow, Config());
  p.Run([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 300; ++i) {
      auto c = (co_await p.client->Open()).value();
      auto s = (co_await p.server->Accept()).value();
      c->Close();  // ours first: a close deadline; the peer's FIN follows
      auto [got, ec] = co_await ReadToEnd(*s);
      CO_ASSERT_TRUE(ec == asio::error::eof);
      s->Close();
      CO_ASSERT_TRUE(co_await WaitFor([&] { return p.client->NumStreams() == 0; }));
    }
    EXPECT_LE(p.client->NumDeadlines(), 100u);
  });
}

// A connection that takes no more bytes fails the session instead of hanging it.
TEST(Timeouts, StuckConnectionClosesTheSession) {
  asio::io_context io;
  auto [a, b] = TcpPair(io);
  a.set_option(asio::socket_base::send_buffer_size(4096));
  b.set_option(asio::socket_base::receive_buffer_size(4096));
  auto session = Session::Client(MakeTcpTransport(std::move(a)), Quick()).value();
  RawPeer peer{std::move(b)};
  auto body = [&]() -> asio::awaitable<void> {
    auto s = (co_await session->Open()).value();
    // Acknowledge and grant a huge window, then never read again.
    co_await peer.Send(Bytes(Frame(kTypeWindowUpdate, kFlagACK, 1, 512u << 20)));
    std::string data(64 << 20, 'q');
    auto [ec, n] = co_await asio::async_write(*s, asio::buffer(data), kTuple);
    EXPECT_TRUE(ec);
    co_await session->WaitClosed();
    EXPECT_EQ(session->CloseReason()->text(), "connection write timeout");
  };
  EXPECT_TRUE(RunCo(io, body()));
  session->Close();
}

}  // namespace
}  // namespace zentu::yamux::test
