// Our multiplexer against an independent implementation (the Go peer built from Debian's
// yamux package), in both roles over loopback TCP: bulk data both ways on many streams at
// once with half-close in each direction, reset, ping, backlog overflow, a peer that stops
// reading, and go-away. The Go peer checks its side and reports through a command stream.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <sstream>

#include "peer_process.h"
#include "stream_data.h"
#include "yamux/session.h"
#include "yamux/tcp_transport.h"

namespace zentu::yamux::interop {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using boost::system::error_code;
using tcp = asio::ip::tcp;
// Completions return an (error, value) tuple instead of throwing, so each step checks its own
// errors.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr int kBulkStreams = 50;         // opened by each side: 100 streams at once
// 2 << 20 is 2 MiB.
constexpr std::size_t kBulkSize = 2 << 20;  // bytes each way on each stream
// 4 << 20 is 4 MiB, the amount sent by each stall test.
constexpr std::size_t kStallSize = 4 << 20;

// Errors are not checked, so a cancelled timer simply ends the sleep early.
asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(kTuple);
}

// Polls until `done` holds or `limit` passes: a loaded machine gets time, a fault does not.
template <class Pred>
asio::awaitable<bool> WaitFor(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // After the deadline, done() is checked once more, so a condition that becomes true at the edge
  // still counts.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) co_await Sleep(5ms);
  co_return done();
}

// gtest's ASSERT_* return from the function, which a coroutine cannot do.
#define CO_ASSERT(cond)                          \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                   \
  }

// Tasks running side by side; Wait() returns when all have ended.
class TaskGroup {
 public:
  // done_ never expires by itself; it serves only as a signal, and cancel() wakes anyone waiting
  // on it.
  explicit TaskGroup(asio::any_io_executor ex) : ex_(ex), done_(ex, asio::steady_timer::time_point::max()) {}
  void Spawn(asio::awaitable<void> task) {
    ++pending_;
    asio::co_spawn(ex_, std::move(task), [this](std::exception_ptr e) {
      // Only the last exception is kept.
      if (e) failure_ = e;
      // The task that ends last wakes Wait by cancelling the timer.
      if (--pending_ == 0) done_.cancel();
    });
  }
  // If every task has already ended, the loop is skipped and the timer is never awaited.
  asio::awaitable<void> Wait() {
    while (pending_ > 0) co_await done_.async_wait(kTuple);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  asio::any_io_executor ex_;
  asio::steady_timer done_;
  int pending_ = 0;
  std::exception_ptr failure_;
};

// Reads one byte per call, so any bytes after the line stay in the stream for the next reader. It
// returns what it has on error, and an empty string if the stream ends at once.
asio::awaitable<std::string> ReadLine(Stream& s) {
  std::string line;
  char c;
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(&c, 1), kTuple);
    if (ec || c == '\n') co_return line;
    line += c;
  }
}

// Writes in 64 KiB chunks and returns the first write error, or success once `size` bytes have
// gone out.
asio::awaitable<error_code> WriteGenerated(Stream& s, uint64_t seed, std::size_t size) {
  Generator g(seed);
  std::vector<uint8_t> buf(64 * 1024);
  while (size > 0) {
    std::size_t n = std::min(size, buf.size());
    g.Fill(buf.data(), n);
    auto [ec, w] = co_await asio::async_write(s, asio::buffer(buf.data(), n), kTuple);
    if (ec) co_return ec;
    size -= n;
  }
  co_return error_code();
}

struct Received {
  std::size_t n = 0;
  std::string sum;   // SHA-256 of the first `limit` bytes
  std::string rest;  // anything after them, up to the end
  error_code end;
};

// Reads to the end of the stream: `limit` bytes hashed, the rest kept.
asio::awaitable<Received> ReadHashed(Stream& s, std::size_t limit) {
  Received r;
  Sha256 h;
  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
    // This is the part of the budget not yet hashed. Example: limit 10, r.n 8, n 5 gives hashed 2
    // and 3 bytes to `rest`. The inner min keeps the subtraction from underflowing once r.n
    // exceeds limit.
    std::size_t hashed = std::min(n, limit - std::min(limit, r.n));
    h.Update(buf.data(), hashed);
    r.rest.append(reinterpret_cast<char*>(buf.data()) + hashed, n - hashed);
    r.n += n;
    // Bytes that arrive with the error are counted before the loop stops.
    if (ec) {
      r.end = ec;
      break;
    }
  }
  r.sum = h.Hex();
  co_return r;
}

