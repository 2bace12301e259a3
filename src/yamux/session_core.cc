/*
 * SessionCore holds a session's state on its executor: the transport, the stream table, the accept
 * backlog, the writer's control and data queues, the deadline queues and the wait lists. Start
 * launches the reader, writer and timer coroutines, plus the keep-alive coroutine when it is
 * enabled. Open, Accept and Ping work with them through these queues and wait lists. Shutdown is
 * the single end point: it records the reason once, wakes every waiter, detaches all streams,
 * empties the queues and arms a timer that closes the transport.
 */
#include "yamux/session_core.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "yamux/completion.h"

namespace zentu::yamux::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// Bytes the reader asks the transport for at once.
constexpr std::size_t kReadBufferSize = 64 * 1024;
}  // namespace

// Client cores start at id 1 and server cores at 2; Open adds 2 each time, so the two sides never
// choose the same id.
SessionCore::SessionCore(std::unique_ptr<Transport> transport, const Config& config, bool client)
    : transport_(std::move(transport)),
      ex_(transport_->get_executor()),
      cfg_(config),
      client_(client),
      nextId_(client ? 1 : 2),
      acceptWaiters_(ex_),
      openWaiters_(ex_),
      closedWaiters_(ex_),
      rbuf_(kReadBufferSize),
      drainWaiters_(ex_),
      writerWake_(ex_),
      timer_(ex_),
      keepAliveTimer_(ex_),
      closeTimer_(ex_) {}

SessionCore::~SessionCore() = default;

void SessionCore::Start() {
  auto self = shared_from_this();
  // A task that ends by an exception (out of memory) must not leave the session half alive.
  auto onEnd = [self](std::exception_ptr e) {
    // Only an exception ends the session; a normal end passes a null pointer and changes nothing.
    if (e) self->Shutdown(MakeError(Errc::internal_error));
  };
  // The session owns the transport, so the hook never outlives what it points to.
  waitHooked_ = transport_->SetBeforeSocketRead([this] { ReleaseHeldReads(); });
  asio::co_spawn(ex_, ReadLoop(), onEnd);
  asio::co_spawn(ex_, WriteLoop(), onEnd);
  asio::co_spawn(ex_, TimerLoop(), onEnd);
  if (cfg_.EnableKeepAlive) asio::co_spawn(ex_, KeepAliveLoop(), onEnd);
}

std::shared_ptr<Stream> SessionCore::MakeHandle(std::shared_ptr<StreamCore> s) {
  return std::shared_ptr<Stream>(new Stream(shared_from_this(), std::move(s)));
}

asio::awaitable<Result<std::shared_ptr<Stream>>> SessionCore::Open() {
  auto self = shared_from_this();
  // The conditions are checked again after every wake-up, since Shutdown wakes all waiters. A wait
  // error ends Open only while the session runs; after a close, the loop goes round and reports
  // session_shutdown.
  for (;;) {
    if (closed_) co_return MakeError(Errc::session_shutdown);
    if (remoteGoAway_) co_return MakeError(Errc::remote_go_away);
    if (inflightOpens_ < cfg_.AcceptBacklog) break;
    // As many opens unanswered as the peer's backlog likely holds: wait for an ACK.
    if (error_code ec = co_await openWaiters_.Wait(); ec && !closed_) co_return MakeError(ec);
  }
  // This stops ids before they wrap: a client may still use 4294967293, but the next id,
  // 4294967295, is refused.
  if (nextId_ >= UINT32_MAX - 1) co_return MakeError(Errc::streams_exhausted);
  uint32_t id = nextId_;
  nextId_ += 2;

  // The SYN is sent as a window update carrying the increase over the initial window; with the
  // default of 262144 the increment is 0, and VerifyConfig rules out underflow.
  uint32_t extra = cfg_.MaxStreamWindowSize - kInitialStreamWindow;
  auto s = std::make_shared<StreamCore>(this, id, cfg_.MaxStreamWindowSize);
  s->awaitingAck = true;
  ++inflightOpens_;
  streams_.emplace(id, s);
  QueueControl(Header{kProtoVersion, kTypeWindowUpdate, kFlagSYN, id, extra});
  AddDeadline(openDeadlines_, cfg_.StreamOpenTimeout, s);
  // The handle is returned before the peer's ACK, so writes can start at once.
  co_return MakeHandle(std::move(s));
}

