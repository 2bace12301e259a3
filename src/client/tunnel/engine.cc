/*
 * Runs one remote's connection loop. Run calls runOnce for each attempt, sorts the result into
 * cancel, fatal error or temporary loss, and before retrying waits with a doubling back-off plus
 * jitter. runOnce dials a session, registers the tunnels one request at a time, publishes them on
 * the hub, and then serves accepted streams through the forwarder while pinger and closedWatcher
 * run beside it. The shared done timer stops those helpers when the pass ends. After teardown the
 * pass reports a telemetry event and returns its online time and its reason, which drive the
 * back-off.
 */
#include "client/tunnel/engine.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <map>
#include <random>

#include "base/format.h"
#include "base/net_error.h"
#include "base/time_text.h"
#include "client/core/errcode.h"
#include "client/forward/forward.h"
#include "client/tunnel/session.h"
#include "proto/messages.h"

namespace zentu::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using SteadyClock = std::chrono::steady_clock;
// Makes each await return its error code in a tuple instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Limit for each registration reply; when it expires the pass ends with a temporary error.
constexpr auto kReplyTimeout = 15s;
constexpr auto kPingEvery = 5s;
// How long a pass that lost its connection still waits for a kick, which turns the loss into a
// fatal stop.
constexpr auto kKickGrace = 400ms;
constexpr auto kBackoffStart = std::chrono::milliseconds(1000);
constexpr auto kBackoffDoubleBelow = 30s;  // so the wait grows 1, 2, 4, 8, 16, 32 s and stays
// A pass that stayed online longer than this restarts the back-off at 1 s.
constexpr auto kStableOnline = 30s;

// Polls the cancellation state. The pass checks it after its awaits, so a cancelled run returns an
// empty Pass rather than the error the cancellation caused.
asio::awaitable<bool> isCancelled() {
  auto cs = co_await asio::this_coro::cancellation_state;
  co_return cs.cancelled() != asio::cancellation_type::none;
}

// One pass's outcome: how long it was online, and why it ended (none when cancelled).
struct Pass {
  Nanos online{0};
  std::optional<Error> err;
};

// The TTL text goes out as whole seconds through ttlSeconds; every other field is copied as it is.
proto::NewTunnel newTunnelOf(const TunnelSpec& t) {
  proto::NewTunnel nt;
  nt.Name = t.Name;
  nt.Proto = t.Proto;
  nt.Subdomain = t.Subdomain;
  nt.URL = t.URL;
  nt.RemotePort = t.RemotePort;
  nt.TLSPassthrough = t.TLSPassthrough;
  nt.BasicAuth = t.BasicAuth;
  nt.AllowIPs = t.AllowIPs;
  nt.IPPolicy = t.IPPolicy;
  nt.TTLSeconds = ttlSeconds(t.TTL);
  nt.CustomDomain = t.CustomDomain;
  nt.Global = t.Global;
  return nt;
}

ConnEvent event(const Options& o, const session& s, std::string name) {
  ConnEvent ev;
  ev.Event = std::move(name);
  ev.Remote = o.RemoteName;
  ev.ServerUID = s.hello.ServerUID;
  return ev;
}

// Measures the round trip at once and then every 5 s until the pass is done.
asio::awaitable<void> pinger(std::shared_ptr<yamux::Session> sess, std::shared_ptr<Hub> hub,
                             std::shared_ptr<asio::steady_timer> done) {
  // An empty Ping result leaves the last RTT on the hub. The done timer never expires on its own,
  // so index 1 comes only from its cancel at the end of the pass.
  for (;;) {
    auto rtt = co_await sess->Ping();
    if (rtt) hub->SetRTT(*rtt);
    asio::steady_timer wait(co_await asio::this_coro::executor, kPingEvery);
    auto which = co_await (wait.async_wait(use_tuple) || done->async_wait(use_tuple));
    if (which.index() == 1 || sess->IsClosed()) co_return;
  }
}

// Drops tunnels the server closed; when none is left, kicks the session.
asio::awaitable<void> closedWatcher(std::shared_ptr<session> s, Options o, std::vector<TunnelInfo> open,
                                    std::shared_ptr<asio::steady_timer> done) {
  // Counts notices, not distinct names, so a repeated notice for one tunnel also lowers the count.
  long remaining = static_cast<long>(open.size());
  for (;;) {
    auto which = co_await (s->closedCh.async_receive(use_tuple) || done->async_wait(use_tuple));
    if (which.index() == 1) co_return;
    if (std::get<0>(std::get<0>(which))) co_return;  // channel closed with the session
    // One wake-up can stand for several notices, because closedCh holds a single signal and extra
    // sends are dropped. So every waiting notice is drained here.
    for (const auto& notice : s->takeClosed()) {
      o.Log.Info("tunnel.closed_by_server", {{"name", notice.Name}, {"reason", notice.Reason}});
      std::erase_if(open, [&](const TunnelInfo& t) { return t.Name == notice.Name; });
      o.Hub->SetTunnelsOf(o.RemoteName, open);
      // The kick carries the reason of the last notice and ends runOnce's wait on waitKicked.
      if (--remaining <= 0) {
        s->setKick("tunnel đã hết hạn (" + notice.Reason + ")");
        co_return;
      }
    }
  }
}

