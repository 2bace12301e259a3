/*
 * Tests the multiplexer's sessions end to end over loopback TCP. Each test builds a SessionPair, a
 * client and a server session on one io_context, and runs a coroutine body through Run. Writers
 * that must progress while the body reads are spawned detached on the same context, so reads and
 * writes interleave. The cases cover stream ids, half and full close, reset, the accept backlog on
 * both ends, ping, go-away, session close, dropped streams, cancelled reads, and Beast HTTP
 * carried over a stream.
 */
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "session_fixture.h"

namespace zentu::yamux::test {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

TEST(Session, StreamsCarryDataBothWaysWithOwnIds) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c1 = (co_await p.client->Open()).value();
    auto c2 = (co_await p.client->Open()).value();
    // Streams the client opens get odd ids from 1 and the server's get even ids from 2; the
    // accepting side sees the same id.
    EXPECT_EQ(c1->StreamID(), 1u);
    EXPECT_EQ(c2->StreamID(), 3u);
    auto s1 = (co_await p.server->Accept()).value();
    auto s2 = (co_await p.server->Accept()).value();
    EXPECT_EQ(s1->StreamID(), 1u);
    EXPECT_EQ(s2->StreamID(), 3u);
    auto fromServer = (co_await p.server->Open()).value();
    EXPECT_EQ(fromServer->StreamID(), 2u);
    auto atClient = (co_await p.client->Accept()).value();

    // The write is spawned instead of awaited inline because a write this large may wait on the
    // reader draining it, and the body only reads afterwards.
    std::string big = Pattern(3 * 1024 * 1024 + 17);
    auto writer = [&]() -> asio::awaitable<void> {
      EXPECT_FALSE(co_await WriteString(*c2, big));
      c2->CloseWrite();
    };
    asio::co_spawn(p.io, writer(), asio::detached);
    EXPECT_FALSE(co_await WriteString(*atClient, "to the client"));
    atClient->CloseWrite();
    auto [got2, ec2] = co_await ReadToEnd(*s2);
    EXPECT_EQ(ec2, asio::error::eof);
    // Compared with EXPECT_TRUE so a mismatch does not print megabytes of pattern.
    EXPECT_TRUE(got2 == big);
    auto [got3, ec3] = co_await ReadToEnd(*fromServer);
    EXPECT_EQ(got3, "to the client");
    // No client stream has been finished by both ends (c1 is untouched, c2 and atClient only
    // closed their own write side), so all three are still tracked.
    EXPECT_EQ(p.client->NumStreams(), 3u);
  });
}

// A wait for readable data holds no buffer; it ends as a read would, and a payload that
// arrives meanwhile (large enough to be read straight into a reader's buffer) stays whole
// for the read that follows.
TEST(Session, WaitReadEndsLikeAReadWithoutTakingBytes) {
  // Each case writes `bytes` (possibly none) and then ends the client side as `end` says; `want`
  // is the error the wait must report.
  struct Case {
    const char* name;
    std::size_t bytes;  // written before the end, if any
    enum { Fin, Reset, Open } end;
    error_code want;
  };
  const Case cases[] = {
      {"data", 100 * 1024 + 3, Case::Open, {}},
      {"fin", 0, Case::Fin, asio::error::eof},
      {"reset", 0, Case::Reset, Errc::stream_reset},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SessionPair p;
    p.Run([&]() -> asio::awaitable<void> {
      auto c = (co_await p.client->Open()).value();
      EXPECT_FALSE(co_await WriteString(*c, "x"));
      auto s = (co_await p.server->Accept()).value();
      // The opening byte lets the server accept the stream; reading it back leaves nothing
      // buffered, so the wait that follows really has to wait.
      char one;
      co_await asio::async_read(*s, asio::buffer(&one, 1), kTuple);
      std::string data = Pattern(tc.bytes, 5);
      auto peer = [&]() -> asio::awaitable<void> {
        co_await Sleep(std::chrono::milliseconds(20));  // lets the wait start first
        if (!data.empty()) {
          EXPECT_FALSE(co_await WriteString(*c, data));
        }
        if (tc.end == Case::Fin) c->CloseWrite();
        if (tc.end == Case::Reset) c->Reset();
      };
      asio::co_spawn(p.io, peer(), asio::detached);
      // The wait reports zero bytes even in the data case, where 100 KiB+3 arrive while it is
      // pending.
      auto [ec, n] = co_await s->async_wait_read(kTuple);
      EXPECT_EQ(ec, tc.want);
      EXPECT_EQ(n, 0u);
      // The fin and reset cases wrote nothing, so there is nothing left to read.
      if (data.empty()) co_return;
      // Ends the client's writing so ReadToEnd stops at eof right after the data.
      c->CloseWrite();
      auto [got, end] = co_await ReadToEnd(*s);
      EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
      EXPECT_EQ(end, asio::error::eof);
    });
  }
}

