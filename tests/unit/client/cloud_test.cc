// The cloud API client against loopback servers: request conventions, status handling and
// APIError texts, the body cap, the device-login polling loop, and SPKI pinning over TLS.
#include "client/cloud/cloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../../support/http_test_server.h"
#include "../net/test_tls.h"
#include "client/connect/spki_pin.h"

namespace zentu::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zentu::testing::HttpTestServer;
using zentu::testing::Route;

// Each call builds a new context with its own ten-second deadline, so a request that never gets an
// answer fails the test instead of hanging it.
net::Context ctx10() { return net::Context::WithTimeout(10s); }

Route answer(int status, std::string body) { return Route{status, std::move(body), {}}; }

TEST(Cloud, RequestConventions) {
  HttpTestServer srv;
  // The echo comes back as an error page, so the APIError's description is the raw request.
  srv.route("/api/v1/me", Route{418, "", {}, Route::Mode::Echo});
  srv.route("/api/v1/token/refresh", Route{418, "", {}, Route::Mode::Echo});
  // The base is passed with trailing slashes added; API must equal the bare base, so NewCloud
  // trims them and paths such as /api/v1/me are not joined into a double slash.
  Cloud c = NewCloud(srv.url("//"));
  EXPECT_EQ(c.API, srv.url());

  // An empty token means an anonymous request, which must carry no Authorization header at all.
  auto anon = c.GetMe(ctx10(), "");
  ASSERT_FALSE(anon);
  const APIError* api = asAPI(anon.error());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->Code, "http_error");
  EXPECT_THAT(api->Desc, HasSubstr("GET /api/v1/me HTTP/1.1"));
  EXPECT_THAT(api->Desc, HasSubstr("Content-Type: application/json"));
  EXPECT_THAT(api->Desc, HasSubstr("User-Agent: zentu-cli"));
  EXPECT_THAT(api->Desc, Not(HasSubstr("Authorization")));

  auto withToken = c.GetMe(ctx10(), "tok1");
  EXPECT_THAT(asAPI(withToken.error())->Desc, HasSubstr("Authorization: Bearer tok1"));

  auto refresh = c.Refresh(ctx10(), "r1");
  EXPECT_THAT(asAPI(refresh.error())->Desc, HasSubstr("POST /api/v1/token/refresh"));
  EXPECT_THAT(asAPI(refresh.error())->Desc, HasSubstr(R"({"refresh_token":"r1"})"));
}

TEST(Cloud, StatusHandlingAndErrorTexts) {
  struct Case {
    int status;
    std::string body;
    std::string wantText;  // "" : success
    int wantAPIStatus;     // 0: not an APIError
  };
  // A 15-byte valid record, then kMaxAPIBody spaces, then "garbage": the cap ends the read inside
  // the spaces, so the decoder sees the record plus whitespace and succeeds.
  const std::string cut = R"({"email":"a@x"})" + std::string(kMaxAPIBody, ' ') + "garbage";
  // An error body's "error" becomes the code, followed by ": description" when "error_description"
  // is given and by " (HTTP n)" when it is not; without an "error" member, as with plain text or
  // an empty body, the code is http_error and the raw body is the description. Decode failures on
  // a 2xx answer are plain errors, hence status 0.
  const std::vector<Case> cases = {
      {401, R"({"error":"unauthorized"})", "unauthorized (HTTP 401)", 401},
      {400, R"({"error":"invalid_grant","error_description":"token reused"})", "invalid_grant: token reused", 400},
      {500, "oops\n", "http_error: oops", 500},
      {502, "", "http_error (HTTP 502)", 502},
      {503, R"({"error_description":"no code"})", R"(http_error: {"error_description":"no code"})", 503},
      {200, "<html>", "invalid character", 0},
      {204, "", "unexpected end of JSON input", 0},
      {200, R"({"email":7})", "json: field \"email\"", 0},
      {200, R"({"id":3,"email":"a@x","plan":"free"})", "", 0},
      {200, cut, "", 0},  // the cap cuts the trailing garbage, which is not an error
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.status) + " " + tc.body.substr(0, 60));
    HttpTestServer srv;
    srv.route("/api/v1/me", answer(tc.status, tc.body));
    auto me = NewCloud(srv.url()).GetMe(ctx10(), "t");
    if (tc.wantText.empty()) {
      ASSERT_TRUE(me) << me.error().text();
      EXPECT_EQ(me->Email, "a@x");
      continue;
    }
    ASSERT_FALSE(me);
    EXPECT_THAT(me.error().text(), HasSubstr(tc.wantText));
    const APIError* api = asAPI(me.error());
    EXPECT_EQ(api ? api->Status : 0, tc.wantAPIStatus);
  }
  // An answer without a body is fine where no record is expected.
  HttpTestServer srv;
  srv.route("/api/v1/token/revoke", answer(204, ""));
  EXPECT_TRUE(NewCloud(srv.url()).Revoke(ctx10(), "r"));
}

