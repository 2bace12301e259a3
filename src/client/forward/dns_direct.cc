/*
 * Resolves a name through c-ares while an Asio executor drives its sockets and timers. c-ares
 * reports each socket it wants watched to onSocketState, which wraps it in a Watch and arms read
 * or write waits. A ready wait hands the socket to ares_process_fd and cancels the Query's wake
 * timer. ResolveDirect's loop sleeps on that timer until c-ares's next timeout and exits once
 * onResult has set done.
 */
#include "client/forward/dns_direct.h"

#include <ares.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>

namespace zentu::client {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Per server and try; the dial around a lookup bounds the whole of it anyway.
constexpr int kQueryTimeoutMs = 2000;
constexpr int kTries = 2;

// One socket of c-ares, watched for readiness on our executor. The descriptor is c-ares's:
// released, never closed, when c-ares stops using it.
struct Watch {
  explicit Watch(const asio::any_io_executor& ex, ares_socket_t fd) : fd(fd), d(ex, fd) {}
  ares_socket_t fd;
  asio::posix::stream_descriptor d;
  // The want flags hold what c-ares last asked for; the Armed flags mark an outstanding wait, so
  // arm never starts two waits in one direction.
  bool wantRead = false, wantWrite = false;
  bool readArmed = false, writeArmed = false;
  // Set when c-ares drops the socket or the channel is destroyed; waits that complete after that
  // do nothing more.
  bool gone = false;
};

struct Query {
  explicit Query(const asio::any_io_executor& ex) : ex(ex), wake(ex) {}
  asio::any_io_executor ex;
  ares_channel ch = nullptr;
  std::map<ares_socket_t, std::shared_ptr<Watch>> watches;
  asio::steady_timer wake;  // the loop's sleep until c-ares's next timeout; cancelled on progress
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<asio::ip::address> addrs;

  void arm(const std::shared_ptr<Watch>& w);
};

void Query::arm(const std::shared_ptr<Watch>& w) {
  // The handlers hold the Watch by shared_ptr, so a Watch erased from the map stays valid until
  // its waits complete.
  auto onReady = [this, w](bool read) {
    return [this, w, read](boost::system::error_code ec) {
      (read ? w->readArmed : w->writeArmed) = false;
      if (ec || w->gone) return;
      ares_process_fd(ch, read ? w->fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : w->fd);
      // ares_process_fd may call onSocketState and mark this socket gone, hence the check.
      // Cancelling wake makes the loop recompute the next timeout.
      if (!w->gone) arm(w);
      wake.cancel();
    };
  };
  if (w->wantRead && !w->readArmed) {
    w->readArmed = true;
    w->d.async_wait(asio::posix::stream_descriptor::wait_read, onReady(true));
  }
  if (w->wantWrite && !w->writeArmed) {
    w->writeArmed = true;
    w->d.async_wait(asio::posix::stream_descriptor::wait_write, onReady(false));
  }
}

void onSocketState(void* data, ares_socket_t fd, int readable, int writable) {
  auto* q = static_cast<Query*>(data);
  auto it = q->watches.find(fd);
  // Neither direction wanted means c-ares is done with the socket.
  if (!readable && !writable) {
    if (it == q->watches.end()) return;
    it->second->gone = true;
    it->second->d.release();  // completes pending waits with operation_aborted
    q->watches.erase(it);
    return;
  }
  if (it == q->watches.end()) it = q->watches.emplace(fd, std::make_shared<Watch>(q->ex, fd)).first;
  it->second->wantRead = readable != 0;
  it->second->wantWrite = writable != 0;
  q->arm(it->second);
}

// Runs once when the lookup ends. Only IPv4 and IPv6 nodes are copied, as raw address bytes in
// c-ares's order; cancelling wake lets the loop see done.
void onResult(void* arg, int status, int /*timeouts*/, struct ares_addrinfo* res) {
  auto* q = static_cast<Query*>(arg);
  q->done = true;
  q->status = status;
  if (status == ARES_SUCCESS && res) {
    for (auto* n = res->nodes; n; n = n->ai_next) {
      if (n->ai_family == AF_INET) {
        auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &sa->sin_addr, b.size());
        q->addrs.emplace_back(asio::ip::address_v4(b));
      } else if (n->ai_family == AF_INET6) {
        auto* sa = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &sa->sin6_addr, b.size());
        q->addrs.emplace_back(asio::ip::address_v6(b));
      }
    }
  }
  if (res) ares_freeaddrinfo(res);
  q->wake.cancel();
}

std::string reason(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME: return "no such host";
    case ARES_ETIMEOUT: return "i/o timeout";
    case ARES_ECONNREFUSED: return "connection refused";
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return "operation was canceled";
    default: return "server misbehaving";
  }
}

bool libraryReady() {
  // The static runs init once per process; a failure is kept, so every later lookup fails at once.
  static const bool ok = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
  return ok;
}

}  // namespace

asio::awaitable<Result<std::vector<asio::ip::address>>> ResolveDirect(std::string host, std::string servers) {
  auto fail = [&host](const std::string& why) { return Error("lookup " + host + ": " + why); };
  if (!libraryReady()) co_return fail("resolver unavailable");

  Query q(co_await asio::this_coro::executor);
  ares_options opts{};
  char lookups[] = "b";  // DNS only: the system's own sources already failed
  opts.lookups = lookups;
  opts.sock_state_cb = onSocketState;
  // c-ares calls back with this pointer, so q must stay in place for the channel's whole life.
  opts.sock_state_cb_data = &q;
  opts.timeout = kQueryTimeoutMs;
  opts.tries = kTries;
  int mask = ARES_OPT_LOOKUPS | ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  if (ares_init_options(&q.ch, &opts, mask) != ARES_SUCCESS) co_return fail("resolver unavailable");
  // Declared after q: destroyed first, so the callbacks it fires still find q.
  struct ChannelGuard {
    Query& q;
    ~ChannelGuard() {
      ares_destroy(q.ch);
      for (auto& [fd, w] : q.watches) {
        w->gone = true;
        w->d.release();
      }
    }
  } guard{q};
  if (!servers.empty() && ares_set_servers_ports_csv(q.ch, servers.c_str()) != ARES_SUCCESS)
    co_return fail("bad server list");

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  ares_getaddrinfo(q.ch, host.c_str(), nullptr, &hints, onResult, &q);
  while (!q.done) {
    timeval tv{};
    timeval maxTv{1, 0};
    // ares_timeout gives the shorter of c-ares's next due timeout and maxTv. With a retry due in
    // 2.5 s, the loop sleeps 1 s, finds nothing due and sleeps again.
    ares_timeout(q.ch, &maxTv, &tv);
    q.wake.expires_after(std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
    // ec is operation_aborted when socket progress, the result or the caller's cancellation ended
    // the wait early.
    auto [ec] = co_await q.wake.async_wait(kTuple);
    auto cs = co_await asio::this_coro::cancellation_state;
    // Cancellation by the caller, such as the dial's deadline, ends the lookup here; the guard
    // then destroys the channel.
    if (cs.cancelled() != asio::cancellation_type::none) co_return fail("operation was canceled");
    // Only a real expiry calls ares_process_fd without sockets, which runs c-ares's timeouts and
    // retries.
    if (!ec) ares_process_fd(q.ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts and retries
  }
  if (q.status != ARES_SUCCESS) co_return fail(reason(q.status));
  // An answer with no IPv4 or IPv6 node also reads as no such host.
  if (q.addrs.empty()) co_return fail("no such host");
  co_return std::move(q.addrs);
}

}  // namespace zentu::client
