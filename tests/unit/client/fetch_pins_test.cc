// The pin lines of a web server's chain, read from a server that negotiates ALPN the way strict
// HTTPS servers do: h2 or http/1.1, and a fatal no_application_protocol alert for anything else.
#include "client/connect/fetch_pins.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>

#include "../net/test_tls.h"
#include "client/connect/spki_pin.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;

class StrictWebServer {
 public:
  explicit StrictWebServer(int maxVersion) {
    // The client hangs up right after the handshake, while the server may still be writing.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX_set_max_proto_version(pki.server, maxVersion);
    SSL_CTX_set_alpn_select_cb(pki.server, select, this);
    http = std::make_unique<testing::HttpTestServer>(pki.wrap());
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(http->port()); }
  // The protocols the last client offered, joined with ",".
  std::string offered() {
    std::lock_guard lock(mu_);
    return offered_;
  }

  testing::TestPKI pki;

 private:
  static int select(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                    void* arg) {
    auto* self = static_cast<StrictWebServer*>(arg);
    std::string names;
    for (unsigned i = 0; i < inlen; i += 1 + in[i])
      names += (names.empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(in + i + 1), in[i]);
    {
      std::lock_guard lock(self->mu_);
      self->offered_ = names;
    }
    static const unsigned char kWeb[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, kWeb, sizeof kWeb, in, inlen) != OPENSSL_NPN_NEGOTIATED)
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
  }

  std::mutex mu_;
  std::string offered_;

 public:
  // Last, so that its threads stop before anything they use goes away.
  std::unique_ptr<testing::HttpTestServer> http;
};

TEST(FetchPins, ReadsTheChainOfAStrictWebServer) {
  struct Case {
    const char* what;
    int maxVersion;
  } cases[] = {{"TLS 1.3", TLS1_3_VERSION}, {"TLS 1.2 only", TLS1_2_VERSION}};
  for (const auto& c : cases) {
    StrictWebServer srv(c.maxVersion);
    auto lines = FetchPins(net::Context::WithTimeout(5s), srv.address());
    ASSERT_TRUE(lines.ok()) << c.what << ": " << lines.error().text();
    const std::vector<std::string> want = {
        "sha256/" + SPKIPin(testing::TestPKI::der(srv.pki.leaf)) + "  # CN=127.0.0.1",
        "sha256/" + SPKIPin(testing::TestPKI::der(srv.pki.ca)) + "  # CN=zentu test CA",
    };
    EXPECT_EQ(*lines, want) << c.what;
    EXPECT_EQ(srv.offered(), "h2,http/1.1") << c.what;
  }
}

}  // namespace
}  // namespace zentu::client
