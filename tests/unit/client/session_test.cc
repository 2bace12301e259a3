/*
 * Drives dialSession against a scripted TLS tunnel server on loopback and checks several things:
 * which handshake answers fail, and whether as fatal or temporary errors; which telemetry events
 * get reported; what the client's hello carries; how each trust mode treats the served
 * certificate; how TCP and TLS failures are bounded in time; and how the control reader handles
 * lines after the hello reply. In the Loopback cases one io_context serves both the listener and
 * the client coroutine. The server therefore only makes progress while dial or runUntil is running
 * that context. Telemetry is read back through events(), which drains the buffer.
 */
#include "client/tunnel/session.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../../support/run_co.h"
#include "base/format.h"
#include "base/platform.h"
#include "client/connect/tlsconf.h"
#include "server/control_server.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using server::ServerConn;
using Script = server::ConnHandler;
// Awaiting with this token yields the error code inside a tuple instead of throwing, so the
// delayed-kick script's timer wait does not throw on cancellation.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

const server::CertPair& testCert() {
  static const auto cert = server::SelfSigned({"localhost"}, {"127.0.0.1"}).value();
  return cert;
}

// Short limits keep failing cases quick: the 300 ms handshake limit is what the silent TLS peer in
// ConnectAndTLSFailures runs into, well inside that test's 2 s bound.
SessionLimits fast() {
  SessionLimits l;
  l.Connect = 2s;
  l.Handshake = 300ms;
  l.HelloReply = 300ms;
  return l;
}

// A scripted tunnel server on loopback; the latest connection it served stays visible.
struct Loopback {
  // Runs both the listener and the client under test; nothing happens unless the test drives it
  // through dial or runUntil.
  asio::io_context io;
  server::CertPair cert;
  // Set in the accept callback before the script starts, so tests can inspect the latest
  // server-side connection (hello, SNI, ALPN, mux state) even after the client side has failed.
  std::shared_ptr<ServerConn> last;
  std::shared_ptr<server::TunnelListener> server;

  explicit Loopback(Script script, const server::CertPair& c = testCert()) : cert(c) {
    // The accept callback captures this and records each connection in last before handing it to
    // the script.
    server = server::TunnelListener::Start(io.get_executor(), cert, [this, script](std::shared_ptr<ServerConn> conn) {
               last = conn;
               return script(conn);
             }).value();
  }

  // Pinned to the server's certificate, reporting every event.
  Options options(const std::string& host = "127.0.0.1") {
    Options o;
    o.RemoteName = "home";
    // The address is the given host plus the listener's chosen port: passing localhost exercises
    // name-based SNI and verification, while the default exercises IP checks.
    o.Remote.Server = host + ":" + std::to_string(server->Port());
    // Pinning the served certificate's fingerprint selects the pinned trust mode unless a test
    // overrides it.
    o.Remote.Fingerprint = FingerprintOf(cert.DER);
    o.Token = "tok";
    o.Version = "9.9";
    // Each Options gets a fresh Telemetry at standard level, so events() sees only this dial's
    // events.
    o.Telemetry = std::make_shared<Telemetry>();
    o.Telemetry->Level = "standard";
    return o;
  }

  Result<std::shared_ptr<session>> dial(const Options& o, SessionLimits l = fast()) {
    // Runs the dial coroutine on io to completion; the server script runs on the same context in
    // the meantime.
    return testing::RunCo(io, dialSession(o, l));
  }

  // Runs the context until `done` holds or `limit` passes.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit = 2s) {
    auto until = std::chrono::steady_clock::now() + limit;
    // A previous run, for example inside dial, can leave the context stopped, which would make
    // run_one_for return at once.
    io.restart();
    while (!done() && std::chrono::steady_clock::now() < until) io.run_one_for(20ms);
    // Checks done once more so a predicate that turned true during the last slice still counts;
    // otherwise the result is false on timeout.
    return done();
  }
};

// Answers the hello with `lines` (whole lines, in one write) and stays until the client goes.
Script answer(std::string lines) {
  // lines is captured by value, so every connection gets the same text; an empty string sends
  // nothing and models a silent server.
  return [lines](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
    // The send result is ignored because in the failure cases the client may already have hung up.
    if (!lines.empty()) (void)co_await c->Send(lines);
    // Holds the connection until the client ends it, so tests can then observe IsClosed on the
    // server side.
    co_await c->Mux->WaitClosed();
  };
}

