#include "yamux/stream_core.h"

#include <algorithm>
#include <utility>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>

#include "yamux/completion.h"
#include "yamux/session_core.h"

namespace zentu::yamux::detail {

namespace asio = boost::asio;
using boost::system::error_code;

StreamCore::StreamCore(SessionCore* session, uint32_t id, uint32_t recvWindow)
    : id(id), session_(session), recvWindow_(recvWindow) {}

void StreamCore::PostNow(IoHandler handler, error_code ec, std::size_t n) {
  PostCompletion(session_->executor(), std::move(handler), ec, n);
}

// ---- Reads.

void StreamCore::StartRead(const BufferList<asio::mutable_buffer>& bufs, IoHandler handler, bool waitOnly) {
  if (readHandler_) return PostNow(std::move(handler), asio::error::already_started, 0);
  if (reset_) return PostNow(std::move(handler), Errc::stream_reset, 0);
  if (readClosed_) return PostNow(std::move(handler), Errc::stream_closed, 0);
  if (bufs.total == 0 && !waitOnly) return PostNow(std::move(handler), {}, 0);
  // A waiting-only read has no buffer: whatever arrives stays in recv_ and completes it.
  if (recv_.size() > 0) {
    std::size_t n = recv_.ReadInto(bufs, session_->pool());
    MaybeSendWindowUpdate();
    return PostNow(std::move(handler), {}, n);
  }
  if (remoteFin_) return PostNow(std::move(handler), asio::error::eof, 0);
  if (sessionClosed_) return PostNow(std::move(handler), Errc::session_shutdown, 0);

  readHandler_.swap(handler);
  readBufs_ = bufs;
  readKeep_ = shared_from_this();
  uint64_t seq = ++readSeq_;
  auto slot = readHandler_.get_cancellation_slot();
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), seq](asio::cancellation_type) {
      if (auto self = weak.lock()) self->CancelRead(seq);
    });
  }
}

void StreamCore::CancelRead(uint64_t seq) {
  if (readHandler_ && readSeq_ == seq) CompleteRead(asio::error::operation_aborted, true);
}

// Bytes already in the reader's buffer are its result, whatever ended the read, unless the
// stream was reset or closed (then they are dropped, as buffered data is); the end shows
// at the next read.
void StreamCore::CompleteRead(error_code ec, bool fromSlot) {
  if (readInFlight_) {
    if (!heldReadEnd_) heldReadEnd_ = ec;
    return;
  }
  std::size_t n = std::exchange(readFilled_, 0);
  if (n > 0 && !reset_ && !readClosed_) {
    ec = {};
  } else if (ec) {
    n = 0;
  }
  IoHandler h = std::move(readHandler_);
  readHandler_ = nullptr;
  if (!fromSlot) {
    auto slot = h.get_cancellation_slot();
    if (slot.is_connected()) slot.clear();
  }
  auto keep = std::move(readKeep_);  // released last: it may hold the last reference
  PostNow(std::move(h), ec, n);
}

error_code StreamCore::BeginData(uint32_t length) {
  if (remoteFin_) return Errc::data_after_fin;
  if (length > recvWindow_) return Errc::recv_window_exceeded;
  recvWindow_ -= length;
  pendingFrame_ = length;
  return {};
}

bool StreamCore::Deliver(const uint8_t* p, std::size_t n) {
  pendingFrame_ -= uint32_t(n);
  if (reset_) return false;
  bool completed = false;
  if (!readClosed_) {
    if (readHandler_) {
      std::size_t c = CopyInto(readBufs_, readFilled_, p, n);
      p += c;
      n -= c;
      readFilled_ += c;
      completed = CompleteOrHoldRead();
    }
    if (n > 0) recv_.Append(p, n, session_->pool());
  }
  MaybeSendWindowUpdate();
  return completed;
}

bool StreamCore::CompleteOrHoldRead() {
  if (readFilled_ == readBufs_.total) {
    CompleteRead({});
    return true;
  }
  if (!readHeld_) {
    readHeld_ = true;
    session_->HoldRead(shared_from_this());
  }
  return false;
}

bool StreamCore::ReleaseHeldRead() {
  readHeld_ = false;
  if (!readHandler_ || readFilled_ == 0 || readInFlight_) return false;
  CompleteRead({});
  return true;
}