// The command stream: one line per command, answers matched by tag.
class Commander {
 public:
  // arrived_ never expires by itself; cancelling it wakes every Await so each can check for its
  // tag.
  Commander(std::shared_ptr<Stream> s) : s_(std::move(s)), arrived_(s_->get_executor(), asio::steady_timer::time_point::max()) {}

  // Each line holds a tag, then a space, then the reply; a line without a space gives an empty
  // reply. An empty line, which is also what ReadLine returns at stream end, stops the reader.
  asio::awaitable<void> ReadReplies() {
    for (;;) {
      std::string line = co_await ReadLine(*s_);
      if (line.empty()) co_return;
      auto sp = line.find(' ');
      replies_[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
      arrived_.cancel();
    }
  }

  // Tags run t1, t2, …, unique within one Commander.
  std::string NewTag() { return "t" + std::to_string(++tags_); }

  // The writing_ flag, polled every 1 ms, keeps lines from concurrent callers from interleaving on
  // the command stream.
  asio::awaitable<void> Send(const std::string& tag, const std::string& command) {
    while (writing_) co_await Sleep(1ms);
    writing_ = true;
    std::string line = tag + " " + command + "\n";
    co_await asio::async_write(*s_, asio::buffer(line), kTuple);
    writing_ = false;
  }

  // Replies stay in the map, so awaiting a tag whose reply has already arrived returns at once.
  // Tags made with NewTag but never sent can be awaited too, for replies the peer sends on its
  // own.
  asio::awaitable<std::string> Await(const std::string& tag) {
    while (!replies_.count(tag)) co_await arrived_.async_wait(kTuple);
    co_return replies_[tag];
  }

  asio::awaitable<std::string> Call(const std::string& command) {
    std::string tag = NewTag();
    co_await Send(tag, command);
    co_return co_await Await(tag);
  }

 private:
  std::shared_ptr<Stream> s_;
  asio::steady_timer arrived_;
  std::map<std::string, std::string> replies_;
  int tags_ = 0;
  bool writing_ = false;
};

// Everything runs on the single thread that calls io.run_for, so plain counters and flags are
// shared between coroutines without locks.
struct Harness {
  asio::io_context io;
  std::shared_ptr<Session> sess;
  std::unique_ptr<Commander> cmd;
  bool acceptPaused = false;
  asio::cancellation_signal pauseAccept;
  std::map<std::string, std::shared_ptr<Stream>> sinks;  // "sink" streams the peer opened
  int answered = 0;                                        // "both" streams we answered

  // The answering side of a "both" stream the peer opened.
  asio::awaitable<void> AnswerBoth(std::shared_ptr<Stream> s, uint64_t seedIn, uint64_t seedOut, std::size_t size) {
    Received got;
    error_code wec;
    // Reading and writing run concurrently, and `&&` waits until both have finished.
    co_await ([&]() -> asio::awaitable<void> { got = co_await ReadHashed(*s, size); }() &&
              [&]() -> asio::awaitable<void> { wec = co_await WriteGenerated(*s, seedOut, size); }());
    // The stream passes only with clean end-of-file, exactly `size` bytes and the expected digest.
    bool good = !wec && got.end == asio::error::eof && got.n == size && got.sum == ExpectedSum(seedIn, size);
    EXPECT_TRUE(good) << "answer stream " << s->StreamID() << ": " << got.n << " bytes, " << got.end.message();
    std::string verdict = good ? "ok\n" : "bad\n";
    // The verdict follows our data; the opening side counts it as the bytes after the hashed part.
    co_await asio::async_write(*s, asio::buffer(verdict), kTuple);
    s->Close();
    ++answered;
  }

  // The first line names the stream's kind and its parameters.
  asio::awaitable<void> Serve(std::shared_ptr<Stream> s) {
    std::istringstream header(co_await ReadLine(*s));
    std::string kind;
    header >> kind;
    if (kind == "both") {
      uint64_t seedIn, seedOut;
      std::size_t size;
      // The opener writes its own out-seed first, so here that seed is read as seedIn.
      header >> seedIn >> seedOut >> size;
      co_await AnswerBoth(s, seedIn, seedOut, size);
    } else if (kind == "sink") {
      std::string tag;
      header >> tag;
      // The stream is kept unread until WeStopReading finds it by tag.
      sinks[tag] = s;
    } else if (kind == "idle") {
      s->Close();
    } else {
      ADD_FAILURE() << "unknown stream kind " << kind;
    }
  }

