// Time limits on the slow starts of a pass's data streams: the header line that opens each
// stream, and each request head once its first byte has come. A stream still waiting when its
// time is up is reset, which ends the read waiting on it and frees the stream at once. One
// timer serves every stream of a limit and moves only when it falls due, so arming costs a
// clock read and a list link, never a timer operation per stream. Used by the forwarder.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>

#include "base/time_text.h"
#include "yamux/stream.h"

namespace zentu::client {

class StreamDeadlines {
  struct State;

 public:
  StreamDeadlines(const boost::asio::any_io_executor& ex, Nanos limit);
  ~StreamDeadlines();
  StreamDeadlines(const StreamDeadlines&) = delete;
  StreamDeadlines& operator=(const StreamDeadlines&) = delete;

  // The stream is reset unless this is disarmed (or destroyed) within the limit. It must not
  // outlive its StreamDeadlines nor its stream.
  class Entry {
   public:
    Entry(StreamDeadlines& deadlines, yamux::Stream& stream);
    ~Entry() { Disarm(); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    void Disarm();

   private:
    friend struct StreamDeadlines::State;
    State* state_;
    yamux::Stream& stream_;
    std::chrono::steady_clock::time_point at_;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    bool linked_ = false;
  };

  // No stream is reset from now on; the timer is let go.
  void Stop();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zentu::client
