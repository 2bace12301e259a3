// One live connection to a tunnel server: dialSession turns a resolved remote into a
// multiplexed, authenticated session (TCP, TLS, multiplexer, control stream, hello) and starts
// the control reader. The run loop owns the result: it registers tunnels on `ctl`, takes
// replies from `replies`, watches kicks and closed tunnels, and closes `sess` when done.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time_text.h"
#include "client/config/options.h"
#include "proto/messages.h"
#include "yamux/config.h"
#include "yamux/session.h"

namespace zentu::client {

namespace asio = boost::asio;

// Time limits of the set-up. Tests shorten them; the defaults are the product's.
struct SessionLimits {
  Nanos Connect = std::chrono::seconds(10);     // TCP connect, name resolution included
  Nanos Handshake = std::chrono::seconds(10);   // TLS handshake
  Nanos HelloReply = std::chrono::seconds(10);  // first line from the server
  yamux::Config Mux;                            // multiplexer settings
};

// Replies waiting for the registration step. A server that sends more than were asked for
// would fill it: the surplus is dropped and the reader goes on.
inline constexpr size_t kReplyQueue = 4;

class session {
 public:
  using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, proto::TunnelReply)>;
  // Nothing is ever sent on a signal channel but the wake-ups of closedCh; kickedCh is raised
  // by closing it, which completes every present and future receive.
  using SignalChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit session(const asio::any_io_executor& ex);
  ~session();

  std::shared_ptr<yamux::Session> sess;  // closing it ends everything below
  std::shared_ptr<yamux::Stream> ctl;    // control stream; only the run task writes to it
  ReplyChannel replies;                  // tunnel replies, capacity kReplyQueue
  proto::HelloReply hello;               // the accepted hello reply
  SignalChannel kickedCh;                // raised once when kicked
  SignalChannel closedCh;                // capacity 1: wakes the closed-tunnel watcher

  // The first call stores the reason and raises kickedCh; later calls do nothing.
  void setKick(const std::string& reason);
  bool kicked() const;
  std::string kickMsg() const;
  // Completes when kicked (true) or when the wait is cancelled (false, unless kicked).
  asio::awaitable<bool> waitKicked();

  // Appends a notice and wakes the watcher; a pending wake-up carries later notices too.
  void addClosed(proto::TunnelClosed notice);
  // Takes every pending notice, leaving none.
  std::vector<proto::TunnelClosed> takeClosed();

 private:
  mutable std::mutex kickMu_;  // the kick once-flag and its message
  bool kicked_ = false;
  std::string kickMsg_;
  std::mutex closedMu_;
  std::vector<proto::TunnelClosed> closed_;
};

// Establishes a session for the options' remote (Remote.Server, trust, Token, Version),
// reporting milestones to options.Telemetry and logging "handshake.ok". Temporary failures
// are plain errors; a TLS failure of any kind and a refused hello (other than "server_full"
// and "rate_limited") are FatalErrors. On failure nothing is left open.
asio::awaitable<Result<std::shared_ptr<session>>> dialSession(const Options& o, SessionLimits limits = {});

}  // namespace zentu::client