asio::awaitable<Result<std::shared_ptr<Stream>>> SessionCore::Accept() {
  auto self = shared_from_this();
  for (;;) {
    if (!backlog_.empty()) {
      auto s = std::move(backlog_.front());
      backlog_.pop_front();
      // Cleared so that a later RemoveStream skips searching the backlog.
      s->inBacklog = false;
      uint32_t extra = cfg_.MaxStreamWindowSize - kInitialStreamWindow;
      // The stream's receive window counts this increment from the start.
      QueueControl(Header{kProtoVersion, kTypeWindowUpdate, kFlagACK, s->id, extra});
      co_return MakeHandle(std::move(s));
    }
    // Pending streams are handed out before the close reason, but Shutdown empties the backlog, so
    // after a close this path returns the reason.
    if (closed_) co_return *closeReason_;
    if (error_code ec = co_await acceptWaiters_.Wait(); ec && !closed_) co_return MakeError(ec);
  }
}

asio::awaitable<Result<std::chrono::nanoseconds>> SessionCore::Ping() {
  auto self = shared_from_this();
  if (closed_) co_return MakeError(Errc::session_shutdown);
  uint32_t id = nextPingId_++;
  // The timer both limits the wait and wakes it up; however it ends, wait.answered is checked
  // first, so an answer wins over a cancel or an expiry.
  asio::steady_timer timer(ex_, cfg_.ConnectionWriteTimeout);
  PingWait wait;
  wait.timer = &timer;
  // wait and timer live in this coroutine frame; the entry is erased right after the wait, so
  // pings_ never points into a finished frame.
  pings_[id] = &wait;
  auto start = Clock::now();
  QueueControl(Header{kProtoVersion, kTypePing, kFlagSYN, 0, id});
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  pings_.erase(id);
  if (wait.answered) co_return std::chrono::duration_cast<std::chrono::nanoseconds>(wait.answeredAt - start);
  if (closed_) co_return MakeError(Errc::session_shutdown);
  if (ec) co_return MakeError(ec);  // the caller cancelled
  co_return MakeError(Errc::timeout);
}

Status SessionCore::GoAway() {
  if (closed_) return MakeError(Errc::session_shutdown);
  // The flag stays set for the rest of the session; the go-away frame goes out through the writer
  // like any control frame.
  localGoAway_ = true;
  QueueControl(Header{kProtoVersion, kTypeGoAway, 0, 0, kGoAwayNormal});
  return {};
}

void SessionCore::AddClosedWaiter(WaitList::Handler handler) {
  // A waiter that arrives after the close gets the stored code through PostCompletion, so it never
  // runs inside this call.
  if (closed_) {
    PostCompletion(ex_, std::move(handler), closeCode_);
    return;
  }
  closedWaiters_.Add(std::move(handler));
}

asio::awaitable<void> SessionCore::WaitClosed() {
  auto self = shared_from_this();
  // When the session is already closed, the wait is skipped; the code from the wait is not used.
  if (!closed_) co_await closedWaiters_.Wait();
}

