// Tasks waiting for a session event (a stream to accept, an open slot, the writer's next
// frame, the end of the session). Each waiter can be cancelled on its own through its
// handler's cancellation slot.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <list>
#include <memory>

namespace zentu::yamux::detail {

class WaitList {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  explicit WaitList(boost::asio::any_io_executor ex);
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Completes with no error when notified, operation_aborted when cancelled.
  void Add(Handler handler);
  boost::asio::awaitable<boost::system::error_code> Wait();

  void NotifyOne(boost::system::error_code ec = {});
  void NotifyAll(boost::system::error_code ec = {});
  bool empty() const;

 private:
  struct Waiter {
    uint64_t id;
    Handler handler;
  };
  // Shared with the cancellation handlers, which may run after the list is gone.
  struct State {
    boost::asio::any_io_executor ex;
    std::list<Waiter> waiters;
    uint64_t nextId = 0;
  };
  static void Complete(State& st, std::list<Waiter>::iterator it, boost::system::error_code ec, bool fromSlot);

  std::shared_ptr<State> st_;
};

}  // namespace zentu::yamux::detail
