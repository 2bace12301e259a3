/*
 * Serves each data stream the server opens in a task that Stop can end. Spawn adds a Task to
 * tasks_ and runs handle under that Task's cancellation signal; a later handler removes the Task
 * and wakes allDone_ when none remain. Stop marks the forwarder stopped, cancels every task,
 * closes the local transport and waits for tasks_ to empty. handle reads the stream header, finds
 * the tunnel and passes the stream to the TCP or HTTP path; record feeds the hub and the request
 * log.
 */
#include "client/forward/forward.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>

#include "client/forward/dial_local.h"
#include "client/forward/io_buf.h"
#include "client/forward/pipe.h"
#include "proto/line_reader.h"

namespace zentu::client {

namespace asio = boost::asio;

// The tag is complete only in this file, so only New can build a Forwarder, always inside the
// shared_ptr that shared_from_this needs.
struct Forwarder::Private {};

// tr_ is declared before settings_, so newLocalTransport reads transport before settings_ moves
// from it; swapping those members would hand it a moved-from value.
Forwarder::Forwarder(Private, const Options& o, std::map<std::string, TunnelSpec> byID, const asio::any_io_executor& ex,
                     TransportSettings transport, StreamLimits limits)
    : ex_(ex),
      hub_(o.Hub),
      log_(o.Log),
      logRequests_(o.LogRequests),
      maskKeys_(o.MaskKeys),
      capture_(o.Capture),
      byID_(std::move(byID)),
      tr_(newLocalTransport(ex, transport)),
      settings_(std::move(transport)),
      headerDue_(ex, limits.HeaderLine),
      requestHeadDue_(ex, limits.RequestHead),
      allDone_(ex) {}

std::shared_ptr<Forwarder> Forwarder::New(const Options& o, std::map<std::string, TunnelSpec> byID,
                                          const asio::any_io_executor& ex, TransportSettings transport,
                                          StreamLimits limits) {
  return std::make_shared<Forwarder>(Private{}, o, std::move(byID), ex, std::move(transport), limits);
}

asio::awaitable<void> Forwarder::handle(std::shared_ptr<yamux::Stream> stream) {
  struct CloseOnExit {
    yamux::Stream& s;
    ~CloseOnExit() { s.Close(); }
  } closeStream{*stream};

  // The header line, then the bytes that came behind it: the forwarded connection's first.
  StreamDeadlines::Entry headerDue(headerDue_, *stream);
  auto header = co_await proto::ReadStreamHeader(*stream);
  headerDue.Disarm();
  // A stream with no readable header or with an unknown tunnel ID is closed without being counted
  // or recorded.
  if (!header) co_return;
  auto it = byID_.find(header->Header.TunnelID);
  if (it == byID_.end()) co_return;
  const TunnelSpec& t = it->second;

  hub_->ConnOpen();
  if (capture_) capture_->ConnOpen(t.Name);
  // Pairs with ConnOpen so the open-connection counts drop however handle ends.
  struct CloseConn {
    Hub& hub;
    CaptureSink* capture;
    const std::string& tunnel;
    ~CloseConn() {
      hub.ConnClose();
      if (capture) capture->ConnClose(tunnel);
    }
  } countConn{*hub_, capture_.get(), t.Name};

  IoBuf inbuf;
  // Bytes that came behind the header line go into inbuf, so the TCP or HTTP path reads them
  // first.
  if (!header->Rest.empty()) {
    auto room = inbuf.prepare(header->Rest.size());
    if (room.size() < header->Rest.size()) co_return;  // cannot happen: the header reader holds less
    std::memcpy(room.data(), header->Rest.data(), header->Rest.size());
    inbuf.commit(header->Rest.size());
  }
  if (t.Proto == "tcp" || t.TLSPassthrough) {
    co_await handleTCP(*stream, inbuf, header->Header.RemoteIP, t);
  } else {
    co_await handleHTTP(*stream, inbuf, header->Header.RemoteIP, t);
  }
}

void Forwarder::Spawn(std::shared_ptr<yamux::Stream> stream) {
  if (stopped_) {
    stream->Close();
    return;
  }
  // A std::list iterator stays valid while other tasks are added and erased.
  auto it = tasks_.emplace(tasks_.end());
  // The handler keeps the forwarder alive until the task ends.
  auto done = [self = shared_from_this(), it](std::exception_ptr) {
    // Erased later: the task's cancellation slot is still in use while this runs.
    asio::post(self->ex_, [self, it] {
      self->tasks_.erase(it);
      if (self->tasks_.empty()) self->allDone_.cancel();
    });
  };
  asio::co_spawn(ex_, handle(std::move(stream)), asio::bind_cancellation_slot(it->cancel.slot(), std::move(done)));
}

asio::awaitable<void> Forwarder::Stop() {
  // Set first, so a Spawn during or after Stop closes its stream instead of adding a task.
  stopped_ = true;
  headerDue_.Stop();
  requestHeadDue_.Stop();
  for (auto& task : tasks_) task.cancel.emit(asio::cancellation_type::terminal);
  tr_->Close();
  while (!tasks_.empty()) {
    // The timer is set never to expire: only the last task's cancel ends the wait, and the loop
    // checks tasks_ again after each wake.
    allDone_.expires_at(asio::steady_timer::time_point::max());
    co_await allDone_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void Forwarder::record(const Request& r) {
  hub_->AddRequest(r);
  if (!logRequests_) return;
  // Under load many exchanges end in one turn of the event loop: their lines go to the log
  // file in one write, once the turn's handlers have run.
  if (!logHoldEnds_) {
    // The first record of a turn takes a logger hold and posts its release, so 50 requests ending
    // in one turn go out as one write.
    logHoldEnds_ = true;
    logHold_ = log_.Hold();
    asio::post(ex_, [self = shared_from_this()] {
      self->logHoldEnds_ = false;
      self->logHold_.reset();
    });
  }
  // Truncated to whole milliseconds: 1.9 ms logs as 1.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.Dur).count();
  log_.Info("request", {{"id", r.ID},
                        {"tunnel", r.Tunnel},
                        {"proto", r.Proto},
                        {"method", r.Method},
                        {"path", r.Path},
                        {"status", r.Status},
                        {"dur_ms", ms},
                        {"bytes", r.Bytes},
                        {"from", r.From},
                        {"err", r.Err}});
}

asio::awaitable<void> Forwarder::handleTCP(yamux::Stream& stream, IoBuf& inbuf, const std::string& remoteIP,
                                           const TunnelSpec& t) {
  Request r;
  r.Time = Clock::now();
  auto started = std::chrono::steady_clock::now();
  r.Proto = "tcp";
  r.Tunnel = t.Name;
  r.Path = t.Addr;
  r.From = remoteIP;

  auto local = co_await dialLocal("tcp", t.Addr, settings_.Resolvers);
  if (!local) {
    // CONN marks a local dial that failed; a piped connection is recorded as TCP.
    r.Method = "CONN";
    r.Err = "local: " + shortErr(local.error());
    record(r);
    co_return;
  }
  IoBuf localBuf;
  auto [intoLocal, intoStream] = co_await pipeConns(BufConn<asio::ip::tcp::socket>{*local, localBuf},
                                                    BufConn<yamux::Stream>{stream, inbuf});
  r.Method = "TCP";
  r.Dur = std::chrono::steady_clock::now() - started;
  // intoStream counts bytes sent to the visitor, and intoLocal counts bytes sent to the local
  // service.
  r.Bytes = intoStream;
  r.In = intoLocal;
  record(r);
}

}  // namespace zentu::client
