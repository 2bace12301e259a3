// The forwarder of one session pass: serves every data stream that the server opens. It
// reads the stream's header line, finds the tunnel, and carries the traffic to the
// tunnel's local address, as raw bytes (TCP and TLS-passthrough tunnels) or as an HTTP/1.1
// request loop; each finished request or connection is recorded in the hub and logged.
//
// The run loop builds one per pass, calls Spawn for each accepted stream, and calls Stop
// when the session is over: every forwarding task ends then, its local connections
// closed, so a stalled local service never holds up reconnection or shutdown.
// Use a forwarder only from its session's executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/config/config.h"
#include "client/config/options.h"
#include "client/core/hub.h"
#include "client/forward/local_transport.h"
#include "client/forward/stream_deadlines.h"
#include "logx/logger.h"
#include "yamux/stream.h"

namespace zentu::client {

// A request target longer than this is recorded cut (the request itself goes whole).
inline constexpr size_t kMaxRecordedPath = 2048;

// Time limits on a data stream's slow starts; a stream over one is reset. Tests shorten them.
struct StreamLimits {
  // The server writes the header line as it opens the stream: a stream without one after
  // this long will never start.
  Nanos HeaderLine = std::chrono::seconds(10);
  // From the first byte of a request head to its end. A keep-alive stream with no request
  // begun may stay idle as long as the visitor keeps it; a head trickled in is cut off.
  Nanos RequestHead = std::chrono::seconds(30);
};

class Forwarder : public std::enable_shared_from_this<Forwarder> {
 public:
  // byID: the tunnels registered in this pass, keyed by the server's tunnel_id. Takes
  // from `o` the hub, the logger, the request-logging switch and the keys to mask.
  static std::shared_ptr<Forwarder> New(const Options& o, std::map<std::string, TunnelSpec> byID,
                                        const boost::asio::any_io_executor& ex, TransportSettings transport = {},
                                        StreamLimits limits = {});

  // Serves one data stream to its end; the stream is closed on every exit.
  boost::asio::awaitable<void> handle(std::shared_ptr<yamux::Stream> stream);

  // Runs handle(stream) in a task of its own that Stop can end. After Stop the stream is
  // closed at once.
  void Spawn(std::shared_ptr<yamux::Stream> stream);

  // Ends every task started by Spawn (their pending I/O is cancelled, their local
  // connections closed), closes the idle local connections, and waits until the tasks are gone.
  boost::asio::awaitable<void> Stop();

  // Tasks started by Spawn and not ended yet.
  size_t Tasks() const { return tasks_.size(); }

  // AddRequest on the hub, then the "request" log line when request logging is on.
  void record(const Request& r);

  struct Private;  // construction only through New
  Forwarder(Private, const Options& o, std::map<std::string, TunnelSpec> byID, const boost::asio::any_io_executor& ex,
            TransportSettings transport, StreamLimits limits);

 private:
  struct Task {
    boost::asio::cancellation_signal cancel;
  };

  boost::asio::awaitable<void> handleTCP(yamux::Stream& stream, IoBuf& inbuf, const std::string& remoteIP,
                                         const TunnelSpec& t);
  boost::asio::awaitable<void> handleHTTP(yamux::Stream& stream, IoBuf& inbuf, const std::string& remoteIP,
                                          const TunnelSpec& t);

  boost::asio::any_io_executor ex_;
  std::shared_ptr<Hub> hub_;
  logx::Logger log_;
  bool logRequests_;
  std::vector<std::string> maskKeys_;
  std::shared_ptr<CaptureSink> capture_;
  std::map<std::string, TunnelSpec> byID_;
  std::shared_ptr<LocalTransport> tr_;
  TransportSettings settings_;
  StreamDeadlines headerDue_;
  StreamDeadlines requestHeadDue_;

  std::list<Task> tasks_;
  boost::asio::steady_timer allDone_;  // Stop waits on it; the last task to end cancels it
  std::shared_ptr<void> logHold_;      // gathers the request lines of this turn of the event loop
  bool logHoldEnds_ = false;           // a handler that drops logHold_ is queued
  bool stopped_ = false;
};

}  // namespace zentu::client