// Builds one wrapped hello_reply message; ServerVersion is fixed at 1.0, which
// MilestonesAfterAcceptedHello checks.
std::string helloReply(bool ok, std::string code = "", std::string error = "", std::string uid = "") {
  proto::HelloReply r;
  r.OK = ok;
  r.ErrorCode = std::move(code);
  r.Error = std::move(error);
  r.ServerUID = std::move(uid);
  r.ServerVersion = "1.0";
  return proto::Wrap(proto::kHelloReply, r);
}

std::string kick(std::string reason) { return proto::Wrap(proto::kKick, proto::Kick{std::move(reason)}); }

// "event:code:uid" of every reported event, in order.
std::vector<std::string> events(const Options& o) {
  std::vector<std::string> out;
  // Take drains the buffer, so a later call returns only newer events; every event must carry the
  // remote name set in options.
  for (const auto& ev : o.Telemetry->Take()) {
    EXPECT_EQ(ev.Remote, "home");
    out.push_back(ev.Event + ":" + ev.ErrorCode + ":" + ev.ServerUID);
  }
  return out;
}

// Folds both kinds of error into one comparable string: the FatalError code, or the marker
// (temporary) when asFatal finds none.
std::string fatalCode(const Error& e) {
  const FatalError* f = asFatal(e);
  return f ? f->Code : "(temporary)";
}

// Each case is a server answer that ends the dial. Unusable answers give a temporary error and no
// event. server_full and rate_limited refusals are still temporary but report an error event with
// the server uid. auth_denied becomes fatal. A refusal without a code is fatal with an empty code.
TEST(Session, HandshakeOutcomes) {
  const std::string closedText = "server đóng kết nối khi bắt tay";
  const std::string invalidText = "phản hồi bắt tay không hợp lệ";
  // The overlong case sends 70 KiB with no newline and expects the same text as a silent server; a
  // kick, or a hello_reply whose data is a plain string, counts as an invalid reply.
  struct Case {
    std::string name;
    std::string lines;  // what the server answers the hello with
    std::string err;
    std::string code;  // FatalError code, or "(temporary)"
    std::vector<std::string> events;
  } cases[] = {
      {"silent", "", closedText, "(temporary)", {}},
      {"overlong first line", std::string(70 * 1024, 'x'), closedText, "(temporary)", {}},
      {"not json", "garbage\n", invalidText, "(temporary)", {}},
      {"wrong type", kick("x"), invalidText, "(temporary)", {}},
      {"data not a reply", "{\"type\":\"hello_reply\",\"data\":\"ok\"}\n", invalidText, "(temporary)", {}},
      {"server full", helloReply(false, "server_full", "busy", "u1"), "server_full: busy", "(temporary)",
       {"error:server_full:u1"}},
      {"rate limited", helloReply(false, "rate_limited", "slow down"), "rate_limited: slow down", "(temporary)",
       {"error:rate_limited:"}},
      {"auth denied", helloReply(false, "auth_denied", "bad token", "u1"), "auth_denied: bad token", "auth_denied",
       {"error:auth_denied:u1"}},
      {"refused without code", helloReply(false, "", "no"), ": no", "", {"error::"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Loopback per case keeps connections and telemetry separate.
    Loopback lb(answer(c.lines));
    Options o = lb.options();
    auto got = lb.dial(o);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.err);
    EXPECT_EQ(fatalCode(got.error()), c.code);
    EXPECT_EQ(events(o), c.events);
    // Nothing is left open: the server sees the session end.
    EXPECT_TRUE(lb.runUntil([&] { return lb.last && lb.last->Mux->IsClosed(); }));
  }
}

// An accepted hello reports connect.start, tcp.connected and tls.ok, and reports auth.ok only when
// the reply names a server uid; every event, including the ones emitted before the reply arrived,
// carries that uid.
TEST(Session, MilestonesAfterAcceptedHello) {
  struct Case {
    std::string uid;
    std::vector<std::string> events;
  } cases[] = {
      {"uid-1", {"connect.start::uid-1", "tcp.connected::uid-1", "tls.ok::uid-1", "auth.ok::uid-1"}},
      {"", {"connect.start::", "tcp.connected::", "tls.ok::"}},  // no server id: no auth.ok
  };
  for (const auto& c : cases) {
    Loopback lb(answer(helloReply(true, "", "", c.uid)));
    Options o = lb.options();
    auto got = lb.dial(o);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ((*got)->hello.ServerUID, c.uid);
    EXPECT_EQ((*got)->hello.ServerVersion, "1.0");
    EXPECT_EQ(events(o), c.events);
  }
}

TEST(Session, HelloCarriesTheFieldsInOrder) {
  Loopback lb(answer(helloReply(true)));
  auto got = lb.dial(lb.options());
  ASSERT_TRUE(got.ok()) << got.error().text();
  // Parses the raw hello line the server received with an order-preserving JSON type, so the key
  // order inside data is checked and not just the values.
  auto env = nlohmann::ordered_json::parse(lb.last->HelloLine);
  EXPECT_EQ(env["type"], "hello");
  std::vector<std::string> keys;
  for (auto it = env["data"].begin(); it != env["data"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"proto_version", "client_version", "os", "hostname", "token"}));
  EXPECT_EQ(lb.last->Hello.ProtoVersion, 1);
  EXPECT_EQ(lb.last->Hello.ClientVersion, "9.9");
  EXPECT_EQ(lb.last->Hello.OS, OSArch());
  EXPECT_EQ(lb.last->Hello.Hostname, Hostname());
  EXPECT_EQ(lb.last->Hello.Token, "tok");
  EXPECT_EQ(lb.last->ALPN, "zentu/1");
}

