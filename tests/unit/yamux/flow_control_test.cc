#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <vector>

#include "raw_peer.h"
#include "yamux/stream_core.h"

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
    EXPECT_TRUE(co_await WaitFor([&] { return s->Available() >= kInitialStreamWindow; }));
    co_await Sleep(100ms);
    EXPECT_EQ(written, kInitialStreamWindow);
    EXPECT_EQ(s->Available(), kInitialStreamWindow);

    auto [got, ec] = co_await ReadToEnd(*s);
    EXPECT_TRUE(done);
    EXPECT_TRUE(got == data);
  });
}

// The window is credited again only after an eighth of it has been consumed, in one update.
TEST(FlowControl, WindowUpdateOnceAnEighthIsConsumed) {
  RawPair p(false);
  p.Run([&]() -> asio::awaitable<void> {
    const uint32_t window = kInitialStreamWindow;
    co_await p.peer->Send(Bytes(Frame(kTypeWindowUpdate, kFlagSYN, 1, 0)) +
                          Bytes(Frame(kTypeData, 0, 1, window), std::string(window, 'z')));
    auto s = (co_await p.session->Accept()).value();
    auto ack = co_await p.peer->Next();
    CO_ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->flags, kFlagACK);

    std::string buf(window / kWindowUpdateParts - 1, '\0');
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
    EXPECT_EQ(update->length, window / kWindowUpdateParts);
  });
}

// Payload still on the wire is read straight into a waiting reader's buffer. A cancel that
// comes meanwhile must not lose the bytes that then arrive.
TEST(FlowControl, CancelDuringADirectReadKeepsTheBytes) {
  RawPair p(false);
  p.Run([&]() -> asio::awaitable<void> {
    co_await p.peer->Send(Bytes(Frame(kTypeWindowUpdate, kFlagSYN, 1, 0)));
    auto s = (co_await p.session->Accept()).value();
    std::string payload = Pattern(10000, 4), got;
    std::vector<std::pair<error_code, std::size_t>> reads;
    asio::cancellation_signal cancel;
    auto reader = [&]() -> asio::awaitable<void> {
      std::string buf(64 * 1024, '\0');
      for (;;) {
        auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), asio::bind_cancellation_slot(cancel.slot(), kTuple));
        reads.emplace_back(ec, n);
        got.append(buf, 0, n);
        if (ec && ec != asio::error::operation_aborted) break;
      }
    };
    asio::co_spawn(p.io, reader(), asio::detached);
    // The first bytes come with the header; once they are read, the next read waits for
    // the rest of the frame inside the transport.
    co_await p.peer->Send(Bytes(Frame(kTypeData, 0, 1, uint32_t(payload.size())), payload.substr(0, 100)));
    CO_ASSERT_TRUE(co_await WaitFor([&] { return reads.size() == 1; }));
    cancel.emit(asio::cancellation_type::terminal);
    co_await Sleep(50ms);
    EXPECT_EQ(reads.size(), 1u);  // held until the transport read ends
    co_await p.peer->Send(payload.substr(100, 1000));
    CO_ASSERT_TRUE(co_await WaitFor([&] { return reads.size() == 2; }));
    EXPECT_FALSE(reads[1].first);
    EXPECT_EQ(reads[1].second, 1000u);
    co_await p.peer->Send(payload.substr(1100) + Bytes(Frame(kTypeWindowUpdate, kFlagFIN, 1, 0)));
    CO_ASSERT_TRUE(co_await WaitFor([&] { return reads.back().first == asio::error::eof; }));
    EXPECT_TRUE(got == payload);
  });
}

// Frames that arrive together fill one read, whatever lies between them (another stream's
// frame); a read that holds data completes as soon as the reader would wait, and the
// stream's end comes with the next read, not instead of the bytes.
TEST(FlowControl, AReadSpansTheFramesThatArriveTogether) {
  RawPair p(false);
  p.Run([&]() -> asio::awaitable<void> {
    co_await p.peer->Send(Bytes(Frame(kTypeWindowUpdate, kFlagSYN, 1, 0)) +
                          Bytes(Frame(kTypeWindowUpdate, kFlagSYN, 3, 0)));
    auto s = (co_await p.session->Accept()).value();
    auto other = (co_await p.session->Accept()).value();
    std::string payload = Pattern(3000, 7), got;
    std::vector<std::pair<error_code, std::size_t>> reads;
    auto reader = [&]() -> asio::awaitable<void> {
      std::string buf(64 * 1024, '\0');
      for (;;) {
        auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), kTuple);
        reads.emplace_back(ec, n);
        got.append(buf, 0, n);
        if (ec) break;
      }
    };
    asio::co_spawn(p.io, reader(), asio::detached);
    co_await p.peer->Send(Bytes(Frame(kTypeData, 0, 1, 1000), payload.substr(0, 1000)) +
                          Bytes(Frame(kTypeData, 0, 3, 5), "other") +
                          Bytes(Frame(kTypeData, 0, 1, 1500), payload.substr(1000, 1500)));
    CO_ASSERT_TRUE(co_await WaitFor([&] { return reads.size() == 1; }));
    EXPECT_FALSE(reads[0].first);
    EXPECT_EQ(reads[0].second, 2500u);
    co_await p.peer->Send(Bytes(Frame(kTypeData, kFlagFIN, 1, 500), payload.substr(2500)));
    CO_ASSERT_TRUE(co_await WaitFor([&] { return reads.size() == 3; }));
    EXPECT_FALSE(reads[1].first);
    EXPECT_EQ(reads[1].second, 500u);
    EXPECT_EQ(reads[2].first, asio::error::eof);
    EXPECT_TRUE(got == payload);
    EXPECT_EQ(other->Available(), 5u);
  });
}

}  // namespace
}  // namespace zentu::yamux::test
