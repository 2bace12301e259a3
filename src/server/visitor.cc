// One visitor connection carried over a data stream, and the accept loop of tcp tunnels.
#include "visitor.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "http_head.h"
#include "listen.h"
#include "state.h"

namespace zentu::server {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A quiet connection reads into a small buffer; one that fills it moves to a large one,
// so bulk transfers take fewer and larger reads, writes and frames.
constexpr size_t kSmallPipeBuffer = 4 * 1024;
constexpr size_t kLargePipeBuffer = 64 * 1024;

// The client is held weakly: a visitor must not keep a gone client (and its session) alive.
struct VisitorCount {
  State& st;
  Tunnel& t;
  std::weak_ptr<Client> c;
  VisitorCount(State& s, Tunnel& tun, const std::shared_ptr<Client>& owner) : st(s), t(tun), c(owner) {
    ++st.visitors;
    ++t.visitors;
    if (owner) ++owner->visitors;
  }
  ~VisitorCount() {
    --st.visitors;
    --t.visitors;
    if (auto owner = c.lock()) --owner->visitors;
  }
};

// The status of an HTTP/1.x response head's first bytes ("HTTP/1.1 200 OK"); 0 when it is not one.
int responseStatus(const char* p, size_t n) {
  if (n < 12 || std::string_view(p, 7) != "HTTP/1." || p[8] != ' ') return 0;
  int v = 0;
  for (int i = 9; i < 12; ++i) {
    if (p[i] < '0' || p[i] > '9') return 0;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// Copies one direction. The end of the data half-closes the other side; an error aborts
// both, so the opposite direction does not wait forever.
template <class From, class To, class Seen>
asio::awaitable<void> copy(From& from, To& to, std::function<void()> finish, std::function<void()> abort, Seen seen) {
  std::vector<char> buf(kSmallPipeBuffer);
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), kTuple);
    if (n > 0) seen(buf.data(), n);
    if (n == buf.size() && n < kLargePipeBuffer) buf.resize(kLargePipeBuffer);
    if (n > 0) {
      auto [wec, m] = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
      if (wec) {
        abort();
        co_return;
      }
    }
    if (rec == asio::error::eof) {
      finish();
      co_return;
    }
    if (rec) {
      abort();
      co_return;
    }
  }
}

// Closes the connection once nothing moved either way for the idle limit.
asio::awaitable<void> idleWatch(std::chrono::seconds limit, const std::chrono::steady_clock::time_point& last,
                                const bool& done, std::function<void()> abort) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done) {
    timer.expires_at(last + limit);
    auto [ec] = co_await timer.async_wait(kTuple);
    if (ec || done) co_return;
    if (std::chrono::steady_clock::now() - last >= limit) {
      abort();
      co_return;
    }
  }
}

// The page of a refused visitor, and the count of it.
template <class Stream>
asio::awaitable<void> refuseVisitor(State& st, Stream& sock, const VisitorInfo& info, int status,
                                    std::string_view reason, std::string_view message) {
  ++st.counts.answers[status];
  if (!info.HTTP) co_return;
  std::string page = ErrorPage(status, reason, message, status == 503 || status == 429 ? "Retry-After: 5\r\n" : "");
  co_await asio::async_write(sock, asio::buffer(page), kTuple);
}

}  // namespace