  // co_spawn wants a default-constructible result.
  asio::awaitable<std::optional<Result<std::shared_ptr<Stream>>>> AcceptOnce() { co_return co_await sess->Accept(); }

  // Pausing cancels the pending Accept, so that no stream is taken while paused.
  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      while (acceptPaused) co_await Sleep(5ms);
      // Accept runs as a separate coroutine so that a cancellation slot tied to pauseAccept can
      // abort it.
      auto s = co_await asio::co_spawn(io, AcceptOnce(), asio::bind_cancellation_slot(pauseAccept.slot(), asio::use_awaitable));
      // A failed accept while paused means it was cancelled, so the loop goes back to sleeping.
      // Any other failure ends the loop.
      if (!s->ok() && acceptPaused) continue;
      if (!s->ok()) co_return;
      asio::co_spawn(io, Serve(std::move(s->value())), asio::detached);
    }
  }

  // The opening side of a "both" stream: half-closes after its data, then reads the
  // answer and the peer's verdict.
  asio::awaitable<void> OpenBoth(uint64_t seedOut, uint64_t seedIn, std::size_t size) {
    // value() throws if Open fails; the exception ends the scenario, and RunScenario rethrows it.
    auto s = (co_await sess->Open()).value();
    std::string header = "both " + std::to_string(seedOut) + " " + std::to_string(seedIn) + " " + std::to_string(size) + "\n";
    co_await asio::async_write(*s, asio::buffer(header), kTuple);
    Received got;
    error_code wec;
    co_await ([&]() -> asio::awaitable<void> { got = co_await ReadHashed(*s, size); }() &&
              [&]() -> asio::awaitable<void> {
                wec = co_await WriteGenerated(*s, seedOut, size);
                // Half-closing after our data lets the peer's reader reach end-of-file and then
                // send its answer and verdict.
                s->CloseWrite();
              }());
    EXPECT_FALSE(wec) << wec.message();
    EXPECT_EQ(got.end, asio::error::eof);
    // The extra 3 bytes are the peer's "ok\n" verdict after its data.
    EXPECT_EQ(got.n, size + 3);
    EXPECT_EQ(got.sum, ExpectedSum(seedIn, size)) << "stream " << s->StreamID();
    EXPECT_EQ(got.rest, "ok\n");
  }

  asio::awaitable<void> Bulk() {
    TaskGroup group(io.get_executor());
    // Stream i sends seed 1000 + 2i and expects 1001 + 2i, so every stream and direction carries
    // different data.
    for (int i = 0; i < kBulkStreams; ++i) group.Spawn(OpenBoth(1000 + 2 * i, 1001 + 2 * i, kBulkSize));
    // The peer opens its own streams, which reach Serve through AcceptLoop; its reply reports how
    // its side went.
    std::string theirs = co_await cmd->Call("both " + std::to_string(kBulkStreams) + " " + std::to_string(kBulkSize) + " 500000");
    EXPECT_EQ(theirs, "ok");
    // The group covers the streams we opened; `answered` covers the ones the peer opened.
    co_await group.Wait();
    while (answered < kBulkStreams) co_await Sleep(5ms);
  }

  asio::awaitable<void> Ping() {
    auto rtt = co_await sess->Ping();
    EXPECT_TRUE(rtt.ok());
    // Only the first two characters of the peer's ping reply are checked.
    EXPECT_EQ((co_await cmd->Call("ping")).substr(0, 2), "ok");
  }

  asio::awaitable<void> ResetSeenByPeer() {
    auto s = (co_await sess->Open()).value();
    std::string ready = cmd->NewTag(), result = cmd->NewTag();
    // The header gives the peer two tags to answer on without a matching Send, and 1000 bytes of
    // data follow it.
    std::string first = "expect-reset " + ready + " " + result + "\n" + std::string(1000, 'r');
    co_await asio::async_write(*s, asio::buffer(first), kTuple);
    EXPECT_EQ(co_await cmd->Await(ready), "ok");
    // The reset happens only after the peer has reported ready.
    s->Reset();
    EXPECT_EQ(co_await cmd->Await(result), "ok reset");
  }

  // The peer stops reading: our writer stops at one window and resumes when it reads.
  asio::awaitable<void> PeerStopsReading() {
    auto s = (co_await sess->Open()).value();
    std::string tag = cmd->NewTag();
    std::string header = "stall " + tag + "\n";
    co_await asio::async_write(*s, asio::buffer(header), kTuple);
    std::size_t written = 0;
    bool done = false;
    auto writer = [&]() -> asio::awaitable<void> {
      Generator g(77);
      std::vector<uint8_t> buf(kStallSize);
      g.Fill(buf.data(), buf.size());
      while (written < buf.size()) {
        auto [ec, n] = co_await s->async_write_some(asio::buffer(buf.data() + written, buf.size() - written), kTuple);
        if (ec) break;
        written += n;
      }
      s->CloseWrite();
      done = true;
    };
    asio::co_spawn(io, writer(), asio::detached);
    // The header travels on the same stream, so it counts against the window together with the
    // data.
    co_await WaitFor([&] { return written + header.size() >= kInitialStreamWindow; });
    // The extra 200 ms shows the writer does not go past the window.
    co_await Sleep(200ms);
    EXPECT_EQ(written + header.size(), kInitialStreamWindow);
    // Releasing lets the peer read everything; it replies with the total it received and that
    // data's digest.
    std::string reply = co_await cmd->Call("release " + tag);
    EXPECT_EQ(reply, "ok " + std::to_string(kStallSize) + " " + ExpectedSum(77, kStallSize));
    while (!done) co_await Sleep(5ms);
  }

  // We stop reading: the peer's writer stops at one window and we hold no more than that.
  asio::awaitable<void> WeStopReading() {
    std::string tag = cmd->NewTag();
    // Send rather than Call, because the reply to this tag comes only after the whole transfer,
    // and it is awaited at the end.
    co_await cmd->Send(tag, "stall-open " + std::to_string(kStallSize) + " 91");
    CO_ASSERT(co_await WaitFor([&] { return sinks.count(tag) > 0; }));
    auto s = sinks[tag];
    std::string header = "sink " + tag + " " + std::to_string(kStallSize) + " 91\n";
    // Available() is the number of bytes buffered on our side and not yet read.
    co_await WaitFor([&] { return s->Available() + header.size() >= kInitialStreamWindow; });
    co_await Sleep(200ms);
    EXPECT_EQ(s->Available() + header.size(), kInitialStreamWindow);
    std::string progress = co_await cmd->Call("written " + tag);
    // substr(3) skips the leading "ok ".
    std::size_t peerWrote = std::stoul(progress.substr(3));
    EXPECT_LE(peerWrote + header.size(), kInitialStreamWindow);
    // The peer's count may fall short of the window by up to 16 KiB, but it must not pass it.
    EXPECT_GE(peerWrote + header.size() + 16 * 1024, kInitialStreamWindow);
    Received got = co_await ReadHashed(*s, kStallSize);
    EXPECT_EQ(got.n, kStallSize);
    EXPECT_EQ(got.sum, ExpectedSum(91, kStallSize));
    // The peer's final verdict comes on the same tag that started the transfer.
    EXPECT_EQ(co_await cmd->Await(tag), "ok");
    s->Close();
  }

  // We open more streams than the peer's backlog (it is not accepting): the surplus is reset.
  asio::awaitable<void> BeyondPeerBacklog(int peerBacklog, int open) {
    EXPECT_EQ(co_await cmd->Call("pause-accept"), "ok");
    std::vector<std::shared_ptr<Stream>> streams;
    int resets = 0;
    for (int i = 0; i < open; ++i) {
      auto s = (co_await sess->Open()).value();
      co_await asio::async_write(*s, asio::buffer("idle\n", 5), kTuple);
      streams.push_back(s);
      // Each watcher reads one byte; only a stream_reset error counts as a reset.
      asio::co_spawn(io, [s, &resets]() -> asio::awaitable<void> {
        char c;
        auto [ec, n] = co_await s->async_read_some(asio::buffer(&c, 1), kTuple);
        if (ec == Errc::stream_reset) ++resets;
      }, asio::detached);
    }
    // Example: with a backlog of 128 and 150 streams opened, 150 − 128 − 1 = 21 resets are
    // expected.
    co_await WaitFor([&] { return resets >= open - peerBacklog - 1; });
    co_await Sleep(100ms);
    // The peer's accept loop already waits in AcceptStream, which takes the first stream.
    EXPECT_EQ(resets, open - peerBacklog - 1);
    EXPECT_EQ(co_await cmd->Call("resume-accept"), "ok");
    // Closing every stream includes the ones still queued at the peer.
    for (auto& s : streams) s->Close();
  }

  // The peer opens more streams than our backlog while we do not accept.
  asio::awaitable<void> BeyondOurBacklog(int open) {
    // The flag is set before the cancellation, so the aborted Accept loops back instead of ending
    // AcceptLoop.
    acceptPaused = true;
    pauseAccept.emit(asio::cancellation_type::terminal);
    std::string reply = co_await cmd->Call("open-idle " + std::to_string(open));
    // The expected reply means our session keeps 256 unaccepted streams: of 300 opened, 44 are
    // reset.
    EXPECT_EQ(reply, "ok reset=" + std::to_string(open - 256) + " alive=256");
    // Accepting resumes; the queued streams are then served as "idle" and closed.
    acceptPaused = false;
  }

  asio::awaitable<void> GoAways() {
    // We send go-away first and the peer confirms it; then the peer sends its own.
    EXPECT_TRUE(sess->GoAway().ok());
    EXPECT_EQ(co_await cmd->Call("expect-goaway"), "ok");
    EXPECT_EQ(co_await cmd->Call("goaway"), "ok");
    (void)co_await sess->Ping();
    // The ping round trip above ensures the peer's go-away has arrived before this Open.
    auto refused = co_await sess->Open();
    EXPECT_FALSE(refused.ok());
    if (!refused.ok()) {
      EXPECT_EQ(refused.error().text(), "remote end is not accepting connections");
    }
  }

  // The control stream is opened before any other, and the reply reader and accept loop start
  // before the first step. The steps run one after another; the backlog step depends on our role.
  asio::awaitable<void> Scenario(bool weAreClient, int peerBacklog) {
    auto control = (co_await sess->Open()).value();
    cmd = std::make_unique<Commander>(control);
    asio::co_spawn(io, cmd->ReadReplies(), asio::detached);
    asio::co_spawn(io, AcceptLoop(), asio::detached);
    co_await Ping();
    co_await Bulk();
    co_await ResetSeenByPeer();
    co_await PeerStopsReading();
    co_await WeStopReading();
    if (weAreClient) {
      co_await BeyondPeerBacklog(peerBacklog, peerBacklog + 22);
    } else {
      co_await BeyondOurBacklog(300);
    }
    co_await Ping();
    co_await GoAways();
    // Exchanging go-away in both directions must not close the session.
    EXPECT_FALSE(sess->IsClosed());
    sess->Close();
  }

  bool RunScenario(bool weAreClient, int peerBacklog) {
    bool finished = false;
    // finished is set before the rethrow; the exception then leaves io.run_for and fails the test.
    asio::co_spawn(io, Scenario(weAreClient, peerBacklog), [&](std::exception_ptr e) {
      finished = true;
      if (e) std::rethrow_exception(e);
    });
    // If the scenario has not ended after 50 s, run_for returns and the test fails.
    io.run_for(50s);
    return finished;
  }
};

