// The byte connection under a multiplexer session: a small interface so one session works
// over TLS (production) and over plain TCP (tests, interop). Only the session calls it:
// one reader and one writer at a time, always from the session's executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <span>

namespace zentu::yamux {

struct IoResult {
  boost::system::error_code ec;
  std::size_t n = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // The executor (an io_context executor or a strand) that the session runs on.
  virtual boost::asio::any_io_executor get_executor() = 0;

  // Reads at least one byte into buf, or fails (end of stream is boost::asio::error::eof).
  virtual boost::asio::awaitable<IoResult> ReadSome(boost::asio::mutable_buffer buf) = 0;

  // Asks the transport to call hook whenever a ReadSome is about to read its socket (and
  // so perhaps wait for the peer), not when it returns bytes it already holds. False when
  // it cannot tell: then the caller must take every read as a possible wait.
  virtual bool SetBeforeSocketRead(std::function<void()> hook);

  // Takes at least one byte from the front of bufs (a gather write), or fails. A transport
  // may keep a few taken bytes back (copied) to fill its next record; Flush sends them.
  virtual boost::asio::awaitable<IoResult> WriteSome(std::span<const boost::asio::const_buffer> bufs) = 0;

  // Sends whatever WriteSome kept back. The writer calls it before it waits for more
  // frames. The default has nothing to send.
  virtual boost::asio::awaitable<boost::system::error_code> Flush();

  // Closes the connection at once; pending reads and writes complete with an error.
  // Safe to call more than once.
  virtual void Close() = 0;
};

}  // namespace zentu::yamux
