// The session's reader: one task that reads frames from the transport and hands them to
// the streams, answers pings and takes note of go-aways. Every fault in what the peer
// sends ends the session with a clear error (after a go-away with the protocol-error code).
#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "yamux/session_core.h"

namespace zentu::yamux::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// Control frames (pongs, resets) queued by the reader before it waits for the writer.
constexpr std::size_t kMaxControlQueue = 4096;
// Payload left in a frame from which it is worth reading into a waiting reader's buffer.
constexpr std::size_t kDirectReadMin = 2048;
// Bytes the reader takes into its own buffer at once when it needs a frame header, from a
// transport that buffers reads itself (one that reports its waits does): enough for
// hundreds of control frames, little enough that the payload of a large data frame stays
// in the transport and is then decrypted straight into the stream's reader (every byte
// taken here is copied once more). Other transports are read as far as the buffer goes:
// each read is a system call.
constexpr std::size_t kFillRead = 4096;

bool IsPeerFault(const error_code& ec) {
  if (ec.category() != ErrorCategory()) return false;
  switch (static_cast<Errc>(ec.value())) {
    case Errc::invalid_version:
    case Errc::invalid_msg_type:
    case Errc::recv_window_exceeded:
    case Errc::duplicate_stream:
    case Errc::unexpected_flag:
    case Errc::invalid_stream_id:
    case Errc::send_window_overflow:
    case Errc::data_after_fin:
      return true;
    default:
      return false;
  }
}
}  // namespace

asio::awaitable<void> SessionCore::ReadLoop() {
  auto self = shared_from_this();
  for (;;) {
    error_code ec = co_await ReadFrame();
    if (closed_) co_return;
    if (ec) {
      EndReader(ec);
      co_return;
    }
    if (controlQ_.size() >= kMaxControlQueue) {
      ReleaseHeldReads();
      co_await drainWaiters_.Wait();
      if (closed_) co_return;
    }
  }
}

void SessionCore::EndReader(error_code ec) {
  if (IsPeerFault(ec)) {
    Shutdown(MakeError(ec), kGoAwayProtoErr);
  } else {
    Shutdown(MakeError(ec));
  }
}

asio::awaitable<error_code> SessionCore::ReadFrame() {
  if (error_code ec = co_await Fill(kHeaderSize)) {
    // A connection that ends between frames ends with EOF; inside one, it is truncated.
    if (ec == asio::error::eof && rend_ > rbegin_) ec = Errc::unexpected_eof;
    co_return ec;
  }
  Header h = DecodeHeader(rbuf_.data() + rbegin_);
  rbegin_ += kHeaderSize;
  if (h.version != kProtoVersion) co_return Errc::invalid_version;
  switch (h.type) {
    case kTypeData:
      co_return co_await HandleData(h);
    case kTypeWindowUpdate:
      co_return HandleWindowUpdate(h);
    case kTypePing:
      HandlePing(h);
      co_return error_code();
    case kTypeGoAway:
      co_return HandleGoAway(h);
    default:
      co_return Errc::invalid_msg_type;
  }
}

bool SessionCore::ReleaseHeldReads() {
  if (heldReads_.empty()) return false;
  // Completing a read only posts its handler, so no stream can be added meanwhile; the
  // swap keeps both vectors' memory for the next round.
  releasing_.swap(heldReads_);
  bool completed = false;
  for (auto& s : releasing_) completed |= s->ReleaseHeldRead();
  releasing_.clear();
  return completed;
}

// Makes at least n bytes available at rbuf_[rbegin_].
asio::awaitable<error_code> SessionCore::Fill(std::size_t n) {
  while (rend_ - rbegin_ < n) {
    if (rbegin_ == rend_) {
      rbegin_ = rend_ = 0;
    } else if (rbuf_.size() - rbegin_ < n) {
      std::memmove(rbuf_.data(), rbuf_.data() + rbegin_, rend_ - rbegin_);
      rend_ -= rbegin_;
      rbegin_ = 0;
    }
    if (!waitHooked_) ReleaseHeldReads();
    std::size_t want = waitHooked_ ? std::max(n - (rend_ - rbegin_), kFillRead) : rbuf_.size();
    IoResult r =
        co_await transport_->ReadSome(asio::buffer(rbuf_.data() + rend_, std::min(want, rbuf_.size() - rend_)));
    if (r.ec) co_return r.ec;
    rend_ += r.n;
  }
  co_return error_code();
}

asio::awaitable<error_code> SessionCore::Discard(uint32_t n) {
  while (n > 0) {
    if (error_code ec = co_await Fill(1)) co_return ec == asio::error::eof ? Errc::unexpected_eof : ec;
    std::size_t take = std::min<std::size_t>(n, rend_ - rbegin_);
    rbegin_ += take;
    n -= uint32_t(take);
  }
  co_return error_code();
}

