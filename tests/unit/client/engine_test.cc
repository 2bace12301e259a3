// The run loop against a scripted tunnel server on loopback: registration, serving a data
// stream to a real local service, kicks, closed tunnels, refusals and cancellation.
#include "client/tunnel/engine.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "client/connect/tlsconf.h"
#include "proto/messages.h"
#include "server/control_server.h"

namespace zentu::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using server::ServerConn;
// Completion token that returns errors as a tuple element instead of throwing, so the scripted
// coroutines check ec themselves.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Built once and reused, so the listener's certificate and the fingerprint pinned in options()
// always match.
const server::CertPair& testCert() {
  static const auto cert = server::SelfSigned({"localhost"}, {"127.0.0.1"}).value();
  return cert;
}

// Builds the wrapped reply line the script sends for a new_tunnel request; code and error only
// matter for a refusal.
std::string tunnelReply(bool ok, std::string id, std::string url, std::string code = "", std::string error = "") {
  proto::TunnelReply r;
  r.OK = ok;
  r.TunnelID = std::move(id);
  r.PublicURL = std::move(url);
  r.ErrorCode = std::move(code);
  r.Error = std::move(error);
  return proto::Wrap(proto::kTunnelReply, r);
}

// Sends a successful hello reply at once without reading the client's hello; its ServerVersion is
// what the tests later find as ServerVer in the hub snapshot.
asio::awaitable<void> acceptHello(std::shared_ptr<ServerConn> c) {
  proto::HelloReply r;
  r.OK = true;
  r.ServerUID = "uid-1";
  r.ServerVersion = "2.0";
  (void)co_await c->Send(proto::Wrap(proto::kHelloReply, r));
}

// A local echo service: answers every connection with what it receives.
asio::awaitable<void> echoServer(asio::ip::tcp::acceptor& acc) {
  // Accepts until the acceptor fails, which ends the coroutine when the context shuts down.
  for (;;) {
    auto [ec, sock] = co_await acc.async_accept(kTuple);
    if (ec) co_return;
    asio::co_spawn(
        acc.get_executor(),
        [s = std::move(sock)]() mutable -> asio::awaitable<void> {
          char buf[4096];
          for (;;) {
            auto [rec, n] = co_await s.async_read_some(asio::buffer(buf), kTuple);
            if (rec) co_return;
            co_await asio::async_write(s, asio::buffer(buf, n), kTuple);
          }
        },
        asio::detached);
  }
}

// Owns the context, a local echo service, the scripted tunnel listener and the hub the engine
// reports into; io is declared first because the members after it are built on it.
struct Harness {
  asio::io_context io;
  asio::ip::tcp::acceptor echo{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::shared_ptr<server::TunnelListener> server;
  std::vector<std::string> newTunnelLines;
  // The hub name matches RemoteName in options().
  std::shared_ptr<Hub> hub = NewHub("home", "", "");
  // Bound to Run's cancellation slot in start(), so a test stops the engine with stop.emit.
  asio::cancellation_signal stop;
  // Set only when Run completes; runUntilDone polls it.
  std::optional<Status> result;

  // script runs once for each client connection the listener accepts; value() throws if the
  // listener cannot start.
  explicit Harness(server::ConnHandler script) {
    server = server::TunnelListener::Start(io.get_executor(), testCert(), script).value();
    asio::co_spawn(io, echoServer(echo), asio::detached);
  }
  std::string localAddr() { return "127.0.0.1:" + std::to_string(echo.local_endpoint().port()); }

  Options options(std::vector<TunnelSpec> tunnels) {
    Options o;
    o.RemoteName = "home";
    o.Remote.Server = server->Address();
    // Pins the self-signed test certificate so the client accepts this listener.
    o.Remote.Fingerprint = FingerprintOf(testCert().DER);
    o.Token = "tok";
    o.Version = "9.9";
    o.Tunnels = std::move(tunnels);
    o.Hub = hub;
    o.Telemetry = std::make_shared<Telemetry>();
    o.Telemetry->Level = "standard";
    return o;
  }

  void start(Options o) {
    // The completion handler asserts that Run did not throw and records its status.
    asio::co_spawn(io, Run(std::move(o)), asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr ep, Status st) {
                     ASSERT_FALSE(ep);
                     result = st;
                   }));
  }
  // Runs the context until the engine returns or `limit` passes.
  bool runUntilDone(std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!result && std::chrono::steady_clock::now() < until) io.run_one_for(20ms);
    return result.has_value();
  }
  template <class Pred>
  bool runUntil(Pred p, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!p() && std::chrono::steady_clock::now() < until) io.run_one_for(20ms);
    return p();
  }
};