TEST(Interop, OurClientWithGoServer) {
  const int peerBacklog = 128;
  // The peer prints "listening <port>" as its first line.
  PeerProcess peer({YAMUX_PEER, "-mode", "server", "-backlog", std::to_string(peerBacklog)});
  std::string line = peer.ReadLine();
  ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
  Harness h;
  tcp::socket sock(h.io);
  // 10 is the length of "listening ".
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(std::stoi(line.substr(10)))));
  h.sess = Session::Client(MakeTcpTransport(std::move(sock))).value();
  EXPECT_TRUE(h.RunScenario(true, peerBacklog));
  EXPECT_EQ(peer.Wait(5s), 0) << "the Go peer reported failures";
}

TEST(Interop, GoClientWithOurServer) {
  Harness h;
  // Port 0 lets the system pick a free port, which is then passed to the peer.
  tcp::acceptor acceptor(h.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  PeerProcess peer({YAMUX_PEER, "-mode", "client", "-addr", "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                    "-backlog", "512"});
  // accept blocks until the peer connects.
  tcp::socket sock = acceptor.accept();
  h.sess = Session::Server(MakeTcpTransport(std::move(sock))).value();
  EXPECT_TRUE(h.RunScenario(false, 512));
  EXPECT_EQ(peer.Wait(5s), 0) << "the Go peer reported failures";
}

}  // namespace
}  // namespace zentu::yamux::interop