asio::mutable_buffer StreamCore::BeginDirectRead(std::size_t max) {
  if (!readHandler_ || readInFlight_ || reset_ || readClosed_ || readFilled_ == readBufs_.total) return {};
  readInFlight_ = true;
  heldReadEnd_ = {};
  // The free part of the buffer that holds the first unfilled byte.
  std::size_t skip = readFilled_;
  std::size_t i = 0;
  while (skip >= readBufs_.bufs[i].size()) skip -= readBufs_.bufs[i++].size();
  asio::mutable_buffer b = readBufs_.bufs[i] + skip;
  return asio::mutable_buffer(b.data(), std::min(b.size(), max));
}

bool StreamCore::EndDirectRead(std::size_t n) {
  readInFlight_ = false;
  pendingFrame_ -= uint32_t(n);
  readFilled_ += n;
  error_code held = std::exchange(heldReadEnd_, {});
  // Bytes that arrived are delivered even when a cancel came meanwhile; a reset or a
  // close drops them.
  bool completed = false;
  if (held) {
    completed = readFilled_ > 0 && !reset_ && !readClosed_;
    CompleteRead(held);
  } else if (n > 0 && !reset_ && !readClosed_) {
    completed = CompleteOrHoldRead();
  }
  MaybeSendWindowUpdate();
  return completed;
}

// Credit the peer again once an eighth of the window has been consumed (read or dropped).
// The window is small (256 KiB) for the speed of a loopback or a LAN: a sender credited only
// at half of it runs dry and waits a round trip for every 128 KiB, which halved a single
// stream's rate against plain TLS. Updates are 12 bytes; eight per window cost next to nothing.
void StreamCore::MaybeSendWindowUpdate() {
  if (windowUpdateQueued_ || remoteFin_ || reset_ || sessionClosed_) return;
  uint64_t max = session_->config().MaxStreamWindowSize;
  uint64_t held = uint64_t(recv_.size()) + recvWindow_ + pendingFrame_;
  if (held >= max || max - held < max / kWindowUpdateParts) return;
  windowUpdateQueued_ = true;
  session_->QueueWindowUpdate(shared_from_this());
}

uint32_t StreamCore::TakeWindowDelta() {
  windowUpdateQueued_ = false;
  if (remoteFin_ || reset_) return 0;
  uint64_t max = session_->config().MaxStreamWindowSize;
  uint64_t held = uint64_t(recv_.size()) + recvWindow_ + pendingFrame_;
  if (held >= max) return 0;
  uint32_t delta = uint32_t(max - held);
  recvWindow_ += delta;
  return delta;
}

// ---- Writes.

void StreamCore::StartWrite(const BufferList<asio::const_buffer>& bufs, IoHandler handler) {
  if (writeHandler_) return PostNow(std::move(handler), asio::error::already_started, 0);
  if (reset_) return PostNow(std::move(handler), Errc::stream_reset, 0);
  if (localFin_) return PostNow(std::move(handler), Errc::stream_closed, 0);
  if (sessionClosed_) return PostNow(std::move(handler), Errc::session_shutdown, 0);
  if (bufs.total == 0) return PostNow(std::move(handler), {}, 0);

  writeHandler_.swap(handler);
  writeBufs_ = bufs;
  writeKeep_ = shared_from_this();
  uint64_t seq = ++writeSeq_;
  auto slot = writeHandler_.get_cancellation_slot();
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), seq](asio::cancellation_type) {
      if (auto self = weak.lock()) self->CancelWrite(seq);
    });
  }
  TryQueueWrite();
}

void StreamCore::TryQueueWrite() {
  if (sendWindow_ == 0) {
    writeState_ = WriteState::WaitingWindow;
    return;
  }
  // As much as the window allows in one turn; the writer cuts it into frames.
  writeLen_ = uint32_t(std::min<std::size_t>({writeBufs_.total, sendWindow_, kMaxWritePayload}));
  sendWindow_ -= writeLen_;
  writeState_ = WriteState::Queued;
  session_->QueueData(shared_from_this(), writeSeq_);
}

error_code StreamCore::OnWindowUpdate(uint32_t delta) {
  if (uint64_t(sendWindow_) + delta > UINT32_MAX) return Errc::send_window_overflow;
  sendWindow_ += delta;
  if (writeState_ == WriteState::WaitingWindow && sendWindow_ > 0) TryQueueWrite();
  return {};
}