// Hands every accepted stream to the forwarder until the session closes.
asio::awaitable<void> acceptLoop(std::shared_ptr<yamux::Session> sess, std::shared_ptr<Forwarder> fwd) {
  for (;;) {
    auto stream = co_await sess->Accept();
    // An empty result means the session is closed.
    if (!stream) co_return;
    fwd->Spawn(std::move(*stream));
  }
}

asio::awaitable<Pass> runOnce(Options o) {
  auto ex = co_await asio::this_coro::executor;
  // When Resolve is set, it picks the server and token afresh for every pass, replacing the values
  // in the options.
  if (o.Resolve) {
    auto r = co_await o.Resolve();
    if (!r) co_return Pass{0ns, r.error()};
    o.Remote.Server = r->Server;
    o.Token = r->Token;
  }
  // Checked before dialing, so a run cancelled during Resolve opens no connection.
  if (co_await isCancelled()) co_return Pass{};
  auto dialed = co_await dialSession(o);
  if (!dialed) co_return Pass{0ns, dialed.error()};
  std::shared_ptr<session> s = *dialed;
  // Closes the multiplexer on every way out, early error returns and exceptions included.
  struct CloseOnExit {
    std::shared_ptr<yamux::Session> sess;
    ~CloseOnExit() { sess->Close(); }
  } closeOnExit{s->sess};
  o.Hub->SetServer(s->hello.ServerVersion);

  // Registration: one request at a time, each reply belongs to the request before it.
  std::map<std::string, TunnelSpec> routes;
  std::vector<TunnelInfo> open;
  for (const TunnelSpec& t : o.Tunnels) {
    std::string line = proto::Wrap("new_tunnel", newTunnelOf(t));
    auto [wec, n] = co_await asio::async_write(*s->ctl, asio::buffer(line), use_tuple);
    // Cancellation is checked before the write error, so a cancelled pass returns no error.
    if (co_await isCancelled()) co_return Pass{};
    if (wec) co_return Pass{0ns, NetError(wec)};
    asio::steady_timer timeout(ex, kReplyTimeout);
    auto got = co_await (s->replies.async_receive(use_tuple) || timeout.async_wait(use_tuple));
    if (co_await isCancelled()) co_return Pass{};
    // A timeout is a temporary error, and Run retries after the back-off.
    if (got.index() == 1) co_return Pass{0ns, Error("hết thời gian chờ server tạo tunnel")};
    auto [rec, reply] = std::get<0>(got);
    // The control reader closes the reply channel when the connection ends.
    if (rec) co_return Pass{0ns, Error("mất kết nối tới server")};
    // A refusal is fatal and ends Run with a message that names the tunnel.
    if (!reply.OK) co_return Pass{0ns, Error::Fatal(reply.ErrorCode, Sprintf("tunnel %q: %s", t.Name, reply.Error))};
    // Keyed by the tunnel id the server returned; this map is handed to the forwarder.
    routes[reply.TunnelID] = t;
    open.push_back(TunnelInfo{t.Name, t.Proto, t.Addr, reply.PublicURL});
    o.Log.Info("tunnel.ready", {{"name", t.Name}, {"url", reply.PublicURL}, {"local", t.Addr}});
  }
  o.Hub->SetTunnelsOf(o.RemoteName, open);
  o.Hub->SetStatus("online", "");
  // Online time counts from here, after every tunnel has been registered, so a pass that fails
  // earlier reports 0.
  auto onlineAt = SteadyClock::now();
  for (const auto& t : open) {
    ConnEvent ev = event(o, *s, "tunnel.open");
    ev.Tunnel = t.Name;
    Report(o.Telemetry.get(), ev);
  }

  auto fwd = Forwarder::New(o, routes, ex);
  // With its expiry at time_point::max, the timer completes only when it is cancelled below, and
  // that ends pinger and closedWatcher.
  auto done = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  asio::co_spawn(ex, pinger(s->sess, o.Hub, done), asio::detached);
  asio::co_spawn(ex, closedWatcher(s, o, open, done), asio::detached);

  // Serve until the session ends, a kick arrives or the run is cancelled; then close it.
  if (!co_await isCancelled()) co_await (acceptLoop(s->sess, fwd) || s->waitKicked());
  // Recorded before teardown; the outcome of the pass is chosen from this value.
  bool wasCancelled = co_await isCancelled();
  if (s->kicked()) {
    o.Log.Warn("kicked", {{"reason", s->kickMsg()}});
    o.Hub->SetStatus("stopped", "bị ngắt: " + s->kickMsg());
  }
  s->sess->Close();
  // Wakes pinger and closedWatcher so that both return.
  done->cancel();
  // Forwarding tasks of a closed session end now: their local connections are closed.
  co_await fwd->Stop();
  // Streams the server opened beyond what the session holds were reset; say so once.
  if (uint64_t refused = s->sess->NumRefused()) o.Log.Warn("streams.refused", {{"count", refused}});
  // Measured after the forwarder has stopped, so teardown time is included.
  Nanos online = std::chrono::duration_cast<Nanos>(SteadyClock::now() - onlineAt);
  int64_t onlineMS = std::chrono::duration_cast<std::chrono::milliseconds>(online).count();

  // A cancelled pass returns no error, and Run reads that as a stop.
  if (wasCancelled) {
    ConnEvent ev = event(o, *s, "session.closed");
    ev.DurMS = onlineMS;
    Report(o.Telemetry.get(), ev);
    co_return Pass{online, std::nullopt};
  }
  // A kick read just before the connection dropped still counts.
  if (!s->kicked()) {
    // Waits up to 400 ms for a kick line that is already on its way.
    asio::steady_timer grace(ex, kKickGrace);
    co_await (s->waitKicked() || grace.async_wait(use_tuple));
  }
  if (s->kicked()) {
    // A kick is fatal: Run stops and shows the kick message as the status.
    Error fatal = Error::Fatal("kicked", s->kickMsg());
    ConnEvent ev = event(o, *s, "session.closed");
    ev.DurMS = onlineMS;
    ev.ErrorCode = ErrCode(fatal);
    Report(o.Telemetry.get(), ev);
    co_return Pass{online, fatal};
  }
  // Any other end counts as a temporary loss, reported under the net-timeout class.
  ConnEvent ev = event(o, *s, "net.lost");
  ev.DurMS = onlineMS;
  ev.ErrorCode = ErrClassCode(ErrClass::NetTimeout);
  Report(o.Telemetry.get(), ev);
  co_return Pass{online, Error("mất kết nối tới server")};
}

}  // namespace

