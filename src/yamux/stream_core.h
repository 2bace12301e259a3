// The state of one stream inside a session: its windows, its receive buffer, its pending
// read and write, and the half-close and reset flags. The session's reader feeds it, the
// session's writer drains its writes, and the Stream handle drives it for the user.
// Everything runs on the session's executor; no locks.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>

#include "yamux/config.h"
#include "yamux/errors.h"
#include "yamux/recv_buffer.h"
#include "yamux/stream.h"

namespace zentu::yamux::detail {

class SessionCore;

// Payload bytes of one data frame at most.
inline constexpr uint32_t kMaxFramePayload = 64 * 1024;
// Payload bytes one write puts on the connection in one turn (as several frames), so that
// streams take turns while a bulk write still costs the writer one wake-up, not four.
inline constexpr uint32_t kMaxWritePayload = 4 * kMaxFramePayload;
// A receiver credits its peer once this fraction (1/n) of the window has been consumed.
inline constexpr uint32_t kWindowUpdateParts = 8;

class StreamCore : public std::enable_shared_from_this<StreamCore> {
 public:
  StreamCore(SessionCore* session, uint32_t id, uint32_t recvWindow);
  StreamCore(const StreamCore&) = delete;
  StreamCore& operator=(const StreamCore&) = delete;

  const uint32_t id;

  // ---- The user's side (through Stream).
  // With waitOnly, bufs is empty and the read completes with 0 bytes once data is there.
  void StartRead(const BufferList<boost::asio::mutable_buffer>& bufs, IoHandler handler, bool waitOnly = false);
  void StartWrite(const BufferList<boost::asio::const_buffer>& bufs, IoHandler handler);
  void CloseWrite();
  void Close();
  void Reset();
  std::size_t Available() const { return recv_.size(); }

  // ---- The reader's side.
  // A waiting read that got data but still has room stays open, so that the frames behind
  // it fill it too: one completion (and one write by the reader's task) per buffer, not
  // per frame. The session completes it before it reads the connection again (and so
  // before it waits for the peer): ReleaseHeldRead.
  //
  // A data frame of `length` bytes was announced; fails when it exceeds the window.
  boost::system::error_code BeginData(uint32_t length);
  // Part of the announced frame's payload. True when it completed a waiting read.
  bool Deliver(const uint8_t* p, std::size_t n);
  // The free part of the waiting reader's buffer, for the transport to fill with up to
  // `max` payload bytes directly (no copy through the session's buffer); empty when no read
  // waits. Until EndDirectRead the read cannot complete: a cancel, close or reset is held
  // back.
  boost::asio::mutable_buffer BeginDirectRead(std::size_t max);
  bool EndDirectRead(std::size_t n);  // true when the read completed with data
  // Completes a read that holds data; the session calls it before it reads the connection.
  bool ReleaseHeldRead();
  boost::system::error_code OnWindowUpdate(uint32_t delta);
  boost::system::error_code OnRemoteFin();
  void OnRemoteReset();
  void OnSessionClosed();

  // ---- The writer's side.
  // Claims the queued write with this sequence number for the batch being built; false
  // when it was cancelled or failed meanwhile.
  bool ClaimWrite(uint64_t seq, uint32_t& length, const BufferList<boost::asio::const_buffer>*& bufs);
  void OnWriteDone(uint64_t seq, boost::system::error_code ec);
  // A queued write whose frame waited longer than the connection write timeout.
  void ExpireWrite(uint64_t seq);
  // The window increment to send now (0: nothing to send); clears the queued mark.
  uint32_t TakeWindowDelta();
  bool reset() const { return reset_; }

  // ---- The session's bookkeeping.
  bool awaitingAck = false;  // we opened it and no ACK came yet
  bool inBacklog = false;    // the peer opened it and it is not accepted yet
  bool removed = false;      // no longer in the session's map
  bool remoteFin() const { return remoteFin_; }

 private:
  enum class WriteState { Idle, WaitingWindow, Queued, InFlight };

  void TryQueueWrite();
  void MaybeSendWindowUpdate();
  void CompleteRead(boost::system::error_code ec, bool fromSlot = false);
  // Completes the read once its buffer is full, else keeps it open for more; true when it
  // completed.
  bool CompleteOrHoldRead();
  void CompleteWrite(boost::system::error_code ec, std::size_t n, bool fromSlot = false);
  void FailWrite(boost::system::error_code ec, bool fromSlot = false);
  void FailAll(boost::system::error_code ec);
  void CancelRead(uint64_t seq);
  void CancelWrite(uint64_t seq);
  void PostNow(IoHandler handler, boost::system::error_code ec, std::size_t n);

  SessionCore* session_;  // valid while anything can reach this stream

  bool localFin_ = false;   // FIN queued
  bool remoteFin_ = false;  // FIN received
  bool reset_ = false;      // RST sent or received
  bool readClosed_ = false; // Close(): incoming data is dropped
  bool sessionClosed_ = false;
  bool windowUpdateQueued_ = false;

  uint32_t sendWindow_ = kInitialStreamWindow;
  uint32_t recvWindow_;
  uint32_t pendingFrame_ = 0;  // announced payload bytes not delivered yet
  RecvBuffer recv_;

  IoHandler readHandler_;
  BufferList<boost::asio::mutable_buffer> readBufs_;
  uint64_t readSeq_ = 0;
  std::size_t readFilled_ = 0;             // bytes of readBufs_ filled by this read so far
  bool readHeld_ = false;                  // on the session's list of reads to complete
  bool readInFlight_ = false;              // the transport is filling readBufs_
  boost::system::error_code heldReadEnd_;  // how the read ends if no data comes
  std::shared_ptr<StreamCore> readKeep_;

  IoHandler writeHandler_;
  BufferList<boost::asio::const_buffer> writeBufs_;
  uint64_t writeSeq_ = 0;
  uint32_t writeLen_ = 0;
  WriteState writeState_ = WriteState::Idle;
  std::shared_ptr<StreamCore> writeKeep_;
};

}  // namespace zentu::yamux::detail
