#include "raw_peer.h"

namespace zentu::yamux::test {
namespace {

using namespace detail;
using namespace std::chrono_literals;

// A peer that stops reading stops the writer at one window; nothing piles up on either side.
TEST(FlowControl, WriterWaitsForTheWindowAndMemoryStaysBounded) {
  SessionPair p;
  p.Run([&]() -> asio::awaitable<void> {
    auto c = (co_await p.client->Open()).value();
    auto s = (co_await p.server->Accept()).value();
    std::string data = Pattern(2 * 1024 * 1024, 5);
    std::size_t written = 0;
    bool done = false;
    auto writer = [&]() -> asio::awaitable<void> {
      while (written < data.size()) {
        auto [ec, n] = co_await c->async_write_some(asio::buffer(data.data() + written, data.size() - written), kTuple);
        if (ec) break;
        written += n;
      }
      c->CloseWrite();
      done = true;
    };
    asio::co_spawn(p.io, writer(), asio::detached);
    co_await Sleep(100ms);
    EXPECT_EQ(written, kInitialStreamWindow);
    EXPECT_EQ(s->Available(), kInitialStreamWindow);
    co_await Sleep(50ms);
    EXPECT_EQ(written, kInitialStreamWindow);

    auto [got, ec] = co_await ReadToEnd(*s);
    EXPECT_TRUE(done);
    EXPECT_TRUE(got == data);
  });
}

// The window is credited again only after half of it has been consumed, in one update.
TEST(FlowControl, WindowUpdateOnceHalfIsConsumed) {
  RawPair p(false);
  p.Run([&]() -> asio::awaitable<void> {
    const uint32_t window = kInitialStreamWindow;
    co_await p.peer->Send(Bytes(Frame(kTypeWindowUpdate, kFlagSYN, 1, 0)) +
                          Bytes(Frame(kTypeData, 0, 1, window), std::string(window, 'z')));
    auto s = (co_await p.session->Accept()).value();
    auto ack = co_await p.peer->Next();
    CO_ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->flags, kFlagACK);

    std::string buf(window / 2 - 1, '\0');
    co_await asio::async_read(*s, asio::buffer(buf), kTuple);
    co_await p.peer->Send(Bytes(Frame(kTypePing, kFlagSYN, 0, 9)));
    auto pong = co_await p.peer->Next();  // no window update before it
    CO_ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->type, kTypePing);

    co_await asio::async_read(*s, asio::buffer(buf.data(), 1), kTuple);
    auto update = co_await p.peer->Next();
    CO_ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->type, kTypeWindowUpdate);
    EXPECT_EQ(update->streamId, 1u);
    EXPECT_EQ(update->length, window / 2);
  });
}

}  // namespace
}  // namespace zentu::yamux::test
