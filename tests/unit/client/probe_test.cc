/*
 * Tests the tunnel probe, which dials a server, runs TLS against a pinned certificate fingerprint,
 * sends a hello, reads the reply and times each step. The Server fixture starts a real
 * TunnelListener on loopback with a self-signed certificate and answers with fixed lines. It keeps
 * the last connection, so tests can inspect the hello the probe sent. Each result names the failed
 * step ("tcp", "tls" or "auth", empty on success) and gives the error, the per-step durations and
 * the reply.
 */
#include "client/tunnel/probe.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "../../support/plain_http_server.h"
#include "../../support/run_co.h"
#include "client/connect/tlsconf.h"
#include "server/control_server.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;
using server::ServerConn;

// A function-local static, so the certificate is made once; the listener and the fingerprint
// pinned in options() must use the same one.
const server::CertPair& probeCert() {
  static const auto cert = server::SelfSigned({"localhost"}, {"127.0.0.1"}).value();
  return cert;
}

// Builds a wrapped HelloReply with fixed server fields, so tests can check that those fields are
// kept even when the reply refuses.
std::string reply(bool ok, std::string code = "", std::string text = "") {
  proto::HelloReply r;
  r.OK = ok;
  r.ErrorCode = std::move(code);
  r.Error = std::move(text);
  r.ServerUID = "srv-1";
  r.ServerVersion = "2.3.4";
  r.ExposeMode = "subdomain";
  r.PublicHost = "tunnel.test";
  return proto::Wrap(proto::kHelloReply, r);
}

// A tunnel server on loopback answering the hello with `lines`; keeps the last connection.
struct Server {
  asio::io_context io;
  std::shared_ptr<ServerConn> last;
  std::shared_ptr<server::TunnelListener> listener;

  // The handler keeps the connection, sends lines if there are any, then waits until the mux
  // closes so the probe can still read. With empty lines nothing is sent, which the probe treats
  // as a silent server.
  explicit Server(std::string lines) {
    listener = server::TunnelListener::Start(io.get_executor(), probeCert(),
                                                [this, lines](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
                                                  last = c;
                                                  if (!lines.empty()) (void)co_await c->Send(lines);
                                                  co_await c->Mux->WaitClosed();
                                                })
                   .value();
  }
  // An empty server argument means the listener's own address; the fingerprint is always pinned to
  // probeCert.
  Options options(std::string server = "") {
    Options o;
    o.Remote.Server = server.empty() ? listener->Address() : server;
    o.Remote.Fingerprint = FingerprintOf(probeCert().DER);
    o.Token = "secret";
    o.Version = "0.9.1";
    return o;
  }
  ProbeResult probe(const Options& o) {
    SessionLimits l;
    // Bounds the wait for a reply, so the silent-server case ends quickly.
    l.HelloReply = 300ms;
    return testing::RunCo(io, Probe(o, l));
  }
};

TEST(Probe, Success) {
  Server s(reply(true));
  ProbeResult r = s.probe(s.options());
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(r.Step, "");
  EXPECT_GT(r.TCP, 0ns);
  EXPECT_GT(r.TLS, 0ns);
  EXPECT_GT(r.Auth, 0ns);
  EXPECT_EQ(r.Hello.ServerUID, "srv-1");
  EXPECT_EQ(r.Hello.ServerVersion, "2.3.4");
  EXPECT_EQ(r.Hello.ExposeMode, "subdomain");
  EXPECT_EQ(r.Hello.PublicHost, "tunnel.test");
  ASSERT_TRUE(s.last);
  // The probe's hello carries OS "probe", an empty Hostname, and the token and version from
  // Options, over ALPN "zentu/1".
  EXPECT_EQ(s.last->Hello.OS, "probe");
  EXPECT_EQ(s.last->Hello.Hostname, "");
  EXPECT_EQ(s.last->Hello.Token, "secret");
  EXPECT_EQ(s.last->Hello.ClientVersion, "0.9.1");
  EXPECT_EQ(s.last->Hello.ProtoVersion, 1);
  EXPECT_EQ(s.last->ALPN, "zentu/1");
}

// A refusal error joins the code and the text with ": ". TCP and TLS are timed in every case, but
// Auth only when a reply line was read and parsed.
TEST(Probe, AuthStepFailures) {
  struct Case {
    std::string name, lines, err;
    bool authTimed;
  } cases[] = {
      {"refused token", reply(false, "auth_denied", "invalid token"), "auth_denied: invalid token", true},
      {"silent server", "", "server không phản hồi", false},
      {"not an envelope", "garbage\n", "phản hồi không hợp lệ", false},
      // The type is not checked: a first line whose data is a reply counts.
      {"any type with reply data", "{\"type\":\"kick\",\"data\":{\"ok\":true}}\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s(c.lines);
    ProbeResult r = s.probe(s.options());
    EXPECT_EQ(r.Err ? r.Err->text() : "", c.err);
    EXPECT_EQ(r.Step, c.err.empty() ? "" : "auth");
    EXPECT_GT(r.TCP, 0ns);
    EXPECT_GT(r.TLS, 0ns);
    EXPECT_EQ(r.Auth > 0ns, c.authTimed);
  }
  Server refused(reply(false, "auth_denied", "invalid token"));
  ProbeResult r = refused.probe(refused.options());
  EXPECT_EQ(r.Hello.ErrorCode, "auth_denied");  // the refusal is kept
  EXPECT_EQ(r.Hello.ServerUID, "srv-1");
}

TEST(Probe, ConnectAndTLSFailures) {
  Server s(reply(true));
  // Binding an ephemeral port and closing it gives an address that refuses connects. The
  // PlainHTTPServer address then makes the probe fail at the tls step.
  asio::ip::tcp::acceptor closed(s.io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string closedAddr = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  testing::PlainHTTPServer http(s.io);

  ProbeResult tcp = s.probe(s.options(closedAddr));
  EXPECT_EQ(tcp.Step, "tcp");
  ASSERT_TRUE(tcp.Err);
  EXPECT_EQ(tcp.Err->text(), "dial tcp " + closedAddr + ": connect: connection refused");
  // A failed dial leaves TCP at zero, just as a failed handshake leaves TLS at zero below.
  EXPECT_EQ(tcp.TCP, 0ns);

  ProbeResult plain = s.probe(s.options(http.Address()));
  EXPECT_EQ(plain.Step, "tls");
  EXPECT_TRUE(plain.Err);
  EXPECT_GT(plain.TCP, 0ns);
  EXPECT_EQ(plain.TLS, 0ns);

  Options wrong = s.options();
  // A well-formed pin that does not match fails at tls. The error equals CheckPin's text and holds
  // both the received fingerprint in normalized form and the pinned one in lowercase.
  wrong.Remote.Fingerprint = "SHA256:" + std::string(64, 'A');
  ProbeResult pin = s.probe(wrong);
  EXPECT_EQ(pin.Step, "tls");
  ASSERT_TRUE(pin.Err);
  EXPECT_EQ(pin.Err->text(), CheckPin(probeCert().DER, wrong.Remote.Fingerprint));
  EXPECT_NE(pin.Err->text().find("nhận sha256:" + normFP(FingerprintOf(probeCert().DER)) + ", đã ghim sha256:" +
                                 std::string(64, 'a')),
            std::string::npos);
}

}  // namespace
}  // namespace zentu::client
