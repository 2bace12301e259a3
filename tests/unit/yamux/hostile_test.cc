// What a session does with a peer that breaks the framing: it ends with a clear error, and
// for faults in the frames themselves it tells the peer with a protocol-error go-away.
#include "raw_peer.h"

namespace zentu::yamux::test {
namespace {

using namespace detail;
using namespace std::chrono_literals;

struct Case {
  const char* name;
  std::string bytes;       // sent by the peer, which then stops writing (or closes)
  bool closeAfter;         // the peer closes its sending side after the bytes
  const char* reason;      // the session's close reason
  bool goAwayProtoErr;     // the session answers with a protocol-error go-away
};

std::string Syn(uint32_t id) { return Bytes(Frame(kTypeWindowUpdate, kFlagSYN, id, 0)); }

TEST(Hostile, BadInputEndsTheSessionCleanly) {
  const uint32_t overWindow = kInitialStreamWindow + 1;
  const Case cases[] = {
      {"unknown version", "\x01" + Bytes(Frame(kTypePing, kFlagSYN, 0, 1)).substr(1), false, "invalid protocol version", true},
      {"unknown type", Bytes(Frame(9, 0, 0, 0)), false, "invalid msg type", true},
      {"text instead of frames", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, "invalid protocol version", true},
      {"data beyond the window in one frame", Syn(1) + Bytes(Frame(kTypeData, 0, 1, overWindow)), false, "recv window exceeded", true},
      {"data beyond the window in two frames",
       Syn(1) + Bytes(Frame(kTypeData, 0, 1, 200000), std::string(200000, 'a')) + Bytes(Frame(kTypeData, 0, 1, 70000)),
       false, "recv window exceeded", true},
      {"frame larger than any window", Bytes(Frame(kTypeData, 0, 7, 1u << 31)), false, "recv window exceeded", true},
      {"SYN for an open stream", Syn(1) + Syn(1), false, "duplicate stream initiated", true},
      {"SYN with our own parity", Syn(2), false, "invalid stream id", true},
      {"data on a stream never opened", Bytes(Frame(kTypeData, 0, 5, 3), "abc"), false, "invalid stream id", true},
      {"window update on stream zero", Bytes(Frame(kTypeWindowUpdate, 0, 0, 10)), false, "invalid stream id", true},
      {"window beyond 4 GiB", Syn(1) + Bytes(Frame(kTypeWindowUpdate, 0, 1, 0xFFFFFFFFu)), false, "send window overflow", true},
      {"second FIN", Syn(1) + Bytes(Frame(kTypeWindowUpdate, kFlagFIN, 1, 0)) + Bytes(Frame(kTypeWindowUpdate, kFlagFIN, 1, 0)),
       false, "unexpected flag", true},
      {"data after FIN", Syn(1) + Bytes(Frame(kTypeWindowUpdate, kFlagFIN, 1, 0)) + Bytes(Frame(kTypeData, 0, 1, 1), "x"),
       false, "data after stream close", true},
      {"truncated header", Bytes(Frame(kTypePing, kFlagSYN, 0, 1)).substr(0, 5), true, "unexpected EOF", false},
      {"truncated payload", Syn(1) + Bytes(Frame(kTypeData, 0, 1, 100), "0123456789"), true, "unexpected EOF", false},
      {"end between frames", Syn(1), true, "EOF", false},
      {"protocol-error go-away", Bytes(Frame(kTypeGoAway, 0, 0, kGoAwayProtoErr)), false, "yamux protocol error", false},
      {"internal-error go-away", Bytes(Frame(kTypeGoAway, 0, 0, kGoAwayInternalErr)), false, "remote yamux internal error", false},
      {"unknown go-away code", Bytes(Frame(kTypeGoAway, 0, 0, 77)), false, "unexpected go away received", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.EnableKeepAlive = false;
    RawPair p(false, cfg);
    p.Run([&]() -> asio::awaitable<void> {
      co_await p.peer->Send(c.bytes);
      if (c.closeAfter) p.peer->sock.shutdown(asio::socket_base::shutdown_send);
      auto frames = co_await p.peer->ReadUntilEnd();
      co_await p.session->WaitClosed();
      auto reason = p.session->CloseReason();
      CO_ASSERT_TRUE(reason.has_value());
      EXPECT_EQ(reason->text(), c.reason);
      bool sawGoAway = !frames.empty() && frames.back().type == kTypeGoAway && frames.back().length == kGoAwayProtoErr;
      EXPECT_EQ(sawGoAway, c.goAwayProtoErr);
    });
  }
}

// Frames for a stream that has ended may still be in flight: they are dropped quietly.
TEST(Hostile, LateFramesForEndedStreamsAreDropped) {
  RawPair p(false);
  p.Run([&]() -> asio::awaitable<void> {
    co_await p.peer->Send(Syn(1) + Bytes(Frame(kTypeWindowUpdate, kFlagRST, 1, 0)) +
                          Bytes(Frame(kTypeData, 0, 1, 5), "late!") + Bytes(Frame(kTypeWindowUpdate, 0, 1, 100)) +
                          Bytes(Frame(kTypePing, kFlagSYN, 0, 42)));
    auto h = co_await p.peer->Next();
    CO_ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->type, kTypePing);
    EXPECT_EQ(h->flags, kFlagACK);
    EXPECT_EQ(h->length, 42u);
    EXPECT_FALSE(p.session->IsClosed());
  });
}

// A flood of opens costs the backlog and nothing more: the rest are reset at once.
TEST(Hostile, OpenFloodIsBoundedByTheBacklog) {
  Config cfg;
  cfg.AcceptBacklog = 16;
  RawPair p(false, cfg);
  p.Run([&]() -> asio::awaitable<void> {
    std::string flood;
    for (uint32_t id = 1; id < 2 * 1000; id += 2) flood += Syn(id);
    co_await p.peer->Send(flood + Bytes(Frame(kTypePing, kFlagSYN, 0, 1)));
    int resets = 0;
    for (;;) {
      auto h = co_await p.peer->Next();
      CO_ASSERT_TRUE(h.has_value());
      if (h->type == kTypePing) break;
      if (h->flags & kFlagRST) ++resets;
    }
    EXPECT_EQ(resets, 1000 - 16);
    EXPECT_EQ(p.session->NumStreams(), 16u);
  });
}

// Past the stream cap every new stream is reset and counted, whatever the backlog; streams
// that end make room again, and the session lives on throughout.
TEST(Hostile, StreamsBeyondTheCapAreResetAndRoomComesBack) {
  Config cfg;
  cfg.EnableKeepAlive = false;
  cfg.AcceptBacklog = 1000;
  cfg.MaxStreams = 8;
  RawPair p(false, cfg);
  // Opens `count` streams from `first` on, then reads up to the ping's answer; returns the
  // ids that were reset.
  auto open = [&](uint32_t first, int count) -> asio::awaitable<std::vector<uint32_t>> {
    std::string syns;
    for (int i = 0; i < count; ++i) syns += Syn(first + 2 * i);
    co_await p.peer->Send(syns + Bytes(Frame(kTypePing, kFlagSYN, 0, first)));
    std::vector<uint32_t> reset;
    for (;;) {
      auto h = co_await p.peer->Next();
      if (!h || (h->type == kTypePing && h->length == first)) break;
      if (h->flags & kFlagRST) reset.push_back(h->streamId);
    }
    co_return reset;
  };
  p.Run([&]() -> asio::awaitable<void> {
    auto reset = co_await open(1, 20);
    EXPECT_EQ(reset.size(), 12u);
    EXPECT_TRUE(!reset.empty() && reset.front() == 17) << "the first eight are kept";
    EXPECT_EQ(p.session->NumStreams(), 8u);
    EXPECT_EQ(p.session->NumRefused(), 12u);

    // The application resets what it accepted: the streams are gone from the session.
    for (int i = 0; i < 8; ++i) (co_await p.session->Accept()).value()->Reset();
    reset = co_await open(101, 1);  // our own resets come first, then the new one is kept
    EXPECT_EQ(reset, (std::vector<uint32_t>{1, 3, 5, 7, 9, 11, 13, 15}));
    EXPECT_EQ(p.session->NumStreams(), 1u);

    reset = co_await open(103, 8);
    EXPECT_EQ(reset, std::vector<uint32_t>{117}) << "room for seven more, the eighth is over the cap";
    EXPECT_EQ(p.session->NumRefused(), 13u);
    EXPECT_FALSE(p.session->IsClosed());
  });
}

}  // namespace
}  // namespace zentu::yamux::test
