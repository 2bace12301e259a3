// The HTTP client against loopback servers: answers, redirects, caps, cut-short bodies, time
// limits and cancellation, request bodies, body sinks, proxies, and TLS with the
// trust-store variables and the chain check.
#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "../../support/http_test_server.h"
#include "test_tls.h"

namespace zentu::net {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zentu::testing::HttpTestServer;
using zentu::testing::Route;

// Builds a request with only the URL and body cap set, and passes the given Context, which is
// empty unless one is supplied.
Result<Response> get(const Client& c, const std::string& url, int64_t cap = 1 << 20, Context ctx = {}) {
  Request r;
  r.url = url;
  r.maxBody = cap;
  return c.Do(ctx, r);
}

ClientOptions withTimeout(std::chrono::milliseconds d) {
  ClientOptions o;
  o.timeout = d;
  return o;
}

// A port that nothing listens on.
int closedPort() {
  // The server is destroyed on return, so its port is handed back with nothing listening on it.
  HttpTestServer s;
  return s.port();
}

// Sets an environment variable for one scope.
struct EnvVar {
  std::string name;
  // An overwrite flag of 1 replaces any earlier value. The destructor removes the variable
  // outright.
  EnvVar(std::string n, const std::string& value) : name(std::move(n)) { setenv(name.c_str(), value.c_str(), 1); }
  ~EnvVar() { unsetenv(name.c_str()); }
};

TEST(HttpClient, AnswerWithStatusHeadersAndBody) {
  HttpTestServer srv;
  // A Route takes a status, a body, extra headers and a sending mode.
  srv.route("/a", {201, "hello", {{"X-Thing", "Value 1"}}, Route::Mode::Whole});
  Client c;
  auto r = get(c, srv.url("/a?q=1"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "hello");
  // received counts body bytes, so "hello" gives 5.
  EXPECT_EQ(r->received, 5);
  EXPECT_FALSE(r->truncated);
  // Header lookup ignores case, so "x-THING" finds "X-Thing".
  EXPECT_EQ(r->header("x-THING"), "Value 1");
  // Any status is an answer, not an error.
  auto missing = get(c, srv.url("/nothing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
  HttpTestServer srv;
  // Routes /r0 through /r9 each redirect to the next one, so reaching /r10 from /r0 takes exactly
  // ten redirects. The expected success shows that ten are allowed.
  for (int i = 0; i < 10; ++i)
    srv.route("/r" + std::to_string(i), {302, "", {{"Location", "/r" + std::to_string(i + 1)}}, Route::Mode::Whole});
  srv.route("/r10", {200, "end", {}, Route::Mode::Whole});
  srv.route("/loop", {301, "", {{"Location", "/loop"}}, Route::Mode::Whole});
  srv.route("/ftp", {302, "", {{"Location", "ftp://127.0.0.1/x"}}, Route::Mode::Whole});
  Client c;
  auto ok = get(c, srv.url("/r0"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->body, "end");
  EXPECT_EQ(ok->url, srv.url("/r10"));

  // A self-redirect never ends, so the client stops once ten redirects are used and reports the
  // failure as an error.
  auto loop = get(c, srv.url("/loop"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().text(), "Get \"" + srv.url("/loop") + "\": stopped after 10 redirects");

  auto ftp = get(c, srv.url("/ftp"));
  ASSERT_FALSE(ftp.ok());
  // A redirect to another scheme fails, and the message names the redirect target rather than the
  // URL first requested.
  EXPECT_EQ(ftp.error().text(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpClient, BodyCapCutsWithoutError) {
  HttpTestServer srv;
  srv.route("/endless", {200, std::string(4096, 'x'), {}, Route::Mode::Endless});
  srv.route("/exact", {200, std::string(1000, 'y'), {}, Route::Mode::Whole});
  Client c;
  // The endless route never stops, so the 10000-byte cap is what ends the read. The truncated flag
  // marks this, and the result still counts as success.
  auto cut = get(c, srv.url("/endless"), 10000);
  ASSERT_TRUE(cut.ok()) << cut.error().text();
  EXPECT_EQ(cut->body.size(), 10000u);
  EXPECT_TRUE(cut->truncated);
  // A body exactly the cap's size comes back whole and is not marked truncated.
  auto exact = get(c, srv.url("/exact"), 1000);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->body.size(), 1000u);
  EXPECT_FALSE(exact->truncated);
}

TEST(HttpClient, TransportErrorsNameMethodAndURL) {
  HttpTestServer srv;
  srv.route("/short", {200, "half", {}, Route::Mode::Short});
  Client c;
  auto shortBody = get(c, srv.url("/short"));
  ASSERT_FALSE(shortBody.ok());
  // A reply that ends before its body does is reported as "unexpected EOF", with the method and
  // URL in front.
  EXPECT_EQ(shortBody.error().text(), "Get \"" + srv.url("/short") + "\": unexpected EOF");

  int port = closedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  // Connection errors carry the dial target, in the form "dial tcp host:port: connect: connection
  // refused".
  auto refused = get(c, url);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST(HttpClient, TimeLimitsAndCancellation) {
  HttpTestServer srv;
  srv.route("/stall", {200, "", {}, Route::Mode::Stall});
  const std::string url = srv.url("/stall");

  // The client's own timeout and a context deadline of the same 300ms give different error texts.
  Client quick(withTimeout(300ms));
  auto t0 = std::chrono::steady_clock::now();
  auto own = get(quick, url);
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().text(), "Get \"" + url + "\": timeout after 300ms");
  // The generous bound checks only that the stall is cut off, not how promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  Client c;
  auto deadline = get(c, url, 1 << 20, Context::WithTimeout(300ms));
  ASSERT_FALSE(deadline.ok());
  EXPECT_EQ(deadline.error().text(), "Get \"" + url + "\": context deadline exceeded");

  CancelSignal cancel;
  // Cancels from another thread 200ms into the request, while the client is still waiting on the
  // stalled route.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.Cancel();
  });
  t0 = std::chrono::steady_clock::now();
  // No deadline is given here, and the second field points at the cancel signal.
  auto cancelled = get(c, url, 1 << 20, Context{std::nullopt, &cancel});
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().text(), "Get \"" + url + "\": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
  HttpTestServer srv;
  srv.route("/echo", {200, "", {}, Route::Mode::Echo});
  Client c;
  Request r;
  r.method = "PUT";
  r.url = srv.url("/echo");
  r.headers = {{"Content-Type", "application/json"}, {"User-Agent", "zentu-cli"}};
  r.body = R"({"a":"b"})";
  auto resp = c.Do({}, r);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  // The echo route returns the raw request it received. This lets the test check the request line,
  // the given headers, and the Content-Length that the client added for the 9-byte JSON body.
  EXPECT_THAT(resp->body, StartsWith("PUT /echo HTTP/1.1\r\n"));
  EXPECT_THAT(resp->body, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(resp->body, HasSubstr("\r\nContent-Length: 9\r\n"));
  EXPECT_THAT(resp->body, ::testing::EndsWith("\r\n\r\n{\"a\":\"b\"}"));
}

TEST(HttpClient, StreamsToSinkWithProgress) {
  HttpTestServer srv;
  std::string data;
  // The numbers 0 to 49999, each followed by a comma, make a body of 288890 bytes.
  for (int i = 0; i < 50000; ++i) data += std::to_string(i) + ",";
  srv.route("/file", {200, data, {}, Route::Mode::Whole});
  std::string got;
  std::vector<std::pair<int64_t, int64_t>> seen;
  Request r;
  r.url = srv.url("/file");
  r.sink = [&](std::string_view chunk) -> Status {
    got.append(chunk);
    return {};
  };
  // A 1 GiB cap keeps the cap out of the way.
  r.maxBody = 1 << 30;
  r.progress = [&](int64_t received, int64_t total) { seen.emplace_back(received, total); };
  auto resp = Client().Do({}, r);
  ASSERT_TRUE(resp.ok()) << resp.error().text();
  // With a sink set, the body string stays empty, while received still counts every byte
  // delivered.
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(resp->received, static_cast<int64_t>(data.size()));
  EXPECT_EQ(got, data);
  ASSERT_FALSE(seen.empty());
  // The last progress call reports received equal to total, which is the full length. Each call
  // reports more bytes than the one before.
  EXPECT_EQ(seen.back(), std::make_pair(static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size())));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
}

TEST(HttpClient, SinkStopsAtTheCapOrItsOwnError) {
  HttpTestServer srv;
  srv.route("/endless", {200, std::string(4096, 'x'), {}, Route::Mode::Endless});
  size_t taken = 0;
  Request r;
  r.url = srv.url("/endless");
  // 10001 is not a multiple of the 4096-byte block that the route repeats. The sink must therefore
  // be handed a partial piece for the total to stop at exactly 10001.
  r.maxBody = 10001;
  r.sink = [&](std::string_view chunk) -> Status {
    taken += chunk.size();
    return {};
  };
  auto cut = Client().Do({}, r);
  ASSERT_TRUE(cut.ok()) << cut.error().text();
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->received, 10001);
  EXPECT_EQ(taken, 10001u);

  int calls = 0;
  r.maxBody = 1 << 30;
  r.sink = [&](std::string_view) -> Status {
    ++calls;
    // A sink error ends the request after a single call, and its text becomes the error, prefixed
    // with the method and URL.
    return Error("disk full");
  };
  auto refused = Client().Do({}, r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Get \"" + r.url + "\": disk full");
  EXPECT_EQ(calls, 1);
}

TEST(HttpClient, ProxyFromEnvironmentUnlessSwitchedOff) {
  HttpTestServer proxy;
  // The proxy route is keyed by the absolute URL, because a proxy receives that URL in the request
  // line.
  proxy.route("http://127.0.0.2:9/via", {200, "", {}, Route::Mode::Echo});
  EnvVar env("http_proxy", proxy.url());
  auto viaProxy = get(Client(), "http://127.0.0.2:9/via");
  ASSERT_TRUE(viaProxy.ok()) << viaProxy.error().text();
  EXPECT_THAT(viaProxy->body, StartsWith("GET http://127.0.0.2:9/via HTTP/1.1\r\n"));

  ClientOptions noProxy;
  noProxy.useProxy = false;
  auto direct = get(Client(noProxy), "http://127.0.0.2:9/via");
  ASSERT_FALSE(direct.ok());
  EXPECT_THAT(direct.error().text(), HasSubstr("dial tcp 127.0.0.2:9: connect: connection refused"));
}

class HttpClientTLS : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps this CA file's name apart from those of other test processes running at
    // the same time.
    caFile_ = "/tmp/zentu-net-ca-" + std::to_string(getpid()) + ".pem";
    FILE* f = std::fopen(caFile_.c_str(), "w");
    std::string pem = pki_.caPEM();
    std::fwrite(pem.data(), 1, pem.size(), f);
    std::fclose(f);
    srv_.route("/ok", {200, "secure", {}, Route::Mode::Whole});
  }
  // Removes the CA file. Each test's EnvVar has already cleared SSL_CERT_FILE by the time this
  // runs.
  void TearDown() override { std::remove(caFile_.c_str()); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(srv_.port()) + "/ok"; }

  zentu::testing::TestPKI pki_;
  // Declared after pki_, so it is initialised after it, and wrap() reads a server context that is
  // already built.
  HttpTestServer srv_{pki_.wrap()};
  std::string caFile_;
};

TEST_F(HttpClientTLS, TrustsTheFileNamedBySSLCertFile) {
  // Without SSL_CERT_FILE the test CA is unknown, so verification fails with a "tls:" error.
  auto untrusted = get(Client(), url());
  ASSERT_FALSE(untrusted.ok());
  EXPECT_THAT(untrusted.error().text(), StartsWith("Get \"" + url() + "\": tls: "));

  EnvVar env("SSL_CERT_FILE", caFile_);
  auto trusted = get(Client(), url());
  ASSERT_TRUE(trusted.ok()) << trusted.error().text();
  EXPECT_EQ(trusted->body, "secure");
}

TEST_F(HttpClientTLS, ChainCheckSeesPresentedChainAndItsRefusalIsTheError) {
  EnvVar env("SSL_CERT_FILE", caFile_);
  std::vector<std::vector<std::string>> calls;
  ClientOptions accept;
  // The check receives the presented chain as DER strings: the leaf first, then the CA that was
  // added as an extra chain certificate.
  accept.chainCheck = [&](const std::vector<std::string>& presented) -> Status {
    calls.push_back(presented);
    return {};
  };
  auto ok = get(Client(accept), url());
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{pki_.der(pki_.leaf), pki_.der(pki_.ca)}));

  ClientOptions refuse;
  refuse.chainCheck = [](const std::vector<std::string>&) -> Status { return Error("pin mismatch: not this key"); };
  auto refused = get(Client(refuse), url());
  ASSERT_FALSE(refused.ok());
  // The check's refusal text replaces the TLS error and follows the method and URL.
  EXPECT_EQ(refused.error().text(), "Get \"" + url() + "\": pin mismatch: not this key");
  // A second request checks again: nothing of the refused connection is reused.
  auto again = get(Client(refuse), url());
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error().text(), HasSubstr("pin mismatch"));
}

}  // namespace
}  // namespace zentu::net