TEST(Session, HalfCloseKeepsTheOtherDirectionOpen) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    EXPECT_FALSE(co_await WriteString(*c, "request"));
    c->CloseWrite();
    auto [req, ec] = co_await ReadToEnd(*s);
    EXPECT_EQ(req, "request");
    EXPECT_EQ(ec, asio::error::eof);
    // The client stopped sending, not listening: a long answer still arrives whole.
    std::string answer = Pattern(1024 * 1024, 7);
    auto writer = [&]() -> asio::awaitable<void> {
      EXPECT_FALSE(co_await WriteString(*s, answer));
      s->CloseWrite();
    };
    asio::co_spawn(p.io, writer(), asio::detached);
    auto [got, ec2] = co_await ReadToEnd(*c);
    EXPECT_TRUE(got == answer);
    EXPECT_EQ(ec2, asio::error::eof);
    // After the client closed its write side, a further write fails with stream_closed rather than
    // being sent.
    EXPECT_EQ(co_await WriteString(*c, "late"), Errc::stream_closed);
    EXPECT_EQ(p.client->NumStreams(), 0u);  // both sides finished: forgotten
    EXPECT_EQ(p.server->NumStreams(), 0u);
  });
}

TEST(Session, ResetFailsBothSides) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    EXPECT_FALSE(co_await WriteString(*c, "partial"));
    auto s = (co_await p.server->Accept()).value();
    // Exactly the seven bytes of "partial" are read first, so the reset reaches a stream with
    // nothing buffered.
    char buf[7];
    auto [ec0, n0] = co_await asio::async_read(*s, asio::buffer(buf), kTuple);
    EXPECT_EQ(n0, 7u);
    c->Reset();
    auto [rest, ec] = co_await ReadToEnd(*s);
    EXPECT_EQ(ec, Errc::stream_reset);
    EXPECT_EQ(ec.message(), "stream reset");
    // A reset fails writes on both ends, the one that reset and the one that received it.
    EXPECT_EQ(co_await WriteString(*s, "x"), Errc::stream_reset);
    EXPECT_EQ(co_await WriteString(*c, "x"), Errc::stream_reset);
  });
}

TEST(Session, StreamsBeyondTheBacklogAreReset) {
  Config small;
  // Only the server's backlog is small; the client opens three streams without the server
  // accepting any.
  small.AcceptBacklog = 2;
  SessionPair p(Config(), small);
  p.Run([&]() -> asio::awaitable<void> {
    std::vector<std::shared_ptr<Stream>> opened;
    for (int i = 0; i < 3; ++i) opened.push_back((co_await p.client->Open()).value());
    // The server resets the third stream itself, without any Accept, and the client sees
    // stream_reset when reading it.
    auto [got, ec] = co_await ReadToEnd(*opened[2]);
    EXPECT_EQ(ec, Errc::stream_reset);
    for (int i = 0; i < 2; ++i) {
      auto s = (co_await p.server->Accept()).value();
      // The two kept streams are accepted in the order they were opened.
      EXPECT_EQ(s->StreamID(), opened[i]->StreamID());
    }
  });
}

TEST(Session, OpenWaitsWhileTheBacklogOfUnansweredOpensIsFull) {
  Config small;
  // Here the backlog is the client's, limiting its own opens that the server has not answered yet.
  small.AcceptBacklog = 2;
  SessionPair p(small, Config());
  p.Run([&]() -> asio::awaitable<void> {
    auto a = (co_await p.client->Open()).value();
    auto b = (co_await p.client->Open()).value();
    bool third = false;
    auto opener = [&]() -> asio::awaitable<void> { third = (co_await p.client->Open()).ok(); };
    asio::co_spawn(p.io, opener(), asio::detached);
    // 50 ms gives the third Open time to complete if it were not held back.
    co_await Sleep(50ms);
    EXPECT_FALSE(third);
    auto s = (co_await p.server->Accept()).value();  // its ACK frees a place
    EXPECT_TRUE(co_await WaitFor([&] { return third; }));
  });
}