template <class Stream>
asio::awaitable<void> ForwardVisitor(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t, Stream& sock,
                                     std::string first, VisitorInfo info) {
  auto started = std::chrono::steady_clock::now();
  auto owner = t->Owner.lock();
  const Limits& lim = st->cfg.Limit;
  if (lim.MaxVisitors && st->visitors >= lim.MaxVisitors)
    co_return co_await refuseVisitor(*st, sock, info, 503, "Service Unavailable",
                                     "The server is busy. Try again in a moment.");
  if ((lim.MaxVisitorsPerTunnel && t->visitors >= lim.MaxVisitorsPerTunnel) ||
      (owner && owner->Policy.MaxVisitors > 0 && owner->visitors >= static_cast<size_t>(owner->Policy.MaxVisitors)))
    co_return co_await refuseVisitor(*st, sock, info, 429, "Too Many Requests",
                                     "This tunnel has too many visitors right now. Try again in a moment.");
  VisitorCount count(*st, *t, owner);
  ++st->counts.visitors;

  AccessRecord rec;
  rec.Tunnel = t->Host.empty() ? t->Name : t->Host;
  rec.Client = owner ? (owner->Policy.Name.empty() ? owner->ID : owner->Policy.Name) : "";
  rec.VisitorIP = info.IP;
  rec.Method = info.Method;
  rec.Target = info.Target;
  rec.Scheme = info.Scheme;
  struct Emit {
    State& st;
    AccessRecord& rec;
    std::chrono::steady_clock::time_point started;
    ~Emit() {
      rec.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      st.hooks->Access(rec);
    }
  } emit{*st, rec, started};

  Result<std::shared_ptr<yamux::Stream>> opened = Error("tunnel closed");
  if (owner && !t->Closed) opened = co_await owner->Conn->Mux->Open();
  if (!opened) {
    rec.Status = info.HTTP ? 502 : 0;
    co_return co_await refuseVisitor(*st, sock, info, 502, "Bad Gateway", "The tunnel is not reachable right now.");
  }
  owner.reset();  // the visitor must not keep the client alive
  std::shared_ptr<yamux::Stream> stream = *opened;
  std::string head = proto::Encode(proto::StreamHeader{t->ID, info.IP}) + "\n" + first;
  rec.BytesIn = first.size();
  first.clear();
  auto [wec, n] = co_await asio::async_write(*stream, asio::buffer(head), kTuple);
  if (wec) {
    stream->Reset();
    co_return;
  }
  head.clear();
  head.shrink_to_fit();

  auto last = std::chrono::steady_clock::now();
  bool done = false;
  auto abort = [&] {
    boost::system::error_code ec;
    LowestLayer(sock).close(ec);
    stream->Reset();
  };
  auto fromVisitor = [&](const char*, size_t n) {
    rec.BytesIn += n;
    st->counts.bytesIn += n;
    last = std::chrono::steady_clock::now();
  };
  auto toVisitor = [&](const char* p, size_t n) {
    if (rec.BytesOut == 0 && info.HTTP) rec.Status = responseStatus(p, n);
    rec.BytesOut += n;
    st->counts.bytesOut += n;
    last = std::chrono::steady_clock::now();
  };
  auto pipe = copy(
                  sock, *stream, [&] { stream->CloseWrite(); }, abort, fromVisitor) &&
              copy(
                  *stream, sock,
                  [&] {
                    boost::system::error_code ec;
                    LowestLayer(sock).shutdown(tcp::socket::shutdown_send, ec);
                  },
                  abort, toVisitor);
  if (lim.IdleTimeout.count() > 0) {
    co_await (std::move(pipe) || idleWatch(lim.IdleTimeout, last, done, abort));
  } else {
    co_await std::move(pipe);
  }
  done = true;
  stream->Close();
}

template asio::awaitable<void> ForwardVisitor(std::shared_ptr<State>, std::shared_ptr<Tunnel>, tcp::socket&,
                                              std::string, VisitorInfo);
template asio::awaitable<void> ForwardVisitor(std::shared_ptr<State>, std::shared_ptr<Tunnel>,
                                              asio::ssl::stream<tcp::socket>&, std::string, VisitorInfo);

namespace {

asio::awaitable<void> carryTCP(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t, tcp::socket sock, std::string ip) {
  VisitorInfo info{.IP = std::move(ip), .Scheme = "tcp"};  // named: see passThrough in http_front.cc
  co_await ForwardVisitor(st, t, sock, "", std::move(info));
}

}  // namespace

asio::awaitable<void> ServeTCPTunnel(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t) {
  for (;;) {
    auto [ec, sock] = co_await t->Acceptor->async_accept(kTuple);
    if (t->Closed) co_return;
    if (ec) {
      if (!t->Acceptor->is_open()) co_return;
      co_await AcceptPause(st->ex);  // out of descriptors and the like
      continue;
    }
    if (st->draining) continue;
    boost::system::error_code pe;
    std::string ip = sock.remote_endpoint(pe).address().to_string();
    if (pe || !IPAllowed(t->Allow, ip)) continue;  // closed by going out of scope
    sock.set_option(tcp::no_delay(true), pe);
    asio::co_spawn(st->ex, carryTCP(st, t, std::move(sock), ip), asio::detached);
  }
}

}  // namespace zentu::server