TunnelSpec tcpTunnel(std::string name, std::string addr) {
  TunnelSpec t;
  t.Name = std::move(name);
  t.Proto = "tcp";
  t.Addr = std::move(addr);
  return t;
}

TEST(Engine, RegistersServesAStreamAndStopsWhenKicked) {
  std::string echoed;
  // The script lambda needs the harness it is passed to, so it reaches it through self, which is
  // set before start() lets any connection happen.
  Harness* self = nullptr;
  Harness h([&](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
    co_await acceptHello(c);
    auto line = co_await c->ReadLine();
    if (!line) co_return;
    self->newTunnelLines.push_back(*line);
    std::string reply = tunnelReply(true, "t1", "tcp://127.0.0.1:5000");
    (void)co_await c->Send(reply);
    // A visitor connection: header line and the first bytes in one write.
    auto stream = co_await c->Mux->Open();
    if (!stream) co_return;
    // Sending header and payload in one write checks that the engine forwards bytes arriving in
    // the same read as the header line.
    std::string first = proto::Encode(proto::StreamHeader{"t1", "1.2.3.4:999"}) + "\nping";
    co_await asio::async_write(**stream, asio::buffer(first), kTuple);
    char buf[4];
    // Reads exactly four bytes, the length of "ping", as echoed back through the local service.
    auto [ec, n] = co_await asio::async_read(**stream, asio::buffer(buf), kTuple);
    echoed.assign(buf, n);
    (*stream)->CloseWrite();
    // Waits before the kick so the client can finish the stream; the snapshot below expects Active
    // 0 with Total 1.
    asio::steady_timer settle(co_await asio::this_coro::executor, 200ms);
    co_await settle.async_wait(kTuple);
    std::string kick = proto::Wrap(proto::kKick, proto::Kick{"maintenance"});
    (void)co_await c->Send(kick);
    // Keeps the script alive until the client drops the session.
    co_await c->Mux->WaitClosed();
  });
  self = &h;
  Options o = h.options({tcpTunnel("tcp-1", h.localAddr())});
  auto telemetry = o.Telemetry;
  h.start(o);
  // The kick must end Run with a fatal error instead of a retry.
  ASSERT_TRUE(h.runUntilDone(10s));
  ASSERT_FALSE(h.result->ok());
  const FatalError* f = asFatal(h.result->error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code, "kicked");
  EXPECT_EQ(f->Msg, "maintenance");
  EXPECT_EQ(echoed, "ping");
  ASSERT_EQ(h.newTunnelLines.size(), 1u);
  // The exact request line: it carries only the tunnel's name and protocol.
  EXPECT_EQ(h.newTunnelLines[0], "{\"type\":\"new_tunnel\",\"data\":{\"name\":\"tcp-1\",\"proto\":\"tcp\"}}");

  Snapshot s = h.hub->TakeSnapshot();
  EXPECT_EQ(s.Status, "stopped");
  // LastError joins the kick's code and message with a colon.
  EXPECT_EQ(s.LastError, "kicked: maintenance");
  EXPECT_EQ(s.ServerVer, "2.0");
  ASSERT_EQ(s.Tunnels.size(), 1u);
  EXPECT_EQ(s.Tunnels[0].URL, "tcp://127.0.0.1:5000");
  EXPECT_EQ(s.Total, 1);
  EXPECT_EQ(s.Active, 0);
  std::vector<std::string> names;
  for (const auto& ev : telemetry->Take()) names.push_back(ev.Event + ":" + ev.ErrorCode);
  // With level standard every event is kept, in order; only session.closed carries an error code
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{"connect.start:", "tcp.connected:", "tls.ok:", "auth.ok:", "tunnel.open:",
                                             "session.closed:kicked"}));
}

