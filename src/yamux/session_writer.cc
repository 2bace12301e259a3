// The session's writer: the only task that writes to the transport. Control frames
// (window updates, pings, resets, go-aways) go first, then data frames and FINs in the
// order they were queued. Whatever is queued when the writer wakes goes out as one gather
// write, headers and payloads side by side; payloads are written from the callers' buffers.
#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "yamux/session_core.h"

namespace zentu::yamux::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// Limits of one gather write.
constexpr std::size_t kMaxBatchFrames = 512;
constexpr std::size_t kMaxBatchBuffers = 64;
constexpr std::size_t kMaxBatchBytes = 256 * 1024;
}  // namespace

void SessionCore::WakeWriter() {
  if (writerIdle_) writerWake_.NotifyOne();
}

asio::awaitable<void> SessionCore::WriteLoop() {
  auto self = shared_from_this();
  // A write's frames may pass kMaxBatchFrames by the few of its last write.
  hdrs_.reserve((kMaxBatchFrames + kMaxWritePayload / kMaxFramePayload) * kHeaderSize);
  iov_.reserve(kMaxBatchBuffers + BufferList<asio::const_buffer>::kMax + 1);
  bool yielded = true;
  bool writeFailed = false;
  while (!closed_) {
    if (controlQ_.empty() && dataQ_.empty()) {
      // Before going idle after data, let the tasks whose writes just completed queue
      // their next frames (they may join a partly filled record); then send what is kept
      // back. Control frames alone (window updates, pings) go out at once.
      if (!yielded) {
        co_await asio::post(ex_, asio::use_awaitable);
        yielded = true;
        continue;
      }
      if (error_code ec = co_await Flush()) {
        if (!closed_) Shutdown(MakeError(ec));
        writeFailed = true;
        break;
      }
      if (!controlQ_.empty() || !dataQ_.empty() || closed_) continue;
      writerIdle_ = true;
      co_await writerWake_.Wait();
      writerIdle_ = false;
      continue;
    }
    AssembleBatch();
    yielded = batch_.empty();
    if (iov_.empty()) continue;
    error_code ec = co_await WriteAll(iov_);
    for (auto& item : batch_) item.s->OnWriteDone(item.seq, ec);
    batch_.clear();
    if (ec) {
      if (!closed_) Shutdown(MakeError(ec));
      writeFailed = true;
      break;
    }
  }
  if (!writeFailed) co_await WriteFinalFrame();
  transport_->Close();
  closeTimer_.cancel();
}

// Sends the go-away, if any, and whatever the transport still keeps back.
asio::awaitable<void> SessionCore::WriteFinalFrame() {
  if (!finalFrame_) {
    co_await Flush();
    co_return;
  }
  hdrs_.resize(kHeaderSize);
  EncodeHeader(*finalFrame_, hdrs_.data());
  iov_.assign(1, asio::buffer(hdrs_.data(), kHeaderSize));
  error_code ec = co_await WriteAll(iov_);
  if (!ec) co_await Flush();
}

asio::awaitable<error_code> SessionCore::Flush() {
  writing_ = true;
  writeStarted_ = Clock::now();
  error_code ec = co_await transport_->Flush();
  writing_ = false;
  co_return ec;
}

void SessionCore::AddHeader(const Header& h) {
  std::size_t off = hdrs_.size();
  hdrs_.resize(off + kHeaderSize);  // within the reserved capacity: earlier views stay valid
  EncodeHeader(h, hdrs_.data() + off);
  const uint8_t* p = hdrs_.data() + off;
  // Headers with no payload between them are one buffer.
  if (!iov_.empty() && static_cast<const uint8_t*>(iov_.back().data()) + iov_.back().size() == p) {
    iov_.back() = asio::const_buffer(iov_.back().data(), iov_.back().size() + kHeaderSize);
  } else {
    iov_.push_back(asio::const_buffer(p, kHeaderSize));
  }
}

void SessionCore::AssembleBatch() {
  hdrs_.clear();
  iov_.clear();
  batch_.clear();
  std::size_t frames = 0;

  bool tookControl = false;
  while (!controlQ_.empty() && frames < kMaxBatchFrames) {
    ControlEntry e = std::move(controlQ_.front());
    controlQ_.pop_front();
    tookControl = true;
    if (e.windowFor) {
      e.h.length = e.windowFor->TakeWindowDelta();
      if (e.h.length == 0) continue;
    }
    AddHeader(e.h);
    ++frames;
  }
  if (tookControl) drainWaiters_.NotifyAll();

  std::size_t bytes = 0;
  while (!dataQ_.empty() && frames < kMaxBatchFrames && bytes < kMaxBatchBytes &&
         iov_.size() < kMaxBatchBuffers) {
    DataEntry e = std::move(dataQ_.front());
    dataQ_.pop_front();
    Header h;
    h.streamId = e.s->id;
    if (e.seq == 0) {  // FIN
      if (e.s->reset()) continue;
      h.type = kTypeWindowUpdate;
      h.flags = kFlagFIN;
      AddHeader(h);
      ++frames;
      continue;
    }
    uint32_t length = 0;
    const BufferList<asio::const_buffer>* bufs = nullptr;
    if (!e.s->ClaimWrite(e.seq, length, bufs)) continue;
    h.type = kTypeData;
    bytes += length;
    // One frame per kMaxFramePayload bytes of the write, headers between the slices.
    std::size_t i = 0, off = 0;
    while (length > 0) {
      h.length = std::min(length, kMaxFramePayload);
      AddHeader(h);
      ++frames;
      for (uint32_t left = h.length; left > 0;) {
        std::size_t take = std::min<std::size_t>(left, bufs->bufs[i].size() - off);
        iov_.push_back(asio::const_buffer(static_cast<const uint8_t*>(bufs->bufs[i].data()) + off, take));
        left -= uint32_t(take);
        off += take;
        if (off == bufs->bufs[i].size()) ++i, off = 0;
      }
      length -= h.length;
    }
    batch_.push_back(BatchItem{std::move(e.s), e.seq});
  }
}

// Writes every buffer, noting when each transport write started so the timer task can
// tell a stuck connection.
asio::awaitable<error_code> SessionCore::WriteAll(std::vector<asio::const_buffer>& iov) {
  std::size_t first = 0;
  while (first < iov.size()) {
    writing_ = true;
    writeStarted_ = Clock::now();
    IoResult r = co_await transport_->WriteSome(std::span<const asio::const_buffer>(iov.data() + first, iov.size() - first));
    writing_ = false;
    if (r.ec) co_return r.ec;
    std::size_t n = r.n;
    while (n > 0 && first < iov.size()) {
      std::size_t take = std::min(n, iov[first].size());
      iov[first] += take;
      n -= take;
      if (iov[first].size() == 0) ++first;
    }
  }
  co_return error_code();
}

}  // namespace zentu::yamux::detail