error_code SessionCore::ResolveStream(const Header& h, std::shared_ptr<StreamCore>& out) {
  out = nullptr;
  uint32_t id = h.streamId;
  if (id == 0) return Errc::invalid_stream_id;
  if (h.flags & kFlagSYN) {
    if (IsOwnId(id)) return Errc::invalid_stream_id;
    if (streams_.count(id)) return Errc::duplicate_stream;
    maxPeerId_ = std::max(maxPeerId_, id);
    if (localGoAway_ || backlog_.size() >= std::size_t(cfg_.AcceptBacklog) ||
        streams_.size() >= std::size_t(cfg_.MaxStreams)) {
      ++refused_;
      QueueControl(Header{kProtoVersion, kTypeWindowUpdate, kFlagRST, id, 0});
      return {};
    }
    auto s = std::make_shared<StreamCore>(this, id, cfg_.MaxStreamWindowSize);
    s->inBacklog = true;
    streams_.emplace(id, s);
    backlog_.push_back(s);
    acceptWaiters_.NotifyOne();
    out = std::move(s);
    return {};
  }
  if (auto it = streams_.find(id); it != streams_.end()) {
    out = it->second;
    return {};
  }
  // Frames may still arrive for a stream that has ended; an id never opened is a fault.
  if (IsOwnId(id) ? id >= nextId_ : id > maxPeerId_) return Errc::invalid_stream_id;
  return {};
}

asio::awaitable<error_code> SessionCore::HandleData(const Header& h) {
  if (h.length > cfg_.MaxStreamWindowSize) co_return Errc::recv_window_exceeded;
  std::shared_ptr<StreamCore> s;
  if (error_code ec = ResolveStream(h, s)) co_return ec;
  if (s && (h.flags & kFlagACK)) OnAck(*s);
  if (s && (h.flags & kFlagRST)) {
    s->OnRemoteReset();
    s = nullptr;
  }
  if (!s) co_return co_await Discard(h.length);

  if (h.length > 0) {
    if (error_code ec = s->BeginData(h.length)) co_return ec;
    uint32_t left = h.length;
    bool completedRead = false;
    while (left > 0) {
      if (rbegin_ == rend_ && left >= kDirectReadMin) {
        // The rest of the payload is still on the wire. Give the stream's reader, just
        // handed data, its turn to ask for more; then read straight into its buffer.
        if (!waitHooked_ && ReleaseHeldReads()) completedRead = true;
        if (completedRead) {
          co_await asio::post(ex_, asio::use_awaitable);
          completedRead = false;
          if (closed_) co_return error_code();
        }
        if (asio::mutable_buffer dst = s->BeginDirectRead(left); dst.size() > 0) {
          IoResult r = co_await transport_->ReadSome(dst);
          completedRead = s->EndDirectRead(r.n);
          left -= uint32_t(r.n);
          if (r.ec) co_return r.ec == asio::error::eof ? Errc::unexpected_eof : r.ec;
          if (closed_) co_return error_code();
          continue;
        }
      }
      if (error_code ec = co_await Fill(1)) co_return ec == asio::error::eof ? Errc::unexpected_eof : ec;
      if (closed_) co_return error_code();
      std::size_t take = std::min<std::size_t>(left, rend_ - rbegin_);
      completedRead = s->Deliver(rbuf_.data() + rbegin_, take);
      rbegin_ += take;
      left -= uint32_t(take);
    }
  }
  if ((h.flags & kFlagFIN) && !s->reset()) co_return s->OnRemoteFin();
  co_return error_code();
}

error_code SessionCore::HandleWindowUpdate(const Header& h) {
  std::shared_ptr<StreamCore> s;
  if (error_code ec = ResolveStream(h, s)) return ec;
  if (!s) return {};
  if (h.flags & kFlagACK) OnAck(*s);
  if (h.flags & kFlagRST) {
    s->OnRemoteReset();
    return {};
  }
  if (error_code ec = s->OnWindowUpdate(h.length)) return ec;
  if (h.flags & kFlagFIN) return s->OnRemoteFin();
  return {};
}

void SessionCore::HandlePing(const Header& h) {
  if (h.flags & kFlagSYN) {
    QueueControl(Header{kProtoVersion, kTypePing, kFlagACK, 0, h.length});
    return;
  }
  auto it = pings_.find(h.length);
  if (it == pings_.end()) return;  // an answer that came too late
  it->second->answered = true;
  it->second->answeredAt = Clock::now();
  it->second->timer->cancel();
  pings_.erase(it);
}

error_code SessionCore::HandleGoAway(const Header& h) {
  switch (h.length) {
    case kGoAwayNormal:
      remoteGoAway_ = true;
      openWaiters_.NotifyAll();
      return {};
    case kGoAwayProtoErr:
      return Errc::remote_protocol_error;
    case kGoAwayInternalErr:
      return Errc::remote_internal_error;
    default:
      return Errc::unexpected_go_away;
  }
}

}  // namespace zentu::yamux::detail
