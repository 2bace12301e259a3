#include "client/forward/stream_deadlines.h"

#include <boost/asio/steady_timer.hpp>

namespace zentu::client {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

// Entries are linked in the order they were armed; with one limit for all, that is also the
// order in which they fall due, so only the head is ever looked at.
struct StreamDeadlines::State : std::enable_shared_from_this<State> {
  State(const asio::any_io_executor& ex, Nanos limit)
      : timer(ex), limit(std::chrono::duration_cast<Steady::duration>(limit)) {}

  asio::steady_timer timer;
  Steady::duration limit;
  Entry* head = nullptr;
  Entry* tail = nullptr;
  bool waiting = false;  // the timer runs, due no later than the head
  bool stopped = false;

  void Link(Entry& e) {
    e.at_ = Steady::now() + limit;
    e.prev_ = tail;
    e.next_ = nullptr;
    (tail ? tail->next_ : head) = &e;
    tail = &e;
    e.linked_ = true;
    if (!waiting) Wait(e.at_);
  }

  void Unlink(Entry& e) {
    (e.prev_ ? e.prev_->next_ : head) = e.next_;
    (e.next_ ? e.next_->prev_ : tail) = e.prev_;
    e.prev_ = e.next_ = nullptr;
    e.linked_ = false;
  }

  void Wait(Steady::time_point at) {
    if (stopped) return;
    waiting = true;
    timer.expires_at(at);
    timer.async_wait([weak = weak_from_this()](boost::system::error_code) {
      if (auto self = weak.lock()) self->Sweep();
    });
  }

  void Sweep() {
    waiting = false;
    if (stopped) return;
    auto now = Steady::now();
    while (head && head->at_ <= now) {
      Entry& e = *head;
      Unlink(e);
      e.stream_.Reset();  // completes the waiting read later, never from here
    }
    if (head) Wait(head->at_);
  }
};

StreamDeadlines::StreamDeadlines(const asio::any_io_executor& ex, Nanos limit)
    : state_(std::make_shared<State>(ex, limit)) {}

StreamDeadlines::~StreamDeadlines() { Stop(); }

void StreamDeadlines::Stop() {
  state_->stopped = true;
  state_->timer.cancel();
}

StreamDeadlines::Entry::Entry(StreamDeadlines& deadlines, yamux::Stream& stream)
    : state_(deadlines.state_.get()), stream_(stream) {
  state_->Link(*this);
}

void StreamDeadlines::Entry::Disarm() {
  if (linked_) state_->Unlink(*this);
}

}  // namespace zentu::client