// The script accepts a, refuses b and never reads a third request, so c is never registered; the
// refusal ends Run instead of retrying.
TEST(Engine, RefusedTunnelIsPermanent) {
  Harness h([](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
    co_await acceptHello(c);
    std::string first = tunnelReply(true, "a", "tcp://x:1");
    std::string refusal = tunnelReply(false, "", "", "quota", "too many tunnels");
    (void)co_await c->ReadLine();
    (void)co_await c->Send(first);
    (void)co_await c->ReadLine();
    (void)co_await c->Send(refusal);
    co_await c->Mux->WaitClosed();
  });
  h.start(h.options({tcpTunnel("a", h.localAddr()), tcpTunnel("b", h.localAddr()), tcpTunnel("c", h.localAddr())}));
  ASSERT_TRUE(h.runUntilDone());
  ASSERT_FALSE(h.result->ok());
  // The text is the refusal's code, then the tunnel name, then the server's message.
  EXPECT_EQ(h.result->error().text(), "quota: tunnel \"b\": too many tunnels");
  EXPECT_EQ(h.hub->TakeSnapshot().LastError, "quota: tunnel \"b\": too many tunnels");
}

// The server closes both tunnels with reason ttl; once none is left the engine ends with a kicked
// error and the hub lists no tunnels.
TEST(Engine, LastClosedTunnelKicksTheSession) {
  Harness h([](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
    co_await acceptHello(c);
    for (std::string id : {"a", "b"}) {
      std::string reply = tunnelReply(true, id, "tcp://x/" + id);
      (void)co_await c->ReadLine();
      (void)co_await c->Send(reply);
    }
    for (std::string name : {"a", "b"}) {
      std::string closed = proto::Wrap(proto::kTunnelClosed, proto::TunnelClosed{name, name, "ttl"});
      (void)co_await c->Send(closed);
    }
    co_await c->Mux->WaitClosed();
  });
  h.start(h.options({tcpTunnel("a", h.localAddr()), tcpTunnel("b", h.localAddr())}));
  ASSERT_TRUE(h.runUntilDone());
  ASSERT_FALSE(h.result->ok());
  EXPECT_EQ(h.result->error().text(), "kicked: tunnel đã hết hạn (ttl)");
  EXPECT_TRUE(h.hub->TakeSnapshot().Tunnels.empty());
}

// The script answers the hello but never the new_tunnel, so the engine is waiting for a reply when
// it is cancelled.
TEST(Engine, CancelWhileWaitingForAReplyStopsCleanly) {
  Harness h([](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
    co_await acceptHello(c);
    co_await c->Mux->WaitClosed();  // never answers the new_tunnel
  });
  h.start(h.options({tcpTunnel("a", h.localAddr())}));
  // ServerVer 2.0 in the snapshot shows the hello was handled before the cancel is sent.
  ASSERT_TRUE(h.runUntil([&] { return h.server && h.hub->TakeSnapshot().ServerVer == "2.0"; }));
  h.stop.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(h.runUntilDone());
  // A cancellation ends Run with an ok status, not an error.
  EXPECT_TRUE(h.result->ok());
  EXPECT_EQ(h.hub->TakeSnapshot().Status, "stopped");
}

// Each session is dropped right after its tunnel comes online; a second session proves a
// reconnect, and a cancel during the back-off must still return ok.
TEST(Engine, LostConnectionIsRetriedAndCancelStopsTheBackOff) {
  int sessions = 0;
  Harness h([&](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
    ++sessions;
    co_await acceptHello(c);
    std::string reply = tunnelReply(true, "a", "tcp://x:1");
    (void)co_await c->ReadLine();
    (void)co_await c->Send(reply);
    c->Mux->Close();  // drop the connection once online
    co_return;
  });
  h.start(h.options({tcpTunnel("a", h.localAddr())}));
  ASSERT_TRUE(h.runUntil([&] { return sessions >= 2; }, 8s)) << "the first retry comes after about 1 s";
  // Run has not finished between retries.
  EXPECT_FALSE(h.result.has_value());
  h.stop.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(h.runUntilDone());
  EXPECT_TRUE(h.result->ok());
}

// Expected whole seconds: units add up (1h30m is 5400), a bare number counts as seconds, outer
// spaces are ignored, 3600x still gives 3600, and anything under a second or unparsable gives 0.
TEST(Engine, TtlSeconds) {
  struct {
    const char* text;
    int64_t want;
  } cases[] = {{"2h", 7200}, {"1.5h", 5400}, {"90", 90}, {"500ms", 0}, {"abc", 0}, {" 1h30m ", 5400}, {"", 0},
               {"3600x", 3600}};
  for (const auto& c : cases) EXPECT_EQ(ttlSeconds(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zentu::client
