// A multiplexer session facing a hostile peer: the input is what the peer sends, either raw
// bytes or (first byte odd) a list of frames built from small fields, so that the session's
// state machine (SYN/ACK/FIN/RST, windows, pings, go-away) is reached often. Our side accepts
// every stream, reads it, answers and closes; it also opens a stream and pings. When the
// peer's bytes end the session must end, and every task with it.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "fuzz_check.h"
#include "yamux/frame.h"
#include "yamux/session.h"

namespace asio = boost::asio;
using namespace zentu;
using namespace zentu::yamux;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The peer: its bytes are read in pieces; whatever the session writes is dropped.
class PeerTransport : public Transport {
 public:
  PeerTransport(asio::any_io_executor ex, std::string bytes, size_t piece)
      : ex_(std::move(ex)), bytes_(std::move(bytes)), piece_(piece) {}
  asio::any_io_executor get_executor() override { return ex_; }
  asio::awaitable<IoResult> ReadSome(asio::mutable_buffer buf) override {
    if (closed_) co_return IoResult{asio::error::operation_aborted, 0};
    if (pos_ >= bytes_.size()) co_return IoResult{asio::error::eof, 0};
    size_t n = std::min({buf.size(), piece_, bytes_.size() - pos_});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    co_return IoResult{{}, n};
  }
  asio::awaitable<IoResult> WriteSome(std::span<const asio::const_buffer> bufs) override {
    if (closed_) co_return IoResult{asio::error::operation_aborted, 0};
    size_t n = 0;
    for (const auto& b : bufs) n += b.size();
    co_return IoResult{{}, n};
  }
  void Close() override { closed_ = true; }

 private:
  asio::any_io_executor ex_;
  std::string bytes_;
  size_t piece_;
  size_t pos_ = 0;
  bool closed_ = false;
};

// Frames from small fields: type, flags, a stream id among the first few, a length that is
// either small or near a window edge, and for data frames that many payload bytes (capped).
std::string BuildFrames(FuzzedDataProvider& in) {
  std::string out;
  while (in.remaining_bytes() >= 3 && out.size() < (1 << 20)) {
    detail::Header h;
    uint8_t a = in.ConsumeIntegral<uint8_t>();
    h.type = a & 3;
    h.flags = (a >> 2) & 0xF;
    h.streamId = in.ConsumeIntegral<uint8_t>() % 12;
    uint8_t len = in.ConsumeIntegral<uint8_t>();
    if (h.type == detail::kTypeData) {
      h.length = len;
    } else if (len >= 250) {
      h.length = kInitialStreamWindow * (len - 249);  // window edges and larger
    } else {
      h.length = len;
    }
    uint8_t hdr[detail::kHeaderSize];
    detail::EncodeHeader(h, hdr);
    out.append(reinterpret_cast<char*>(hdr), sizeof hdr);
    if (h.type == detail::kTypeData) out += in.ConsumeBytesAsString(h.length);
  }
  return out;
}

asio::awaitable<void> Serve(std::shared_ptr<Stream> s) {
  std::string buf(4096, '\0');
  size_t total = 0;
  for (;;) {
    auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), kTuple);
    total += n;
    if (ec || total > (1 << 20)) break;
  }
  co_await asio::async_write(*s, asio::buffer("answer", 6), kTuple);
  s->Close();
}

asio::awaitable<void> Drive(std::shared_ptr<Session> session) {
  auto ex = co_await asio::this_coro::executor;
  if (auto own = co_await session->Open(); own) {
    auto s = *own;
    co_await asio::async_write(*s, asio::buffer("hello", 5), kTuple);
    asio::co_spawn(ex, Serve(s), asio::detached);
  }
  asio::co_spawn(ex, [session]() -> asio::awaitable<void> { (void)co_await session->Ping(); }, asio::detached);
  for (;;) {
    auto s = co_await session->Accept();
    if (!s) break;
    asio::co_spawn(ex, Serve(*s), asio::detached);
  }
  co_await session->WaitClosed();
  FUZZ_CHECK(session->IsClosed());
  FUZZ_CHECK(session->CloseReason().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool client = in.ConsumeBool();
  bool structured = in.ConsumeBool();
  size_t piece = in.ConsumeIntegralInRange<size_t>(1, 64 * 1024);
  std::string bytes = structured ? BuildFrames(in) : in.ConsumeRemainingBytesAsString();

  asio::io_context io;
  Config cfg;
  cfg.EnableKeepAlive = false;
  cfg.AcceptBacklog = 8;
  cfg.ConnectionWriteTimeout = std::chrono::seconds(2);
  cfg.StreamOpenTimeout = std::chrono::seconds(2);
  cfg.StreamCloseTimeout = std::chrono::seconds(2);
  auto transport = std::make_unique<PeerTransport>(io.get_executor(), std::move(bytes), piece);
  auto session = client ? Session::Client(std::move(transport), cfg) : Session::Server(std::move(transport), cfg);
  FUZZ_CHECK(session.ok());
  bool done = false;
  asio::co_spawn(io, Drive(std::move(*session)), [&](std::exception_ptr e) {
    FUZZ_CHECK(!e);
    done = true;
  });
  io.run();
  FUZZ_CHECK(done);
  return 0;
}
