/*
 * Tests FetchCert, which connects to a TLS server and reports its leaf certificate's fingerprint,
 * subject and expiry, and whether the system store accepts it for the given host. CertServer runs
 * a tunnel listener on its own context and runs each fetch on that same context through RunCo, so
 * listener and client advance together. TrustOnly replaces the system store with a test root
 * through environment variables for one test's lifetime. The failure test covers a missing port, a
 * non-TLS peer and a refused connection.
 */
#include "client/connect/fetch_cert.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <fstream>

#include "../../support/plain_http_server.h"
#include "../../support/run_co.h"
#include "../../support/test_ca.h"
#include "client/connect/tlsconf.h"
#include "client/tunnel/probe.h"
#include "server/control_server.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;

// A TLS listener serving `cert`; FetchCert never gets as far as a hello. The listener refuses
// every ALPN protocol but "zentu/1", so each fetch that succeeds here also shows it offered.
struct CertServer {
  asio::io_context io;
  std::shared_ptr<server::TunnelListener> listener;
  explicit CertServer(const server::CertPair& cert) {
    // The script never sends a hello reply; it only holds the connection until it closes.
    listener = server::TunnelListener::Start(io.get_executor(), cert, [](std::shared_ptr<server::ServerConn> c)
                                                                             -> asio::awaitable<void> {
                 co_await c->Mux->WaitClosed();
               }).value();
  }
  Result<CertInfo> fetch(const std::string& host) {
    // Runs on the listener's own context, so the server side of the handshake advances while the
    // fetch waits.
    return testing::RunCo(io, FetchCert(host + ":" + std::to_string(listener->Port()), 2s));
  }
};

TEST(FetchCert, SelfSigned) {
  // With a 30-day lifetime the remaining time is just under 30 days, which the truncating division
  // below turns into 29.
  auto cert = server::SelfSigned({"localhost"}, {"127.0.0.1"}, 30).value();
  CertServer s(cert);
  auto got = s.fetch("127.0.0.1");
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->Fingerprint, FingerprintOf(cert.DER));
  // The fingerprint text is 71 characters: a 7-character prefix plus 64.
  EXPECT_EQ(got->Fingerprint.size(), 7u + 64u);
  EXPECT_EQ(normFP(got->Fingerprint), normFP(FingerprintOf(cert.DER)));
  EXPECT_EQ(got->Subject, "CN=localhost");
  // A self-signed certificate is not valid for the system store.
  EXPECT_FALSE(got->SystemValid);
  auto days = std::chrono::duration_cast<std::chrono::hours>(got->NotAfter - std::chrono::system_clock::now()).count() / 24;
  EXPECT_EQ(days, 29);
}

// The test root stands in for the system store, for this test only.
struct TrustOnly {
  // dir names a directory that is never created, so the file is the only source of roots.
  std::string file = ::testing::TempDir() + "/zentu_fetch_root.pem";
  std::string dir = ::testing::TempDir() + "/zentu_fetch_nodir";
  explicit TrustOnly(const std::string& pem) {
    std::ofstream(file) << pem;
    // Overwrites any existing value for the rest of the test process.
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    setenv("SSL_CERT_DIR", dir.c_str(), 1);
  }
  ~TrustOnly() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
};

TEST(FetchCert, PublicAuthorityWithIntermediate) {
  testing::TestCA ca("DNS:localhost");
  server::CertPair served{ca.ChainPEM, ca.KeyPEM, {}};
  CertServer s(served);
  {
    // An untrusted certificate is still reported, only with SystemValid false.
    auto untrusted = s.fetch("localhost");
    ASSERT_TRUE(untrusted.ok()) << untrusted.error().text();
    EXPECT_FALSE(untrusted->SystemValid);
  }
  TrustOnly trust(ca.RootPEM);
  auto named = s.fetch("localhost");
  ASSERT_TRUE(named.ok()) << named.error().text();
  EXPECT_TRUE(named->SystemValid);
  EXPECT_EQ(named->Subject, "CN=zentu test server");
  // The fingerprint covers the leaf alone, not the whole chain.
  EXPECT_EQ(named->Fingerprint, FingerprintOf({reinterpret_cast<const uint8_t*>(ca.LeafDER.data()), ca.LeafDER.size()}));
  auto mismatched = s.fetch("127.0.0.1");  // the certificate names no IP address
  ASSERT_TRUE(mismatched.ok()) << mismatched.error().text();
  EXPECT_FALSE(mismatched->SystemValid);

  // The engine's public-CA mode accepts the same server.
  Options o;
  // Remote.Fingerprint stays empty, so Probe must validate through the system store, now the test
  // root.
  o.Remote.Server = "localhost:" + std::to_string(s.listener->Port());
  SessionLimits l;
  l.HelloReply = 200ms;
  // The short HelloReply limit makes the probe give up soon after TLS, since the listener never
  // answers.
  ProbeResult r = testing::RunCo(s.io, Probe(o, l));
  EXPECT_EQ(r.Step, "auth");  // past TLS; the listener above never answers the hello
}

TEST(FetchCert, Failures) {
  asio::io_context io;
  // An address without a port fails before any connection; only the error's prefix is checked.
  auto noPort = testing::RunCo(io, FetchCert("127.0.0.1"));
  ASSERT_FALSE(noPort.ok());
  EXPECT_EQ(noPort.error().text().rfind("địa chỉ server phải có dạng host:port: ", 0), 0u) << noPort.error().text();

  testing::PlainHTTPServer http(io);
  // A plain HTTP peer cannot complete a TLS handshake; only a non-empty error is required.
  auto garbage = testing::RunCo(io, FetchCert(http.Address()));
  ASSERT_FALSE(garbage.ok());
  EXPECT_NE(garbage.error().text(), "");

  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string addr = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  // Closing the acceptor leaves a port with nothing listening, so the connect is refused.
  closed.close();
  auto refused = testing::RunCo(io, FetchCert(addr));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "dial tcp " + addr + ": connect: connection refused");
}

}  // namespace
}  // namespace zentu::client
