// The account commands against the dev server's fake control plane: device sign-in and what
// it stores, its refusals and interruption (nothing stored), whoami with refresh-token
// rotation, the nodes table, and logout with the API reachable or not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/child.h"
#include "support/dev_server.h"
#include "support/process.h"

namespace zentu::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a fresh temporary directory that holds zentu's config and state, so nothing a run
// stores carries over into another test.
class Account : public ::testing::Test {
 protected:
  TempDir dir;

  std::unique_ptr<DevServer> cloudServer(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--cloud", "127.0.0.1:0"});
    return std::make_unique<DevServer>(dir, "cloud", extra);
  }
  ProcessOptions opts() const {
    ProcessOptions o;
    o.env = ZentuEnv(dir);
    o.env["ZENTU_TOKEN"] = std::nullopt;  // it would stand in for every stored token
    o.cwd = dir.path();
    return o;
  }
  ProcessResult Run(const std::vector<std::string>& args) const { return RunProcess(ZENTU_BIN, args, opts()); }
  std::string config() const { return ReadText(dir.file("cfg/config.yml")); }
  // Takes the first "rt_" in credentials.json up to the next double quote, so {"cloud": "rt_x1"}
  // gives rt_x1. With no such token the result is empty, which the tests read as signed out.
  std::string storedToken() const {
    std::string creds = ReadText(dir.file("cfg/credentials.json"));
    auto at = creds.find("rt_");
    return at == std::string::npos ? "" : creds.substr(at, creds.find('"', at) - at);
  }
  // A refresh with `token` straight at the control plane: the HTTP status.
  static std::string refreshStatus(const DevServer& s, const std::string& token) {
    // -o /dev/null throws the body away and -w prints only the status code, so the result is a
    // string such as "400".
    return Curl({"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-d", R"({"refresh_token":")" + token + "\"}",
                 "http://" + s.cloud + "/api/v1/token/refresh"})
        .out;
  }
};

