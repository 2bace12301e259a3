/*
 * A thin handle over one stream: each call forwards to the shared StreamCore, and the session core
 * supplies the executor. Holding both by shared_ptr keeps them alive while the handle exists.
 */
#include "yamux/stream.h"

#include "yamux/session_core.h"
#include "yamux/stream_core.h"

namespace zentu::yamux {

Stream::Stream(std::shared_ptr<detail::SessionCore> session, std::shared_ptr<detail::StreamCore> core)
    : session_(std::move(session)), core_(std::move(core)) {}

// Close returns at once on a reset stream and repeats harmlessly, so dropping a handle after Close
// or Reset does nothing more.
Stream::~Stream() { core_->Close(); }

Stream::executor_type Stream::get_executor() const noexcept { return session_->executor(); }

uint32_t Stream::StreamID() const { return core_->id; }

void Stream::InitRead(const detail::BufferList<boost::asio::mutable_buffer>& bufs, detail::IoHandler handler,
                      bool waitOnly) {
  core_->StartRead(bufs, std::move(handler), waitOnly);
}

void Stream::InitWrite(const detail::BufferList<boost::asio::const_buffer>& bufs, detail::IoHandler handler) {
  core_->StartWrite(bufs, std::move(handler));
}

void Stream::CloseWrite() { core_->CloseWrite(); }

void Stream::Close() { core_->Close(); }

void Stream::Reset() { core_->Reset(); }

std::size_t Stream::Available() const { return core_->Available(); }

}  // namespace zentu::yamux