void SessionCore::Shutdown(Error reason, std::optional<uint32_t> goAwayCode) {
  // Later calls return at once, so the first reason is the one kept.
  if (closed_) return;
  auto self = shared_from_this();
  closed_ = true;
  closeCode_ = asSystem(reason);
  // An Error that carries no system code still gives waiters a non-zero code.
  if (!closeCode_) closeCode_ = Errc::session_shutdown;
  closeReason_ = std::move(reason);

  // The writer sends what it has already taken (a partly filled record, the go-away), then
  // closes the connection; one that takes nothing more is closed by the timer.
  if (goAwayCode) finalFrame_ = Header{kProtoVersion, kTypeGoAway, 0, 0, *goAwayCode};
  // The writer gets at most one second, less when ConnectionWriteTimeout is shorter; with the 15 s
  // default, the transport is closed after 1 s unless the timer is cancelled.
  closeTimer_.expires_after(std::min<std::chrono::nanoseconds>(cfg_.ConnectionWriteTimeout, std::chrono::seconds(1)));
  closeTimer_.async_wait([self](error_code ec) {
    if (!ec) self->transport_->Close();
  });

  // Cancelling the timers and waking every list lets each loop and caller see closed_ and return.
  timer_.cancel();
  keepAliveTimer_.cancel();
  for (auto& [id, wait] : pings_) wait->timer->cancel();
  acceptWaiters_.NotifyAll();
  openWaiters_.NotifyAll();
  drainWaiters_.NotifyAll();
  writerWake_.NotifyAll();
  closedWaiters_.NotifyAll(closeCode_);

  // removed is set and streams_ is emptied before OnSessionClosed runs, so any RemoveStream it
  // triggers returns early.
  auto streams = std::move(streams_);
  streams_.clear();
  backlog_.clear();
  for (auto& [id, s] : streams) {
    s->removed = true;
    s->OnSessionClosed();
  }
  // closed_ is already set, so the queue functions add nothing after these clears.
  controlQ_.clear();
  dataQ_.clear();
  openDeadlines_.clear();
  closeDeadlines_.clear();
}

// ---- Used by the streams.

void SessionCore::QueueControl(const Header& h) {
  // Frames queued after the close are dropped.
  if (closed_) return;
  controlQ_.push_back(ControlEntry{h, nullptr});
  WakeWriter();
}

void SessionCore::QueueWindowUpdate(std::shared_ptr<StreamCore> s) {
  if (closed_) return;
  Header h;
  h.type = kTypeWindowUpdate;
  h.streamId = s->id;
  // The header's length stays 0; the entry holds the stream, which keeps it alive until the writer
  // takes the entry.
  controlQ_.push_back(ControlEntry{h, std::move(s)});
  WakeWriter();
}

void SessionCore::QueueData(std::shared_ptr<StreamCore> s, uint64_t seq) {
  if (closed_) return;
  // Each entry records the time it was queued; seq 0 is the value QueueFin uses.
  dataQ_.push_back(DataEntry{std::move(s), seq, Clock::now()});
  WakeWriter();
}

// The FIN rides in the data queue, so it never overtakes the stream's last data frame.
void SessionCore::QueueFin(std::shared_ptr<StreamCore> s) { QueueData(std::move(s), 0); }

void SessionCore::RemoveStream(StreamCore& s) {
  if (s.removed) return;
  s.removed = true;
  // An open that is still unacknowledged frees its slot and wakes one waiting Open, just as an ACK
  // would.
  if (s.awaitingAck) {
    s.awaitingAck = false;
    --inflightOpens_;
    openWaiters_.NotifyOne();
  }
  if (s.inBacklog) {
    s.inBacklog = false;
    auto it = std::find_if(backlog_.begin(), backlog_.end(), [&](const auto& p) { return p.get() == &s; });
    if (it != backlog_.end()) backlog_.erase(it);
  }
  auto it = streams_.find(s.id);
  // The entry is erased only if the table holds this very stream, so a different stream under the
  // same id stays.
  if (it != streams_.end() && it->second.get() == &s) streams_.erase(it);
}

void SessionCore::OnAck(StreamCore& s) {
  // A repeated ACK, or an ACK after removal, changes nothing, so inflightOpens_ drops only once
  // for each open.
  if (!s.awaitingAck) return;
  s.awaitingAck = false;
  --inflightOpens_;
  openWaiters_.NotifyOne();
}

void SessionCore::AddCloseDeadline(const std::shared_ptr<StreamCore>& s) {
  AddDeadline(closeDeadlines_, cfg_.StreamCloseTimeout, s);
}

}  // namespace zentu::yamux::detail