TEST(Session, PingMeasuresTheRoundTrip) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto rtt = co_await p.client->Ping();
    CO_ASSERT_TRUE(rtt.ok());
    // The round trip must be positive and well under a second on loopback.
    EXPECT_GT(rtt->count(), 0);
    EXPECT_LT(*rtt, 1s);
    EXPECT_TRUE((co_await p.server->Ping()).ok());
  });
}

TEST(Session, GoAwayRefusesNewStreamsButKeepsOldOnes) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    CO_ASSERT_TRUE(p.server->GoAway().ok());
    (void)co_await p.server->Ping();  // the go-away has arrived before the answer
    auto refused = co_await p.client->Open();
    CO_ASSERT_TRUE(!refused.ok());
    // Once the go-away has arrived, a new Open fails with this message.
    EXPECT_EQ(refused.error().text(), "remote end is not accepting connections");
    // An existing stream keeps carrying data after the go-away.
    EXPECT_FALSE(co_await WriteString(*c, "still here"));
    c->CloseWrite();
    auto [got, ec] = co_await ReadToEnd(*s);
    EXPECT_EQ(got, "still here");
  });
}

TEST(Session, CloseEndsEverythingButDeliversWhatArrived) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    EXPECT_FALSE(co_await WriteString(*c, "kept"));
    (void)co_await p.client->Ping();
    (void)co_await p.server->Ping();
    p.client->Close();
    co_await p.server->WaitClosed();
    // The closing side records "session shutdown" and the peer records the connection's end as
    // "EOF".
    EXPECT_EQ(p.server->CloseReason()->text(), "EOF");
    EXPECT_EQ(p.client->CloseReason()->text(), "session shutdown");
    auto [got, ec] = co_await ReadToEnd(*s);
    EXPECT_EQ(got, "kept");
    EXPECT_EQ(ec, Errc::session_shutdown);  // not a clean end: the peer never sent FIN
    auto accepted = co_await p.server->Accept();
    EXPECT_FALSE(accepted.ok());
    auto opened = co_await p.client->Open();
    EXPECT_EQ(opened.error().text(), "session shutdown");
    // Waiting on a session that is already closed completes at once with session_shutdown.
    auto [waitEc] = co_await p.client->async_wait_closed(kTuple);
    EXPECT_EQ(waitEc, Errc::session_shutdown);
  });
}

TEST(Session, DroppingAStreamClosesIt) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    EXPECT_FALSE(co_await WriteString(*c, "bye"));
    // Dropping the last reference closes the stream, so the server still gets its bytes followed
    // by a clean eof.
    c.reset();
    auto s = (co_await p.server->Accept()).value();
    auto [got, ec] = co_await ReadToEnd(*s);
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(ec, asio::error::eof);
  });
}

TEST(Session, ReadCanBeCancelledAndTheStreamGoesOn) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    asio::cancellation_signal cancel;
    asio::steady_timer t(p.io, 20ms);
    // After 20 ms the timer emits a terminal cancellation on the slot bound to the read below.
    t.async_wait([&](error_code) { cancel.emit(asio::cancellation_type::terminal); });
    char buf[4];
    auto [ec, n] = co_await s->async_read_some(asio::buffer(buf),
                                                asio::bind_cancellation_slot(cancel.slot(), kTuple));
    EXPECT_EQ(ec, asio::error::operation_aborted);
    // The aborted read took no bytes and left the stream usable, so data written afterwards
    // arrives whole.
    EXPECT_FALSE(co_await WriteString(*c, "ok"));
    c->CloseWrite();
    auto [got, ec2] = co_await ReadToEnd(*s);
    EXPECT_EQ(got, "ok");
  });
}

TEST(Session, CarriesHttpThroughBeast) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    http::request<http::string_body> req{http::verb::post, "/upload", 11};
    req.set(http::field::host, "example.test");
    req.body() = Pattern(300 * 1024, 3);
    req.prepare_payload();
    // Spawned because the 300 KiB body may need the server to read while it is being written.
    auto writer = [&]() -> asio::awaitable<void> { co_await http::async_write(*c, req, asio::use_awaitable); };
    asio::co_spawn(p.io, writer(), asio::detached);

    boost::beast::flat_buffer buf;
    http::request<http::string_body> got;
    http::request_parser<http::string_body> parser;
    // Removes the parser's default body limit so the size of the test body plays no part.
    parser.body_limit(boost::none);
    co_await http::async_read(*s, buf, parser, asio::use_awaitable);
    EXPECT_EQ(parser.get().target(), "/upload");
    EXPECT_TRUE(parser.get().body() == req.body());
  });
}

}  // namespace
}  // namespace zentu::yamux::test
