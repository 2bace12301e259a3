// The session's clocks: one timer task for every deadline (unanswered opens, streams the
// peer does not finish after our close, writes stuck in the queue or on the connection),
// and the keep-alive task.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "yamux/session_core.h"

namespace zentu::yamux::detail {

namespace asio = boost::asio;

namespace {
// Below this many entries a deadline queue is never swept.
constexpr std::size_t kMinDeadlineSweep = 64;
}  // namespace

void SessionCore::AddDeadline(std::deque<Deadline>& q, std::chrono::nanoseconds after,
                              const std::shared_ptr<StreamCore>& s) {
  if (closed_ || after <= std::chrono::nanoseconds::zero()) return;
  // A stream that ends in time leaves its entry behind until the entry falls due, and the
  // weak pointer in it holds on to the stream's memory. Under a steady run of short streams
  // that would pile up for the whole timeout (minutes), so once the entries clearly outnumber
  // the live streams, those of ended streams are dropped. A sweep leaves at most one entry
  // per live stream, so the next one is as many additions away: constant cost per entry.
  if (q.size() >= 2 * streams_.size() + kMinDeadlineSweep) {
    std::erase_if(q, [](const Deadline& d) {
      auto s = d.s.lock();
      return !s || s->removed;
    });
  }
  auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(after);
  q.push_back(Deadline{at, s});
  // Deadlines of one queue come in order; only a new earliest one moves the timer.
  if (at < timer_.expiry()) timer_.expires_at(at);
}

asio::awaitable<void> SessionCore::TimerLoop() {
  auto self = shared_from_this();
  // Stuck writes are looked for at least this often.
  auto period = std::max<Clock::duration>(
      std::chrono::duration_cast<Clock::duration>(cfg_.ConnectionWriteTimeout / 4), std::chrono::milliseconds(1));
  while (!closed_) {
    auto now = Clock::now();
    CheckDeadlines(now);
    if (closed_) break;
    auto next = now + period;
    if (!openDeadlines_.empty()) next = std::min(next, openDeadlines_.front().at);
    if (!closeDeadlines_.empty()) next = std::min(next, closeDeadlines_.front().at);
    timer_.expires_at(next);
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void SessionCore::CheckDeadlines(Clock::time_point now) {
  while (!openDeadlines_.empty() && openDeadlines_.front().at <= now) {
    auto s = openDeadlines_.front().s.lock();
    openDeadlines_.pop_front();
    if (s && s->awaitingAck && !s->removed) {
      Shutdown(MakeError(Errc::timeout));
      return;
    }
  }
  while (!closeDeadlines_.empty() && closeDeadlines_.front().at <= now) {
    auto s = closeDeadlines_.front().s.lock();
    closeDeadlines_.pop_front();
    if (s && !s->removed && !s->remoteFin()) s->Reset();
  }
  if (writing_ && now - writeStarted_ >= cfg_.ConnectionWriteTimeout) {
    Shutdown(MakeError(Errc::connection_write_timeout));
    return;
  }
  for (auto& e : dataQ_) {
    if (now - e.queuedAt < cfg_.ConnectionWriteTimeout) break;
    if (e.seq != 0) e.s->ExpireWrite(e.seq);
  }
}

asio::awaitable<void> SessionCore::KeepAliveLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    keepAliveTimer_.expires_after(cfg_.KeepAliveInterval);
    co_await keepAliveTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (closed_) break;
    auto rtt = co_await Ping();
    if (!rtt.ok() && !closed_) Shutdown(MakeError(Errc::keepalive_timeout));
  }
}

}  // namespace zentu::yamux::detail
