// One multiplexed stream: a byte stream in each direction with half-close, inside a Session.
// It models Asio's AsyncReadStream and AsyncWriteStream, so Beast's HTTP reader and writer
// and the generic copy code run on it. Created only by Session::Open and Session::Accept.
//
// Use a stream only from its session's executor (get_executor()). At most one read and one
// write may be outstanding at a time, as with a socket.
//
// Reads: data in order; after the peer's FIN, boost::asio::error::eof. A reset stream fails
// with Errc::stream_reset; after the session ends, the buffered data is still delivered,
// then Errc::session_shutdown (eof if the peer had finished). Writes: never beyond the
// peer's window, so a write waits while the peer does not read; a write completes once
// its frame is handed to the connection (the caller's buffer is used in place).
// Reads and writes support per-operation cancellation (terminal, partial and total); a
// write whose frame is already being sent finishes instead.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zentu::yamux {

namespace detail {
class SessionCore;
class StreamCore;

// The first few non-empty buffers of a caller's buffer sequence (a *_some operation may
// transfer less than the whole sequence).
template <class Buffer>
struct BufferList {
  static constexpr std::size_t kMax = 8;
  Buffer bufs[kMax];
  std::size_t count = 0;
  std::size_t total = 0;

  template <class Sequence>
  static BufferList From(const Sequence& seq) {
    BufferList out;
    auto end = boost::asio::buffer_sequence_end(seq);
    for (auto it = boost::asio::buffer_sequence_begin(seq); it != end && out.count < kMax; ++it) {
      Buffer b(*it);
      if (b.size() == 0) continue;
      out.bufs[out.count++] = b;
      out.total += b.size();
    }
    return out;
  }
};

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
}  // namespace detail

class Stream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // Dropping the stream closes it (Close()).
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  executor_type get_executor() const noexcept;
  uint32_t StreamID() const;

  template <class MutableBufferSequence,
            class ReadToken = boost::asio::default_completion_token_t<executor_type>>
  auto async_read_some(const MutableBufferSequence& buffers,
                       ReadToken&& token = boost::asio::default_completion_token_t<executor_type>()) {
    return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Stream* self, detail::BufferList<boost::asio::mutable_buffer> bufs) {
          self->InitRead(bufs, detail::IoHandler(std::move(handler)));
        },
        token, this, detail::BufferList<boost::asio::mutable_buffer>::From(buffers));
  }

  // Completes, with n always 0, once a read would not wait: bytes have arrived, or the
  // stream ended or failed (with the error a read would report). It takes no buffer, so a
  // stream idle between messages holds none while it waits.
  template <class WaitToken = boost::asio::default_completion_token_t<executor_type>>
  auto async_wait_read(WaitToken&& token = boost::asio::default_completion_token_t<executor_type>()) {
    return boost::asio::async_initiate<WaitToken, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Stream* self) { self->InitRead({}, detail::IoHandler(std::move(handler)), true); }, token,
        this);
  }

  template <class ConstBufferSequence,
            class WriteToken = boost::asio::default_completion_token_t<executor_type>>
  auto async_write_some(const ConstBufferSequence& buffers,
                        WriteToken&& token = boost::asio::default_completion_token_t<executor_type>()) {
    return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
        [](auto handler, Stream* self, detail::BufferList<boost::asio::const_buffer> bufs) {
          self->InitWrite(bufs, detail::IoHandler(std::move(handler)));
        },
        token, this, detail::BufferList<boost::asio::const_buffer>::From(buffers));
  }

  // Half-close: sends FIN after the data already written; reading goes on. A later write
  // fails with Errc::stream_closed. Idempotent.
  void CloseWrite();
  // CloseWrite, and stop reading: buffered and later data is dropped, a pending read
  // completes with operation_aborted. A stream the peer does not finish within the close
  // timeout is reset. Idempotent.
  void Close();
  // Abort both directions at once (RST). Pending operations fail with Errc::stream_reset.
  void Reset();

  // Bytes received and not read yet (never more than the receive window).
  std::size_t Available() const;

 private:
  friend class detail::SessionCore;
  Stream(std::shared_ptr<detail::SessionCore> session, std::shared_ptr<detail::StreamCore> core);

  void InitRead(const detail::BufferList<boost::asio::mutable_buffer>& bufs, detail::IoHandler handler,
                bool waitOnly = false);
  void InitWrite(const detail::BufferList<boost::asio::const_buffer>& bufs, detail::IoHandler handler);

  std::shared_ptr<detail::SessionCore> session_;
  std::shared_ptr<detail::StreamCore> core_;
};

}  // namespace zentu::yamux
