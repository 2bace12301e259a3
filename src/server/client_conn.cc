// The control-stream writer of one client.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "state.h"

namespace zentu::server {

namespace {
// A client that leaves this much unread on its control stream is dropped.
constexpr size_t kMaxQueuedBytes = 1 << 20;
}  // namespace

void Client::Send(std::string line, bool closeAfter) {
  if (Conn->Mux->IsClosed()) return;
  queued_ += line.size();
  if (queued_ > kMaxQueuedBytes) {
    Drop();
    return;
  }
  queue_.emplace_back(std::move(line), closeAfter);
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(Conn->Mux->get_executor(), [self = shared_from_this()] { return self->drain(); }, asio::detached);
}

asio::awaitable<void> Client::drain() {
  while (!queue_.empty()) {
    auto [line, closeAfter] = std::move(queue_.front());
    queue_.pop_front();
    queued_ -= line.size();
    Status st = co_await Conn->Send(line);
    if (!st || closeAfter) {
      Drop();
      break;
    }
  }
  queue_.clear();
  queued_ = 0;
  writing_ = false;
}

void Client::Drop() { Conn->Mux->Close(); }

}  // namespace zentu::server