TEST(Cloud, RedirectsKeepTheTokenOnItsHostAndHangingServersTimeOut) {
  HttpTestServer srv;
  // Same server, another host name: the bearer token must not follow.
  srv.route("/api/v1/me", Route{302, "", {{"Location", "http://localhost:" + std::to_string(srv.port()) + "/echo"}}});
  srv.route("/echo", Route{418, "", {}, Route::Mode::Echo});
  auto me = NewCloud(srv.url()).GetMe(ctx10(), "secret-token");
  ASSERT_FALSE(me);
  ASSERT_TRUE(asAPI(me.error()));
  EXPECT_THAT(asAPI(me.error())->Desc, HasSubstr("Host: localhost:"));
  EXPECT_THAT(asAPI(me.error())->Desc, Not(HasSubstr("secret-token")));

  // Stall accepts the request and never answers, so only the 300 ms deadline can end the call.
  srv.route("/api/v1/nodes", Route{200, "", {}, Route::Mode::Stall});
  auto start = std::chrono::steady_clock::now();
  auto nodes = NewCloud(srv.url()).Nodes(net::Context::WithTimeout(300ms), "t");
  ASSERT_FALSE(nodes);
  EXPECT_THAT(nodes.error().text(), HasSubstr("Get \"" + srv.url() + "/api/v1/nodes\": context deadline exceeded"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Cloud, NodeListDecoding) {
  struct Case {
    std::string body;
    std::string wantErr;
    size_t count;
  };
  // Absent members keep zero values and a null list is empty, but a non-number, a fractional
  // capacity, an object in place of the list, or a top-level array fails with a text naming the
  // problem.
  const std::vector<Case> cases = {
      {R"({"nodes":[{"code":"a","control_addr":"127.0.0.1:1","load":0.25,"weight":80,"capacity":10}]})", "", 1},
      {R"({"nodes":[{"code":"a"},{}]})", "", 2},  // missing members keep zero values
      {R"({"nodes":null})", "", 0},
      {R"({"nodes":[{"code":"a","load":NaN}]})", "invalid", 0},
      {R"({"nodes":[{"code":"a","load":"high"}]})", "field \"load\"", 0},
      {R"({"nodes":[{"code":"a","capacity":1.5}]})", "field \"capacity\"", 0},
      {R"({"nodes":{"code":"a"}})", "not a list", 0},
      {R"([1,2])", "not an object", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    HttpTestServer srv;
    srv.route("/api/v1/nodes", answer(200, tc.body));
    auto nodes = NewCloud(srv.url()).Nodes(ctx10(), "t");
    if (!tc.wantErr.empty()) {
      ASSERT_FALSE(nodes);
      EXPECT_THAT(nodes.error().text(), HasSubstr(tc.wantErr));
      continue;
    }
    ASSERT_TRUE(nodes) << nodes.error().text();
    EXPECT_EQ(nodes->size(), tc.count);
  }
}

// Serves the answers of `script` one per poll: the sleep hook installs the next one.
struct PollScript {
  HttpTestServer srv;
  std::vector<Route> answers;
  std::vector<std::chrono::milliseconds> waits;

  // PollToken calls the hook before every poll, the first included, so the hook records the
  // requested wait and installs answers[next] for the poll that follows; returning an empty Status
  // lets the loop go on without really sleeping.
  Result<TokenSet> run(const Cloud& c, DeviceStart start) {
    size_t next = 0;
    return c.PollToken(ctx10(), start, "1.2.3", [&](const net::Context&, std::chrono::milliseconds d) -> Status {
      waits.push_back(d);
      if (next < answers.size()) srv.route("/api/v1/device/token", answers[next++]);
      return {};
    });
  }
};

// A 400 answer whose JSON names only an error code, the form the polling loop reads to decide
// whether to go on.
Route apiErr(const std::string& code) { return Route{400, R"({"error":")" + code + R"("})", {}}; }

TEST(Cloud, PollTokenIntervalsAndEndings) {
  PollScript ok;
  ok.answers = {apiErr("slow_down"), apiErr("slow_down"), apiErr("authorization_pending"),
                Route{200, R"({"access_token":"a","refresh_token":"r2","expires_in":60,"user":{"email":"e@x","plan":"pro"}})", {}}};
  // The last two DeviceStart values are the expiry (600) and the interval (5), in seconds.
  auto tok = ok.run(NewCloud(ok.srv.url()), DeviceStart{"dc", "UC", "", "", 600, 5});
  ASSERT_TRUE(tok) << tok.error().text();
  EXPECT_EQ(tok->RefreshToken, "r2");
  EXPECT_EQ(tok->User.Plan, "pro");
  // Traced: 5s before the first poll; slow_down adds five, giving 10s; a second slow_down gives
  // 15s; authorization_pending keeps 15s before the poll that returns the tokens.
  EXPECT_THAT(ok.waits, ElementsAre(5s, 10s, 15s, 15s));

  struct Case {
    Route answer;
    std::string want;
  };
  // Two codes end the loop with fixed texts; any other code ends it with the APIError's own text.
  const std::vector<Case> endings = {{apiErr("access_denied"), kDeviceDenied},
                                     {apiErr("expired_token"), kDeviceCodeExpired},
                                     {apiErr("server_broke"), "server_broke (HTTP 400)"}};
  for (const auto& e : endings) {
    PollScript p;
    p.answers = {e.answer};
    auto r = p.run(NewCloud(p.srv.url()), DeviceStart{"dc", "UC", "", "", 600, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), e.want);
    EXPECT_THAT(p.waits, ElementsAre(5s));  // an interval of 0 means 5 seconds
  }
}

TEST(Cloud, PollTokenKeepsPollingThroughFailuresUntilExpiry) {
  int port;
  {
    HttpTestServer gone;
    port = gone.port();
  }
  Cloud c = NewCloud("http://127.0.0.1:" + std::to_string(port));
  int polls = 0;
  // Expiry and interval are one second each, but the hook waits only 100 ms, so failed polls are
  // retried until the second runs out and expiry, not a connection error, is reported.
  auto r = c.PollToken(ctx10(), DeviceStart{"dc", "UC", "", "", 1, 1}, "v", [&](const net::Context&, auto) -> Status {
    ++polls;
    std::this_thread::sleep_for(100ms);
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kDeviceCodeExpired);
  // About ten waits fit in the second; a loaded machine may manage far fewer.
  EXPECT_GE(polls, 3);
}

TEST(Cloud, PollTokenEndsWithTheContext) {
  HttpTestServer srv;
  srv.route("/api/v1/device/token", apiErr("authorization_pending"));
  CancelSignal cancel;
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    cancel.Cancel();
  });
  // With no hook the real wait is used and the context has no deadline, so only the cancel at 100
  // ms can end the one-second wait.
  auto r = NewCloud(srv.url()).PollToken(net::Context{std::nullopt, &cancel}, DeviceStart{"dc", "UC", "", "", 600, 1}, "v");
  // Joined before any ASSERT can return early, since destroying a joinable std::thread ends the
  // program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "context canceled");
}

class CloudPinned : public ::testing::Test {
 protected:
  // The test CA is written to a PEM file and named in SSL_CERT_FILE so normal chain verification
  // passes; the pins are then all that differs between the calls below.
  void SetUp() override {
    caFile = ::testing::TempDir() + "cloud_ca.pem";
    FILE* f = fopen(caFile.c_str(), "w");
    fputs(pki.caPEM().c_str(), f);
    fclose(f);
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  zentu::testing::TestPKI pki;
  std::string caFile;
};

TEST_F(CloudPinned, PinnedChainAcceptedOtherwiseNoRequestIsSent) {
  HttpTestServer srv(pki.wrap());
  srv.route("/api/v1/me", answer(200, R"({"email":"a@x"})"));
  const std::string base = "https://127.0.0.1:" + std::to_string(srv.port()) + "/";
  const std::string caPin = SPKIPin(zentu::testing::TestPKI::der(pki.ca));
  // A SHA-256 digest is 32 bytes, which base64 turns into 44 characters with one trailing '='.
  ASSERT_EQ(caPin.size(), 44u);

  // The CA's pin matches the second certificate of the chain; spaces and the prefix do not matter.
  auto me = NewCloudPinned(base, {"  sha256/" + caPin + " ", "sha256/other"}).GetMe(ctx10(), "t");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(srv.requests().size(), 1u);

  auto bad = NewCloudPinned(base, {"sha256/" + std::string(43, 'A') + "="}).GetMe(ctx10(), "t");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("Get \"" + base + "api/v1/me\""));
  EXPECT_THAT(bad.error().text(), HasSubstr("SPKI pin không khớp: chuỗi chứng chỉ của " + base + " không chứa khóa công khai đã ghim"));
  // Still one, from the first call: the pin check ends the connection before any request bytes are
  // written.
  EXPECT_EQ(srv.requests().size(), 1u);  // the refused connection sent nothing
}

}  // namespace
}  // namespace zentu::client