// One sign-in is carried through whoami, nodes and logout. Each step depends on what the step
// before it stored, so the order of the steps matters.
TEST_F(Account, LoginWhoamiLogout) {
  auto srv = cloudServer();
  const std::string api = "http://" + srv->cloud;
  auto login = Run({"login", "--api", api, "--no-browser", "--qr"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_THAT(login.out, HasSubstr("enter the code above.\n\n     ▄▄▄▄▄▄▄"));  // the QR code, before the wait
  // The QR code has to be printed before the wait line, so that it is on screen while login is
  // waiting.
  EXPECT_LT(login.out.find("▄▄▄▄▄▄▄"), login.out.find("Waiting for you"));
  EXPECT_THAT(login.out, HasSubstr("  To authenticate, open the following link in a browser:\n\n    " + api + "/device?code="));
  EXPECT_THAT(login.out, HasSubstr("(expires in 10 minutes)\n  Or open " + api + "/device and enter the code above."));
  EXPECT_THAT(login.out, HasSubstr("✔ Signed in: dev@zentu.localhost (free plan) · device"));
  EXPECT_THAT(config(), HasSubstr("default_remote: cloud"));
  EXPECT_THAT(config(), HasSubstr("type: cloud"));
  EXPECT_THAT(config(), HasSubstr("api: " + api));
  const std::string first = storedToken();
  ASSERT_FALSE(first.empty());

  auto who = Run({"whoami"});
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out, "dev@zentu.localhost (id 1) · plan free · API " + api + "\n");
  // whoami refreshed its session, so credentials.json now holds a token other than first.
  const std::string rotated = storedToken();
  EXPECT_NE(rotated, first);
  EXPECT_EQ(refreshStatus(*srv, first), "400");  // the old token was used up by the rotation

  auto nodes = Run({"nodes"});
  ASSERT_EQ(nodes.status, 0) << nodes.err;
  EXPECT_THAT(nodes.out, ::testing::StartsWith("   NODE  REGION  PING  LOAD  TUNNEL  SCORE  NOTES\n★  dev"));
  EXPECT_THAT(nodes.out, HasSubstr("★  dev   local   "));
  EXPECT_THAT(nodes.out, HasSubstr("0%    0/1000  "));
  EXPECT_THAT(nodes.out, HasSubstr("will be selected\n"));

  // logout has to remove the cloud remote and its token on this machine and also revoke the token
  // on the server, which refreshStatus checks.
  auto out = Run({"logout"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "Signed out and revoked this device.\n");
  EXPECT_EQ(out.err, "");
  EXPECT_THAT(config(), Not(HasSubstr("cloud")));
  EXPECT_EQ(storedToken(), "");
  EXPECT_EQ(refreshStatus(*srv, rotated), "400");  // revoked on the server

  auto again = Run({"whoami"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: not signed in to cloud remote \"cloud\" — run: zentu login\n");
}

TEST_F(Account, RefusedSignInsStoreNothing) {
  struct Case {
    std::string outcome, want;
  };
  // All cases share dir, so the file checks after each case also show that the earlier cases left
  // nothing behind.
  for (const auto& c : std::vector<Case>{{"deny", "bạn (hoặc người dùng) đã từ chối yêu cầu đăng nhập"},
                                         {"expire", "mã đã hết hạn, hãy chạy lại `zentu login`"}}) {
    SCOPED_TRACE(c.outcome);
    auto srv = cloudServer({"--cloud-outcome", c.outcome});
    auto r = Run({"login", "--api", "http://" + srv->cloud, "--no-browser"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + c.want + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/config.yml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/credentials.json")));
  }
  // No server is started on port 1, so the very first request, the POST for a device code, fails
  // to connect.
  auto r = Run({"login", "--api", "http://127.0.0.1:1", "--no-browser"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("error: could not connect to http://127.0.0.1:1: Post \"http://127.0.0.1:1/api/v1/device/code\""));
}

// An edge fingerprint that is no fingerprint (here the next flag, taken as its value) would pin a
// word and make every later run fail with a mismatch: refused before anything is asked.
TEST_F(Account, EdgeFingerprintMustBeSixtyFourHexDigits) {
  // The flag takes --insecure as its value and is refused with status 2, the same status the
  // command-line tests get for an unknown flag.
  auto r = Run({"login", "--api", "http://127.0.0.1:1", "--edge-fingerprint", "--insecure"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("invalid value \"--insecure\" for flag -edge-fingerprint: "));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/config.yml")));
}

TEST_F(Account, InterruptWhileWaitingStoresNothing) {
  auto srv = cloudServer({"--cloud-outcome", "manual"});
  // SIGINT is sent only after the wait line is seen, so it arrives while login waits for approval
  // and not before.
  Child z(ZENTU_BIN, {"login", "--api", "http://" + srv->cloud, "--no-browser"}, opts(), dir.path(), "login");
  ASSERT_TRUE(z.WaitOut("Waiting for you to approve")) << z.Err();
  z.Signal(SIGINT);
  EXPECT_EQ(z.Wait(), 1);
  EXPECT_EQ(z.Err(), "error: context canceled\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/config.yml")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/credentials.json")));
}

TEST_F(Account, Authtoken) {
  auto srv = cloudServer({"--token", ZENTU_AUTHTOKEN_PREFIX "e2e"});
  const std::string api = "http://" + srv->cloud;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A token without the prefix gets the usage line. A prefixed token that the server does not
  // accept gets HTTP 401. In neither case may config.yml be written.
  const std::vector<Case> refused = {
      {{"authtoken", "plain-token", "--api", api}, "error: usage: zentu authtoken <" ZENTU_AUTHTOKEN_PREFIX "...>  (or set ZENTU_AUTHTOKEN)\n"},
      {{"authtoken", ZENTU_AUTHTOKEN_PREFIX "wrong", "--api", api}, "error: invalid authtoken: unauthorized (HTTP 401)\n"},
  };
  for (const auto& c : refused) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/config.yml")));
  }
  auto ok = Run({"authtoken", ZENTU_AUTHTOKEN_PREFIX "e2e", "--api", api});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "✔ Authtoken saved for dev@zentu.localhost (free plan). Open a tunnel: zentu http 3000\n");
  EXPECT_THAT(config(), HasSubstr("default_remote: cloud"));
  auto who = Run({"whoami"});  // the authtoken is the bearer token as it is
  EXPECT_EQ(who.out, "dev@zentu.localhost (id 1) · plan free · API " + api + "\n");
}

// The regex allows exactly one sha256 line, one for each certificate in the chain, whether the
// target is host:port or an https URL.
TEST_F(Account, PinPrintsTheChainsPins) {
  auto srv = cloudServer({"--cloud-tls", "127.0.0.1:0"});
  // The fake control plane's self-signed certificate is a chain of one.
  for (const std::string& arg : {srv->cloudTLS, "https://" + srv->cloudTLS + "/"}) {
    auto r = Run({"pin", arg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::MatchesRegex("SPKI pin of the certificate chain \\(leaf → CA\\)\\. Pin the leaf \\+ a backup "
                                                "pin \\(intermediate CA or spare key\\):\n"
                                                "  sha256/[A-Za-z0-9+/]{43}=  # CN=[^\n]+\n"
                                                "\nApply:  zentu login --api-pin sha256/AAA\\.\\.\\.,sha256/BBB\\.\\.\\.\n"));
  }
  // A missing argument and an extra argument are both usage errors with status 1, not the
  // flag-parse status 2.
  for (const auto& args : std::vector<std::vector<std::string>>{{"pin"}, {"pin", "a:1", "b:2"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: usage: zentu pin <host[:port]>\n");
  }
}

// SSL_CERT_FILE makes zentu trust the fake's self-signed certificate, so only the pin can make the
// connection fail.
TEST_F(Account, PinnedLoginOverHTTPS) {
  auto srv = cloudServer({"--cloud-tls", "127.0.0.1:0"});
  const std::string api = "https://" + srv->cloudTLS;
  auto o = opts();
  o.env["SSL_CERT_FILE"] = srv->cloudCert;
  auto pin = RunProcess(ZENTU_BIN, {"pin", srv->cloudTLS}, o);
  ASSERT_EQ(pin.status, 0) << pin.err;
  // A pin is "sha256/" (7 characters) followed by the base64 of a 32-byte digest, which is 44
  // characters ending in one '='. That makes 51 characters in all.
  const auto at = pin.out.find("sha256/");
  const std::string good = pin.out.substr(at, 7 + 44);

  // A wrong pin: no request reaches the server, so the device-code request fails first.
  auto bad = RunProcess(ZENTU_BIN, {"login", "--api", api, "--no-browser", "--api-pin", "sha256/" + std::string(43, 'A') + "="}, o);
  // The wrong pin has a valid form, 43 A's and '=', but it matches no key in the chain, so the
  // very first request is refused.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: could not connect to " + api + ": Post \"" + api + "/api/v1/device/code\": SPKI pin không khớp: chuỗi chứng chỉ của " +
                         api + " không chứa khóa công khai đã ghim (có thể bị MITM hoặc chứng chỉ đã đổi khóa)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("cfg/config.yml")));

  // Two pins with a space and a trailing comma: both stored, and used by later commands.
  auto ok = RunProcess(ZENTU_BIN, {"login", "--api", api, "--no-browser", "--api-pin", good + ", sha256/spare,"}, o);
  // The pin list is split on commas, spaces are trimmed and the empty piece after the trailing
  // comma is dropped, so api_pins ends up with exactly two entries.
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("    " + api + "/device?code="));
  EXPECT_THAT(config(), HasSubstr("api_pins:\n      - " + good + "\n      - sha256/spare\n"));
  EXPECT_EQ(RunProcess(ZENTU_BIN, {"whoami"}, o).status, 0);
}

TEST_F(Account, LogoutWithTheAPIGoneStillSignsOut) {
  auto srv = cloudServer();
  ASSERT_EQ(Run({"login", "--api", "http://" + srv->cloud, "--no-browser"}).status, 0);
  // Stopping the dev server makes the revoke request fail. logout must still clear the local
  // state, only warn on stderr, and exit 0.
  srv.reset();
  auto out = Run({"logout"});
  EXPECT_EQ(out.status, 0);
  EXPECT_THAT(out.err, HasSubstr("warning: could not revoke the session on the server: Post \""));
  EXPECT_EQ(out.out, "Signed out and revoked this device.\n");
  EXPECT_EQ(storedToken(), "");
  EXPECT_THAT(config(), Not(HasSubstr("cloud")));
}

}  // namespace
}  // namespace zentu::testing
