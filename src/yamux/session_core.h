// The machinery behind Session: the stream table, the reader that demultiplexes incoming
// frames, the single writer that drains the send queues, and the timer task (open, close
// and write deadlines) plus the keep-alive. Everything runs on the transport's executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "yamux/config.h"
#include "yamux/frame.h"
#include "yamux/recv_buffer.h"
#include "yamux/stream.h"
#include "yamux/stream_core.h"
#include "yamux/transport.h"
#include "yamux/wait_list.h"

namespace zentu::yamux::detail {

using Clock = std::chrono::steady_clock;

class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(std::unique_ptr<Transport> transport, const Config& config, bool client);
  ~SessionCore();
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;

  // Starts the reader, writer, timer and keep-alive tasks.
  void Start();

  // ---- Session operations.
  boost::asio::awaitable<Result<std::shared_ptr<Stream>>> Open();
  boost::asio::awaitable<Result<std::shared_ptr<Stream>>> Accept();
  boost::asio::awaitable<Result<std::chrono::nanoseconds>> Ping();
  Status GoAway();
  bool closed() const { return closed_; }
  const std::optional<Error>& closeReason() const { return closeReason_; }
  void AddClosedWaiter(WaitList::Handler handler);
  boost::asio::awaitable<void> WaitClosed();
  std::size_t NumStreams() const { return streams_.size(); }
  std::size_t NumDeadlines() const { return openDeadlines_.size() + closeDeadlines_.size(); }
  uint64_t NumRefused() const { return refused_; }

  // Ends the session: every waiter and stream operation completes. With a go-away code
  // the writer sends that frame last before the connection is closed.
  void Shutdown(Error reason, std::optional<uint32_t> goAwayCode = std::nullopt);

  // ---- Used by the streams.
  const boost::asio::any_io_executor& executor() const { return ex_; }
  const Config& config() const { return cfg_; }
  ChunkPool& pool() { return pool_; }
  void QueueControl(const Header& h);
  void QueueWindowUpdate(std::shared_ptr<StreamCore> s);
  void QueueData(std::shared_ptr<StreamCore> s, uint64_t seq);
  void QueueFin(std::shared_ptr<StreamCore> s);
  void RemoveStream(StreamCore& s);
  // A stream's read that holds data and waits for more; completed before the reader reads
  // the connection again.
  void HoldRead(std::shared_ptr<StreamCore> s) { heldReads_.push_back(std::move(s)); }
  void AddCloseDeadline(const std::shared_ptr<StreamCore>& s);

 private:
  struct ControlEntry {
    Header h;
    std::shared_ptr<StreamCore> windowFor;  // set: a window update computed when sent
  };
  struct DataEntry {
    std::shared_ptr<StreamCore> s;
    uint64_t seq;  // 0: the stream's FIN
    Clock::time_point queuedAt;
  };
  struct Deadline {
    Clock::time_point at;
    std::weak_ptr<StreamCore> s;
  };
  struct PingWait {
    boost::asio::steady_timer* timer = nullptr;
    bool answered = false;
    Clock::time_point answeredAt;
  };

  std::shared_ptr<Stream> MakeHandle(std::shared_ptr<StreamCore> s);
  bool IsOwnId(uint32_t id) const { return (id % 2 == 1) == client_; }
  void OnAck(StreamCore& s);

  // Reader (session_reader.cc).
  boost::asio::awaitable<void> ReadLoop();
  boost::asio::awaitable<boost::system::error_code> ReadFrame();
  boost::asio::awaitable<boost::system::error_code> Fill(std::size_t n);
  boost::asio::awaitable<boost::system::error_code> Discard(uint32_t n);
  boost::asio::awaitable<boost::system::error_code> HandleData(const Header& h);
  boost::system::error_code HandleWindowUpdate(const Header& h);
  void HandlePing(const Header& h);
  boost::system::error_code HandleGoAway(const Header& h);
  boost::system::error_code ResolveStream(const Header& h, std::shared_ptr<StreamCore>& out);
  void EndReader(boost::system::error_code ec);
  // Hands the held reads their data: before the reader may wait for the peer, and so that
  // a busy connection holds no read longer than one socket read's worth of frames. True
  // when it completed one.
  bool ReleaseHeldReads();

  // Writer (session_writer.cc).
  boost::asio::awaitable<void> WriteLoop();
  void WakeWriter();
  void AssembleBatch();
  void AddHeader(const Header& h);
  boost::asio::awaitable<boost::system::error_code> WriteAll(std::vector<boost::asio::const_buffer>& iov);
  boost::asio::awaitable<void> WriteFinalFrame();
  boost::asio::awaitable<boost::system::error_code> Flush();

  // Timers (session_timers.cc).
  boost::asio::awaitable<void> TimerLoop();
  boost::asio::awaitable<void> KeepAliveLoop();
  void CheckDeadlines(Clock::time_point now);
  void AddDeadline(std::deque<Deadline>& q, std::chrono::nanoseconds after, const std::shared_ptr<StreamCore>& s);

  std::unique_ptr<Transport> transport_;
  boost::asio::any_io_executor ex_;
  const Config cfg_;
  const bool client_;
  ChunkPool pool_;  // before the streams: they give chunks back to it

  std::unordered_map<uint32_t, std::shared_ptr<StreamCore>> streams_;
  std::deque<std::shared_ptr<StreamCore>> backlog_;
  uint32_t nextId_;
  uint32_t maxPeerId_ = 0;
  int inflightOpens_ = 0;
  uint64_t refused_ = 0;  // streams the peer opened that were reset at once
  bool localGoAway_ = false;
  bool remoteGoAway_ = false;

  bool closed_ = false;
  std::optional<Error> closeReason_;
  boost::system::error_code closeCode_;
  WaitList acceptWaiters_;
  WaitList openWaiters_;
  WaitList closedWaiters_;

  uint32_t nextPingId_ = 0;
  std::unordered_map<uint32_t, PingWait*> pings_;

  // Reader state.
  std::vector<uint8_t> rbuf_;
  std::size_t rbegin_ = 0;
  std::size_t rend_ = 0;
  WaitList drainWaiters_;  // the reader, paused while the control queue is full
  std::vector<std::shared_ptr<StreamCore>> heldReads_;
  // The transport calls ReleaseHeldReads before it reads its socket, so before any wait
  // and at least once per socket read's worth of frames.
  bool waitHooked_ = false;
  std::vector<std::shared_ptr<StreamCore>> releasing_;

  // Writer state.
  std::deque<ControlEntry> controlQ_;
  std::deque<DataEntry> dataQ_;
  WaitList writerWake_;
  bool writerIdle_ = false;
  bool writing_ = false;
  Clock::time_point writeStarted_;
  std::optional<Header> finalFrame_;
  std::vector<uint8_t> hdrs_;
  std::vector<boost::asio::const_buffer> iov_;
  struct BatchItem {
    std::shared_ptr<StreamCore> s;
    uint64_t seq;
  };
  std::vector<BatchItem> batch_;

  // Timer state.
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer keepAliveTimer_;
  boost::asio::steady_timer closeTimer_;
  std::deque<Deadline> openDeadlines_;
  std::deque<Deadline> closeDeadlines_;
};

}  // namespace zentu::yamux::detail
