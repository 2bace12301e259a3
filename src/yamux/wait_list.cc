/*
 * A list of waiting completion handlers, kept in a State that the list shares with each waiter's
 * cancellation callback. Add appends a handler and, if its slot is connected, installs a callback
 * that looks the waiter up by id through a weak pointer. NotifyOne completes the oldest waiter and
 * NotifyAll drains them in order. Complete is the one way out of the list, for notify and cancel
 * alike: it erases the waiter and hands the handler to PostCompletion on the list's executor.
 */
#include "yamux/wait_list.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "yamux/completion.h"

namespace zentu::yamux::detail {

namespace asio = boost::asio;

WaitList::WaitList(asio::any_io_executor ex) : st_(std::make_shared<State>()) { st_->ex = std::move(ex); }

void WaitList::Add(Handler handler) {
  // The callback finds its waiter by id rather than by iterator, so a cancel that comes after the
  // waiter was notified matches nothing and does nothing.
  uint64_t id = st_->nextId++;
  auto slot = handler.get_cancellation_slot();
  st_->waiters.push_back(Waiter{id, std::move(handler)});
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<State>(st_), id](asio::cancellation_type) {
      auto st = weak.lock();
      if (!st) return;
      for (auto it = st->waiters.begin(); it != st->waiters.end(); ++it) {
        if (it->id == id) {
          Complete(*st, it, asio::error::operation_aborted, true);
          return;
        }
      }
    });
  }
}

asio::awaitable<boost::system::error_code> WaitList::Wait() {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this](auto handler) { Add(Handler(std::move(handler))); }, token);
  co_return ec;
}

void WaitList::Complete(State& st, std::list<Waiter>::iterator it, boost::system::error_code ec, bool fromSlot) {
  Handler h = std::move(it->handler);
  st.waiters.erase(it);
  // A cancellation handler must not destroy itself; the awaitable clears its slot on resume.
  if (!fromSlot) {
    auto slot = h.get_cancellation_slot();
    if (slot.is_connected()) slot.clear();
  }
  PostCompletion(st.ex, std::move(h), ec);
}

void WaitList::NotifyOne(boost::system::error_code ec) {
  if (!st_->waiters.empty()) Complete(*st_, st_->waiters.begin(), ec, false);
}

// Each Complete erases the front waiter, so the loop ends once every waiter has been handed its
// error code.
void WaitList::NotifyAll(boost::system::error_code ec) {
  while (!st_->waiters.empty()) Complete(*st_, st_->waiters.begin(), ec, false);
}

bool WaitList::empty() const { return st_->waiters.empty(); }

}  // namespace zentu::yamux::detail