// Whitespace is trimmed from both ends, and text made only of whitespace gives 0.
int64_t ttlSeconds(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return 0;
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  std::string t = text.substr(b, e - b + 1);
  // duration_cast truncates, so fractions of a second are dropped.
  if (auto d = ParseDuration(t)) return std::chrono::duration_cast<std::chrono::seconds>(*d).count();
  int64_t v = 0;
  size_t i = 0;
  // When ParseDuration rejects the text, the digits up to the first other byte are used: "3600x"
  // gives 3600, and "abc" gives 0.
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
    // Stops before v*10+9 could pass INT64_MAX, so such a value gives 0 instead of wrapping.
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (t[i] - '0');
    ++i;
  }
  return i > 0 ? v : 0;
}

asio::awaitable<Status> Run(Options opts) {
  // Cleanup after a cancellation still awaits (closing sessions, joining forwarding tasks).
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  // Seeded once per run; a jitter of 0 to 499 ms is added to every wait.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> jitterMS(0, 499);
  Nanos backoff = kBackoffStart;
  for (;;) {
    Pass pass;
    try {
      // A network exception from the pass becomes a temporary error that carries its code.
      pass = co_await runOnce(opts);
    } catch (const boost::system::system_error& e) {
      pass.err = NetError(e.code());
    }
    // Checked after the pass, so cancellation wins over any error the pass returned.
    if (co_await isCancelled()) {
      opts.Hub->SetStatus("stopped", "");
      co_return Status{};
    }
    // A pass that returned no error while the run was not cancelled counts as a lost connection.
    Error err = pass.err.value_or(Error("mất kết nối tới server"));
    if (const FatalError* f = asFatal(err)) {
      opts.Hub->SetStatus("stopped", f->Code + ": " + f->Msg);
      co_return err;
    }
    // An online time of 0 means the pass never got every tunnel registered. The callback sees the
    // error and the back-off restarts, so with a callback set, repeated connect failures retry
    // every 1 s plus jitter.
    if (pass.online == 0ns && opts.OnConnectFail) {
      opts.OnConnectFail(err);
      backoff = kBackoffStart;
    }
    opts.Log.Warn("connection.lost", {{"err", err}, {"retry_in", backoff}});
    opts.Hub->SetStatus("reconnecting", err.text());
    // Example: after a pass online for 45 s, the next wait is 1 s plus jitter, however long the
    // earlier waits had grown.
    if (pass.online > kStableOnline) backoff = kBackoffStart;
    asio::steady_timer wait(ex, backoff + std::chrono::milliseconds(jitterMS(rng)));
    co_await wait.async_wait(use_tuple);
    if (co_await isCancelled()) {
      opts.Hub->SetStatus("stopped", "");
      co_return Status{};
    }
    // Doubles only after the wait, so the first retry after a reset waits 1 s.
    if (backoff < kBackoffDoubleBelow) backoff *= 2;
  }
}

}  // namespace zentu::client
