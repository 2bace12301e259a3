#include "client/forward/local_transport.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>

namespace zentu::client {
namespace {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

// Exchanges count as ending often when one ended within this many ReturnWaits. Under a
// thousand visitors one turn of the event loop takes tens of milliseconds: a shorter memory
// would forget the returns of the last turn and dial.
constexpr int kBusyWaits = 10;

// Dials to one address that a waiting request may add to those under way. When this loop
// or the service stalls for longer than ReturnWait, every waiting request (hundreds under a
// thousand visitors) would otherwise dial at once, only for most of the new connections to
// be closed a moment later for want of room among the idle ones.
constexpr size_t kWaitingDials = 4;

// An idle connection should have nothing to read: an end of stream means the service
// closed it, stray bytes mean it cannot carry a new exchange.
bool stillOpen(asio::ip::tcp::socket& s) {
  char c;
  ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void closeQuietly(LocalConn& c) {
  boost::system::error_code ec;
  c.sock.close(ec);
}

}  // namespace

LocalTransport::LocalTransport(const asio::any_io_executor& ex, TransportSettings settings)
    : settings_(std::move(settings)), sweeper_(ex) {}

std::shared_ptr<LocalTransport> newLocalTransport(const asio::any_io_executor& ex, TransportSettings settings) {
  return std::make_shared<LocalTransport>(ex, std::move(settings));
}

asio::awaitable<Result<std::unique_ptr<LocalConn>>> LocalTransport::Get(const std::string& addr, bool fresh) {
  if (!fresh) {
    if (auto conn = takeIdle(addr)) co_return lend(addr, std::move(conn));
    // Under load, answers come back in bursts while new requests arrive: a request that
    // dialed at once would open a connection while another is closed for want of room
    // among the idle ones, a connect and a close for the service on almost every request.
    if (worthWaiting(addr)) {
      if (auto conn = co_await waitForReturn(addr)) co_return lend(addr, std::move(conn));
    }
  }
  co_return co_await dial(addr);
}

asio::awaitable<Result<std::unique_ptr<LocalConn>>> LocalTransport::dial(const std::string& addr) {
  // Counted while under way, however it ends; its end lets the longest-waiting request
  // dial in turn if nothing came back meanwhile.
  struct Dialing {
    Lending& lending;
    explicit Dialing(Lending& l) : lending(l) { ++lending.dialing; }
    ~Dialing() {
      --lending.dialing;
      if (lending.waiting.empty()) return;
      Waiter* next = lending.waiting.front();
      next->nudged = true;
      next->wake.cancel();
    }
  } dialing(lending_[addr]);  // map nodes stay put: the reference outlives the dial
  auto sock = co_await dialLocal("tcp", addr, settings_.Resolvers);
  if (!sock) co_return sock.error();
  co_return lend(addr, std::make_unique<LocalConn>(std::move(*sock)));
}

std::unique_ptr<LocalConn> LocalTransport::takeIdle(const std::string& addr) {
  auto it = idle_.find(addr);
  auto now = Steady::now();
  while (it != idle_.end() && !it->second.empty()) {
    Idle entry = std::move(it->second.back());
    it->second.pop_back();
    if (it->second.empty()) idle_.erase(it), it = idle_.end();
    if (now - entry.since < settings_.IdleTimeout && stillOpen(entry.conn->sock)) {
      entry.conn->reused = true;
      return std::move(entry.conn);
    }
    closeQuietly(*entry.conn);
  }
  return nullptr;
}

std::unique_ptr<LocalConn> LocalTransport::lend(const std::string& addr, std::unique_ptr<LocalConn> conn) {
  conn->out = lending_[addr].out;
  ++*conn->out;
  return conn;
}

// Only while connections are out and one came back lately: otherwise (the first request,
// or exchanges that hold their connections, such as long polls) nothing is likely to return.
bool LocalTransport::worthWaiting(const std::string& addr) const {
  if (closed_ || settings_.ReturnWait <= Nanos::zero()) return false;
  auto it = lending_.find(addr);
  if (it == lending_.end() || *it->second.out == 0) return false;
  return Steady::now() - it->second.lastReturn < kBusyWaits * settings_.ReturnWait;
}

// Waits while connections keep coming back: a Put meanwhile hands its connection over.
// Only a whole ReturnWait in which none came back (to this request or to the ones queued
// ahead of it) ends the wait empty-handed. With a thousand visitors a turn of the event
// loop can outlast ReturnWait; a request that dialed then would open a connection only for
// it to be closed a moment later for want of room among the idle ones.
asio::awaitable<std::unique_ptr<LocalConn>> LocalTransport::waitForReturn(const std::string& addr) {
  Waiter w(co_await asio::this_coro::executor);
  auto& lending = lending_[addr];  // map nodes stay put: the reference outlives the wait
  auto& queue = lending.waiting;
  queue.push_back(&w);
  // Leaves the queue however the wait ends, the coroutine's destruction included. Under load
  // the queue holds hundreds: a waiter that was given a connection is out of it already, and
  // one whose wait ran out is near the front.
  struct Leave {
    std::deque<Waiter*>& queue;
    Waiter* w;
    ~Leave() {
      if (!w->queued) return;
      if (auto it = std::find(queue.begin(), queue.end(), w); it != queue.end()) queue.erase(it);
    }
  } leave{queue, &w};
  auto since = Steady::now();
  auto due = since + settings_.ReturnWait;
  for (;;) {
    w.nudged = false;
    w.wake.expires_at(due);
    auto [ec] = co_await w.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (w.given || closed_) break;
    if (ec && !w.nudged) break;  // the request itself was cancelled
    auto now = Steady::now();
    if (lending.lastReturn >= since) {  // still coming back: wait on
      since = now;
      due = now + settings_.ReturnWait;
      continue;
    }
    if (now < due) continue;  // woken by a dial's end before its own wait ran out
    // None came back for a whole ReturnWait: dial, unless enough dials are under way while
    // exchanges still end often; the end of one of them wakes this request again.
    if (lending.dialing < kWaitingDials || !worthWaiting(addr)) break;
    due = now + settings_.ReturnWait;
  }
  co_return std::move(w.given);
}

void LocalTransport::Put(const std::string& addr, std::unique_ptr<LocalConn> conn) {
  conn->giveBack();
  if (closed_ || !conn->buf.empty()) {
    closeQuietly(*conn);
    return;
  }
  conn->buf.shrink(true);  // an idle connection holds no buffer
  auto now = Steady::now();
  auto& lending = lending_[addr];
  lending.lastReturn = now;
  if (!lending.waiting.empty()) {
    Waiter* w = lending.waiting.front();
    lending.waiting.pop_front();
    w->queued = false;
    conn->reused = true;
    w->given = std::move(conn);
    w->wake.cancel();
    return;
  }
  auto& list = idle_[addr];
  list.push_back(Idle{std::move(conn), now});
  if (list.size() > settings_.MaxIdlePerAddr) {
    closeQuietly(*list.front().conn);
    list.pop_front();
  }
  if (!sweepArmed_) armSweep(now + settings_.IdleTimeout);
}

void LocalTransport::Close() {
  closed_ = true;
  for (auto& [addr, list] : idle_)
    for (auto& entry : list) closeQuietly(*entry.conn);
  idle_.clear();
  sweeper_.cancel();
}

size_t LocalTransport::IdleCount(const std::string& addr) const {
  auto it = idle_.find(addr);
  return it == idle_.end() ? 0 : it->second.size();
}

void LocalTransport::armSweep(Steady::time_point at) {
  sweepArmed_ = true;
  sweeper_.expires_at(at);
  sweeper_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    self->sweepArmed_ = false;
    if (!ec) self->sweep();
  });
}

// Closes the connections idle for IdleTimeout and waits for the next one to expire.
void LocalTransport::sweep() {
  auto now = Steady::now();
  std::optional<Steady::time_point> next;
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    while (!list.empty() && now - list.front().since >= settings_.IdleTimeout) {
      closeQuietly(*list.front().conn);
      list.pop_front();
    }
    if (list.empty()) {
      it = idle_.erase(it);
      continue;
    }
    auto expiry = list.front().since + settings_.IdleTimeout;
    if (!next || expiry < *next) next = expiry;
    ++it;
  }
  if (next && !closed_) armSweep(*next);
}

}  // namespace zentu::client