// Points the system trust store at a file holding `certs`, for the length of a scope.
struct TrustStore {
  std::string path = ::testing::TempDir() + "/zentu_trust.pem";
  // SSL_CERT_FILE is the variable OpenSSL's default verify paths read, so public-CA verification
  // in this process sees the written certificates while the object lives.
  explicit TrustStore(const std::vector<const server::CertPair*>& certs) {
    std::ofstream f(path);
    for (auto* c : certs) f << c->CertPEM;
    setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~TrustStore() { unsetenv("SSL_CERT_FILE"); }
};

// Covers pinned, insecure and public-CA modes against the shared certificate, which lists both a
// name and an IP, and against a names-only certificate; every failure must be a fatal tls_fail
// with exactly one error event.
TEST(Session, TrustModes) {
  const auto& cert = testCert();
  // Static, so the second certificate, which lists no IP address, is generated only once.
  static const auto namesOnly = server::SelfSigned({"localhost"}, {}).value();
  // bare is the lower-case hex digest with no prefix; upper rebuilds it as SHA256: followed by
  // upper-case byte pairs joined by colons (ab12… becomes SHA256:AB:12:…), to show the pin accepts
  // that spelling.
  const std::string bare = normFP(FingerprintOf(cert.DER));
  std::string upper = "SHA256:";
  for (size_t i = 0; i < bare.size(); i += 2)
    upper += (i ? ":" : "") + std::string{static_cast<char>(std::toupper(bare[i])), static_cast<char>(std::toupper(bare[i + 1]))};
  // A pin of the right length that differs from bare, used in the mismatch and insecure cases.
  const std::string wrong = "sha256:" + std::string(64, '0');
  // The expected message names the received digest first and then the pinned one, both in
  // lower-case sha256 form.
  const std::string mismatch = Sprintf(
      "fingerprint chứng chỉ KHÔNG khớp (nhận sha256:%s, đã ghim sha256:%s) — có thể bị giả mạo; nếu server đổi "
      "chứng chỉ có chủ đích, chạy lại `zentu remote add`",
      bare, std::string(64, '0'));

  // sni is what the server saw: empty when dialling an IP, the host name otherwise.
  struct Case {
    std::string name;
    const server::CertPair* served;
    std::string host, fingerprint;
    bool insecure, trusted;
    std::string err;  // "" for success; else the tls_fail message
    std::string sni;
  } cases[] = {
      {"pin upper case with colons", &cert, "127.0.0.1", upper, false, false, "", ""},
      {"pin bare lower case", &cert, "localhost", bare, false, false, "", "localhost"},
      {"wrong pin", &cert, "127.0.0.1", wrong, false, false, mismatch, ""},
      {"insecure ignores the pin", &cert, "127.0.0.1", wrong, true, false, "", ""},
      {"public CAs reject self-signed", &cert, "localhost", "", false, false,
       "tls: failed to verify certificate: self-signed certificate", "localhost"},
      {"public CAs, trusted, IP checked", &cert, "127.0.0.1", "", false, true, "", ""},
      {"public CAs, trusted, name checked", &cert, "localhost", "", false, true, "", "localhost"},
      {"public CAs, IP missing", &namesOnly, "127.0.0.1", "", false, true,
       "tls: failed to verify certificate: IP address mismatch", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TrustStore> store;
    // Installed before the server starts; the optional destroys it at the end of the iteration, so
    // later cases run without the extra trust.
    if (c.trusted) store.emplace(std::vector{c.served});
    Loopback lb(answer(helloReply(true)), *c.served);
    Options o = lb.options(c.host);
    // Overrides the pin set by options; an empty string here selects public CAs.
    o.Remote.Fingerprint = c.fingerprint;
    o.Remote.Insecure = c.insecure;
    auto got = lb.dial(o);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(lb.last->SNI, c.sni);
      continue;
    }
    ASSERT_FALSE(got.ok());
    const FatalError* f = asFatal(got.error());
    ASSERT_TRUE(f) << got.error().text();
    EXPECT_EQ(f->Code, "tls_fail");
    EXPECT_EQ(f->Msg, c.err);
    EXPECT_EQ(events(o), std::vector<std::string>{"error:tls_fail:"});
  }
}

// A listener that accepts but never speaks TLS must fail within the handshake limit as a fatal
// tls_fail, while a refused port gives a temporary error with a tcp_refused event; both must
// finish in under 2 s.
TEST(Session, ConnectAndTLSFailures) {
  asio::io_context io;
  asio::ip::tcp::acceptor hang(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::vector<asio::ip::tcp::socket> held;
  // The accepted socket is kept in held, so the connection stays open with no reply until the
  // client's handshake limit expires.
  hang.async_accept([&](boost::system::error_code, asio::ip::tcp::socket s) { held.push_back(std::move(s)); });
  // The temporary acceptor binds an ephemeral port and is destroyed at the end of the statement,
  // leaving a port number that nothing listens on.
  uint16_t closed = asio::ip::tcp::acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}).local_endpoint().port();