bool StreamCore::ClaimWrite(uint64_t seq, uint32_t& length, const BufferList<asio::const_buffer>*& bufs) {
  if (writeState_ != WriteState::Queued || writeSeq_ != seq) return false;
  writeState_ = WriteState::InFlight;
  length = writeLen_;
  bufs = &writeBufs_;
  return true;
}

void StreamCore::OnWriteDone(uint64_t seq, error_code ec) {
  if (writeState_ != WriteState::InFlight || writeSeq_ != seq) return;
  writeState_ = WriteState::Idle;
  CompleteWrite(ec, ec ? 0 : writeLen_);
}

void StreamCore::ExpireWrite(uint64_t seq) {
  if (writeState_ == WriteState::Queued && writeSeq_ == seq) FailWrite(Errc::connection_write_timeout);
}

void StreamCore::CancelWrite(uint64_t seq) {
  // A frame already handed to the connection cannot be taken back; that write finishes.
  if (writeSeq_ != seq) return;
  if (writeState_ == WriteState::WaitingWindow || writeState_ == WriteState::Queued) {
    FailWrite(asio::error::operation_aborted, true);
  }
}

// Fails a write that has not reached the connection; its window is given back.
void StreamCore::FailWrite(error_code ec, bool fromSlot) {
  if (writeState_ == WriteState::Queued) sendWindow_ += writeLen_;
  if (writeState_ != WriteState::WaitingWindow && writeState_ != WriteState::Queued) return;
  writeState_ = WriteState::Idle;
  CompleteWrite(ec, 0, fromSlot);
}

void StreamCore::CompleteWrite(error_code ec, std::size_t n, bool fromSlot) {
  IoHandler h = std::move(writeHandler_);
  writeHandler_ = nullptr;
  if (!fromSlot) {
    auto slot = h.get_cancellation_slot();
    if (slot.is_connected()) slot.clear();
  }
  auto keep = std::move(writeKeep_);
  PostNow(std::move(h), ec, n);
}

// ---- Closing.

void StreamCore::CloseWrite() {
  if (localFin_ || reset_) return;
  localFin_ = true;
  if (writeState_ == WriteState::WaitingWindow) FailWrite(Errc::stream_closed);
  if (sessionClosed_) return;
  auto self = shared_from_this();
  session_->QueueFin(self);
  if (remoteFin_) {
    session_->RemoveStream(*this);
  } else {
    session_->AddCloseDeadline(self);
  }
}

void StreamCore::Close() {
  if (reset_) return;
  auto self = shared_from_this();
  CloseWrite();
  if (readClosed_) return;
  readClosed_ = true;
  recv_.Clear(session_->pool());
  if (readHandler_) CompleteRead(asio::error::operation_aborted);
  MaybeSendWindowUpdate();
}

void StreamCore::Reset() {
  if (reset_) return;
  auto self = shared_from_this();
  if (!sessionClosed_ && !removed) {
    Header h;
    h.type = kTypeWindowUpdate;
    h.flags = kFlagRST;
    h.streamId = id;
    session_->QueueControl(h);
  }
  reset_ = true;
  FailAll(Errc::stream_reset);
  session_->RemoveStream(*this);
}

void StreamCore::OnRemoteReset() {
  if (reset_) return;
  auto self = shared_from_this();
  reset_ = true;
  FailAll(Errc::stream_reset);
  session_->RemoveStream(*this);
}

error_code StreamCore::OnRemoteFin() {
  if (remoteFin_) return Errc::unexpected_flag;
  remoteFin_ = true;
  if (readHandler_) CompleteRead(asio::error::eof);
  if (localFin_) session_->RemoveStream(*this);
  return {};
}

void StreamCore::OnSessionClosed() {
  sessionClosed_ = true;
  if (readHandler_) CompleteRead(remoteFin_ ? error_code(asio::error::eof) : error_code(Errc::session_shutdown));
  FailWrite(Errc::session_shutdown);
}

void StreamCore::FailAll(error_code ec) {
  recv_.Clear(session_->pool());
  if (readHandler_) CompleteRead(ec);
  FailWrite(ec);
}

}  // namespace zentu::yamux::detail
