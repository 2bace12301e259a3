// The local HTTP transport of one session pass: connections to the local HTTP services,
// shared by every stream of the pass. Connections come from dialLocal; after a clean
// exchange they go to a request already waiting for one, or wait, idle, for the next request
// to the same address (at most 16 per address, closed after 30 s). It adds nothing to
// requests: no compression asked for, none undone, no proxy. Use it only from the session's
// executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/time_text.h"
#include "client/forward/dial_local.h"
#include "client/forward/io_buf.h"

namespace zentu::client {

struct TransportSettings {
  size_t MaxIdlePerAddr = 16;
  Nanos IdleTimeout = std::chrono::seconds(30);
  // A request that finds no idle connection, while exchanges with the same address are out
  // and ending often, waits for one of theirs; once this long passes with none coming back,
  // it dials (zero: never waits).
  Nanos ReturnWait = std::chrono::milliseconds(10);
  LocalResolvers Resolvers = DefaultResolvers();
};

// One connection to a local service and the bytes read from it and not used yet.
struct LocalConn {
  explicit LocalConn(boost::asio::ip::tcp::socket s) : sock(std::move(s)) {}
  ~LocalConn() { giveBack(); }
  LocalConn(const LocalConn&) = delete;
  LocalConn& operator=(const LocalConn&) = delete;

  boost::asio::ip::tcp::socket sock;
  IoBuf buf;
  bool reused = false;  // came from the idle pool: it may have been closed by the service meanwhile
  // While the connection is out in an exchange: the transport's count of such connections
  // to its address, which this one is part of.
  std::shared_ptr<size_t> out;
  void giveBack() {
    if (out) --*out;
    out.reset();
  }
};

class LocalTransport : public std::enable_shared_from_this<LocalTransport> {
 public:
  LocalTransport(const boost::asio::any_io_executor& ex, TransportSettings settings);

  // An idle connection to addr that still looks open, else one that an exchange gives back
  // while they keep coming back (see TransportSettings), else a new one (always new with
  // `fresh`).
  // Errors are those of dialLocal.
  boost::asio::awaitable<Result<std::unique_ptr<LocalConn>>> Get(const std::string& addr, bool fresh = false);
  // Hands a connection whose last exchange ended cleanly, with nothing left unread, to the
  // longest-waiting request for addr, or keeps it idle.
  void Put(const std::string& addr, std::unique_ptr<LocalConn> conn);
  // Closes every idle connection; from now on Put closes what it is given.
  void Close();

  size_t IdleCount(const std::string& addr) const;

 private:
  struct Idle {
    std::unique_ptr<LocalConn> conn;
    std::chrono::steady_clock::time_point since;
  };
  // A request that found no idle connection, until it dials.
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : wake(ex) {}
    boost::asio::steady_timer wake;
    std::unique_ptr<LocalConn> given;
    bool queued = true;   // still in its Lending's queue (Put takes it out when it gives)
    bool nudged = false;  // woken because a dial ended, not given anything
  };
  // The exchanges with one address: connections out, requests waiting, the last return,
  // dials under way.
  struct Lending {
    std::shared_ptr<size_t> out = std::make_shared<size_t>(0);
    std::deque<Waiter*> waiting;
    std::chrono::steady_clock::time_point lastReturn{};
    size_t dialing = 0;
  };
  std::unique_ptr<LocalConn> takeIdle(const std::string& addr);
  bool worthWaiting(const std::string& addr) const;
  boost::asio::awaitable<std::unique_ptr<LocalConn>> waitForReturn(const std::string& addr);
  boost::asio::awaitable<Result<std::unique_ptr<LocalConn>>> dial(const std::string& addr);
  std::unique_ptr<LocalConn> lend(const std::string& addr, std::unique_ptr<LocalConn> conn);
  void sweep();
  void armSweep(std::chrono::steady_clock::time_point at);

  TransportSettings settings_;
  std::map<std::string, std::deque<Idle>> idle_;
  std::map<std::string, Lending> lending_;
  boost::asio::steady_timer sweeper_;
  bool sweepArmed_ = false;
  bool closed_ = false;
};

std::shared_ptr<LocalTransport> newLocalTransport(const boost::asio::any_io_executor& ex,
                                                  TransportSettings settings = {});

}  // namespace zentu::client