  struct Case {
    std::string server, err, code, event;
  } cases[] = {
      // Accepts TCP, never answers TLS.
      {"127.0.0.1:" + std::to_string(hang.local_endpoint().port()), "tls_fail: tls: handshake: i/o timeout",
       "tls_fail", "error:tls_fail:"},
      {"127.0.0.1:" + std::to_string(closed),
       "tcp: dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused", "(temporary)",
       "error:tcp_refused:"},
  };
  for (const auto& c : cases) {
    Options o;
    o.RemoteName = "home";
    o.Remote.Server = c.server;
    // Verification is skipped, so only reachability and handshake timing decide the outcome.
    o.Remote.Insecure = true;
    o.Telemetry = std::make_shared<Telemetry>();
    o.Telemetry->Level = "standard";
    auto start = std::chrono::steady_clock::now();
    auto got = testing::RunCo(io, dialSession(o, fast()));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.err);
    EXPECT_EQ(fatalCode(got.error()), c.code);
    EXPECT_EQ(events(o), std::vector<std::string>{c.event});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

// After a successful dial the control reader keeps consuming lines. It skips garbage and unknown
// types, keeps only the first kick's reason, and queues at most kReplyQueue unsolicited tunnel
// replies. It collects tunnel-closed notices behind a single wake-up. It ends the session on its
// own only for an overlong line.
TEST(Session, ControlReaderAfterHandshake) {
  auto reply = [](const std::string& id) {
    proto::TunnelReply r;
    r.OK = true;
    r.TunnelID = id;
    return proto::Wrap(proto::kTunnelReply, r);
  };
  auto closedNotice = [](const std::string& name) {
    return proto::Wrap(proto::kTunnelClosed, proto::TunnelClosed{"t", name, "ttl"});
  };
  std::string surplus;
  // Six replies that nobody asked for, enough to fill the reply queue.
  for (int i = 0; i < 6; ++i) surplus += reply("t" + std::to_string(i));

  struct Case {
    std::string name, tail;
    bool kicked;
    std::string reason;
    size_t replies, closed;
  } cases[] = {
      {"kick right behind the hello reply", kick("maintenance"), true, "maintenance", 0, 0},
      {"kick without data", "{\"type\":\"kick\"}\n", true, "", 0, 0},
      {"two kicks behind garbage", "garbage\n{\"type\":\"surprise\"}\n" + kick("first") + kick("second"), true, "first", 0, 0},
      {"surplus replies are dropped, reading goes on", surplus + closedNotice("a") + closedNotice("b") + kick("done"), true,
       "done", kReplyQueue, 2},
      {"overlong line ends the session", std::string(70 * 1024, 'y'), false, "", 0, 0},
      {"garbage only keeps the session", "garbage\n\n{}\n", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb(answer(helloReply(true, "", "", "u") + c.tail));
    auto got = lb.dial(lb.options());
    ASSERT_TRUE(got.ok()) << got.error().text();
    auto s = *got;
    // Only kicks and overlong lines end the reader; for the other cases runUntil must time out
    // after 300 ms, so false is the expected result there.
    bool ends = c.kicked || c.name.starts_with("overlong");
    EXPECT_EQ(lb.runUntil([&] { return s->kicked() || s->sess->IsClosed(); }, ends ? 2s : 300ms), ends);
    EXPECT_EQ(s->kicked(), c.kicked);
    EXPECT_EQ(s->kickMsg(), c.reason);
    // A kick leaves the mux open, while an overlong line closes it.
    EXPECT_EQ(s->sess->IsClosed(), !c.kicked && ends);
    size_t replies = 0;
    // Drains the replies channel without blocking, counting whatever was queued.
    while (s->replies.try_receive([&](boost::system::error_code, proto::TunnelReply) { ++replies; })) {
    }
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(s->takeClosed().size(), c.closed);
    int wakeups = 0;
    while (s->closedCh.try_receive([&](boost::system::error_code) { ++wakeups; })) {
    }
    EXPECT_EQ(wakeups, c.closed ? 1 : 0);  // several notices share one wake-up
  }
}

TEST(Session, WaitKickedAndCancellation) {
  // A kick that arrives later wakes a waiter.
  {
    // The kick is sent 50 ms after the accepted reply, so it arrives after dial has returned and
    // must wake waitKicked.
    Loopback lb([](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
      (void)co_await c->Send(helloReply(true));
      asio::steady_timer t(c->Mux->get_executor(), 50ms);
      co_await t.async_wait(kTuple);
      (void)co_await c->Send(kick("later"));
      co_await c->Mux->WaitClosed();
    });
    auto got = lb.dial(lb.options());
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_TRUE(testing::RunCo(lb.io, (*got)->waitKicked()));
    EXPECT_EQ((*got)->kickMsg(), "later");
  }
  // Cancelling the caller while it waits for the hello reply ends the attempt at once.
  {
    // A silent server with a 10 s HelloReply limit, so only the cancellation can end the wait.
    Loopback lb(answer(""));
    asio::cancellation_signal stop;
    std::optional<Result<std::shared_ptr<session>>> got;
    // Stores the dial result in got, since a detached co_spawn would otherwise discard it.
    auto keep = [](asio::awaitable<Result<std::shared_ptr<session>>> co,
                   std::optional<Result<std::shared_ptr<session>>>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(co));
    };
    SessionLimits l = fast();
    l.HelloReply = 10s;
    Options o = lb.options();
    // Binding the signal's slot gives the spawned coroutine a cancellation slot that the dial's
    // awaits inherit.
    asio::co_spawn(lb.io, keep(dialSession(o, l), got), asio::bind_cancellation_slot(stop.slot(), asio::detached));
    // Waits until the server has accepted, so the cancellation lands while the client waits for
    // the hello reply.
    ASSERT_TRUE(lb.runUntil([&] { return lb.last != nullptr; }));
    stop.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(lb.runUntil([&] { return got.has_value(); }));
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().text(), "operation was canceled");
    // Cancellation is not fatal and reports no telemetry event, and the server still sees the
    // connection close.
    EXPECT_EQ(asFatal(got->error()), nullptr);
    EXPECT_TRUE(lb.runUntil([&] { return lb.last->Mux->IsClosed(); }));
    EXPECT_EQ(events(o), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zentu::client
