// A multiplexer session: many independent byte streams over one connection, wire-compatible
// with the public yamux framing (12-byte header, SYN/ACK/FIN/RST, per-stream windows, ping,
// go-away). The tunnel engine runs the client role over its TLS connection; tests and the
// development server run the server role.
//
// Threading: a session, its streams and every call on them belong to the session's
// executor (get_executor(), the transport's executor; with a thread pool make it a strand).
// Awaitables must be awaited by coroutines running on that executor.
//
// Lifetime: Client()/Server() start the session's own tasks (one reader, one writer, one
// timer task, the keep-alive). The session ends on Close(), on a transport error, on a
// protocol error of the peer, on a failed keep-alive, or when the last handle is dropped.
// Then every pending operation completes: Open/Accept/Ping fail, stream reads deliver what
// was received and then fail, WaitClosed() returns.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/result.h"
#include "yamux/config.h"
#include "yamux/errors.h"
#include "yamux/stream.h"
#include "yamux/transport.h"

namespace zentu::yamux {

class Session {
 public:
  // Starts a session over a connected transport. The client's own streams get odd ids,
  // the server's even ones. Fails only on invalid settings (VerifyConfig).
  static Result<std::shared_ptr<Session>> Client(std::unique_ptr<Transport> transport,
                                                 const Config& config = Config());
  static Result<std::shared_ptr<Session>> Server(std::unique_ptr<Transport> transport,
                                                 const Config& config = Config());

  // Dropping the last handle closes the session.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  boost::asio::any_io_executor get_executor() const;

  // Opens a stream (sends SYN) and returns it at once; data may be written right away.
  // Waits while AcceptBacklog of our opens are not acknowledged yet. Fails with
  // "session shutdown", "remote end is not accepting connections" (after the peer's
  // go-away) or "streams exhausted".
  boost::asio::awaitable<Result<std::shared_ptr<Stream>>> Open();

  // The next stream the peer opened (acknowledges it). Fails once the session has ended,
  // with the reason it ended.
  boost::asio::awaitable<Result<std::shared_ptr<Stream>>> Accept();

  // Round-trip time of one ping. Fails with "i/o deadline reached" when no answer comes
  // within ConnectionWriteTimeout, or "session shutdown".
  boost::asio::awaitable<Result<std::chrono::nanoseconds>> Ping();

  // Tells the peer that we accept no more streams; streams it opens from now on are reset.
  // Existing streams go on.
  Status GoAway();

  // Closes the connection and ends every stream. Idempotent.
  void Close();

  bool IsClosed() const;
  // Why the session ended ("session shutdown" after Close()); empty while it runs.
  std::optional<Error> CloseReason() const;

  // Completes (with the reason's error code) once the session has ended; at once if it has.
  template <class WaitToken = boost::asio::default_completion_token_t<boost::asio::any_io_executor>>
  auto async_wait_closed(WaitToken&& token = boost::asio::default_completion_token_t<boost::asio::any_io_executor>()) {
    return boost::asio::async_initiate<WaitToken, void(boost::system::error_code)>(
        [](auto handler, Session* self) {
          self->InitWaitClosed(boost::asio::any_completion_handler<void(boost::system::error_code)>(std::move(handler)));
        },
        token, this);
  }
  boost::asio::awaitable<void> WaitClosed();

  // Streams open or waiting to be accepted.
  std::size_t NumStreams() const;
  // Entries in the queues of stream deadlines (open and close timeouts), ended streams included.
  std::size_t NumDeadlines() const;
  // Streams the peer opened that were reset at once: the backlog was full, MaxStreams were
  // open, or we had sent a go-away.
  uint64_t NumRefused() const;

 private:
  explicit Session(std::shared_ptr<detail::SessionCore> core);
  void InitWaitClosed(boost::asio::any_completion_handler<void(boost::system::error_code)> handler);

  std::shared_ptr<detail::SessionCore> core_;
};

}  // namespace zentu::yamux
