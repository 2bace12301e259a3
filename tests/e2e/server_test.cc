// zentu against zentu-server, all real on loopback: a certificate authority made here signs
// the public wildcard certificate (*.example.test); visitors come over HTTP and HTTPS with
// curl --resolve, TLS passthrough is routed by SNI, tokens are added and revoked and a renewed
// certificate is taken with SIGHUP, a kept name survives a restart, and SIGTERM drains before
// the server exits 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDomain = "example.test";

// A TLS service that answers every connection with one fixed page: the local end of a
// passthrough tunnel, so the page can only have come through untouched TLS.
constexpr const char* kTLSService = R"py(
import socket, ssl, sys, threading
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print("port=%d" % srv.getsockname()[1], flush=True)
def serve(c):
    try:
        s = ctx.wrap_socket(c, server_side=True)
        s.recv(4096)
        s.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\npassthrough-ok")
        s.close()
    except Exception:
        pass
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)py";

class ServerTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<Child> local, server;
  int localHTTP = 0;
  std::map<std::string, std::string> addr;  // control, http, https, admin
  std::string fingerprint;
  int starts = 0;
  std::string moreLimits;  // lines under limits:, each "  key: value\n"
  std::string headerTimeout = "5s";

  void SetUp() override {
    int localTCP = 0;
    ASSERT_NO_FATAL_FAILURE(StartLocalService(dir, local, localHTTP, localTCP));
    makeCertificates();
  }

  void openssl(const std::vector<std::string>& args) {
    auto r = RunProcess("/usr/bin/openssl", args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // ca.pem signs wild.pem (*.example.test, the server's) and sec.pem (the passthrough service's).
  void makeCertificates() {
    makeAuthority("ca");
    issue("ca", "wild", "DNS:*.example.test");
    issue("ca", "sec", "DNS:sec.example.test");
  }

  void makeAuthority(const std::string& ca) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
             "/CN=zentu test " + ca, "-keyout", dir.file(ca + ".key"), "-out", dir.file(ca + ".pem")});
  }

  // <name>.pem and <name>.key, signed by the authority <ca>.
  void issue(const std::string& ca, const std::string& name, const std::string& san) {
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=" + name, "-keyout",
             dir.file(name + ".key"), "-out", dir.file(name + ".csr")});
    WriteText(dir.file(name + ".ext"), "subjectAltName=" + san + "\n");
    openssl({"x509", "-req", "-in", dir.file(name + ".csr"), "-CA", dir.file(ca + ".pem"), "-CAkey", dir.file(ca + ".key"),
             "-CAcreateserial", "-days", "2", "-extfile", dir.file(name + ".ext"), "-out", dir.file(name + ".pem")});
  }

  // The listeners are on free ports at the first start and stay on them afterwards.
  void writeConfig() {
    std::string yml = std::string("domain: ") + kDomain + "\nlisten:\n";
    for (const char* k : {"control", "http", "https", "admin"})
      yml += std::string("  ") + k + ": " + (addr.count(k) ? addr[k] : "127.0.0.1:0") + "\n";
    yml += "  tcp_ports: 'off'\ntls:\n  public_cert: " + dir.file("wild.pem") +
           "\n  public_key: " + dir.file("wild.key") + "\nstate_dir: " + dir.file("srv") +
           "\ntokens_file: " + dir.file("tokens") + "\naccess_log: " + dir.file("access.log") +
           "\ndrain_timeout: 20s\nclients:\n  bob:\n    redirect_https: true\nlimits:\n  header_timeout: " +
           headerTimeout + "\n" + moreLimits;
    WriteText(dir.file("server.yml"), yml);
  }

  ProcessResult serverCmd(const std::vector<std::string>& args) {
    writeConfig();
    std::vector<std::string> all = {"--config", dir.file("server.yml")};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(ZENTU_SERVER_BIN, all);
  }

  std::string AddToken(const std::string& name) {
    auto r = serverCmd({"token", "add", name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  void StartServer() {
    writeConfig();
    server = std::make_unique<Child>(ZENTU_SERVER_BIN, std::vector<std::string>{"--config", dir.file("server.yml")},
                                     ProcessOptions{}, dir.path(), "server" + std::to_string(++starts));
    ASSERT_TRUE(server->WaitOut("ready\n")) << server->Err();
    std::string out = server->Out();
    for (const char* k : {"control", "http", "https", "admin", "fingerprint"}) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(out, m, std::regex(std::string("(^|\n)") + k + "=(\\S+)"))) << out;
      addr[k] = m[2];
    }
    fingerprint = addr["fingerprint"];
    writeConfig();
    std::filesystem::create_directories(dir.file("cfg"));
    WriteText(dir.file("cfg/config.yml"), "default_remote: self\nremotes:\n  self:\n    server: " + addr["control"] +
                                              "\n    fingerprint: " + fingerprint + "\n");
  }

  void Reload() {
    std::string before = server->Err();
    size_t n = 0;
    for (size_t p = 0; (p = before.find("reloaded", p)) != std::string::npos; ++p) ++n;
    server->Signal(SIGHUP);
    ASSERT_TRUE(Child::WaitFor(
        [&] {
          std::string err = server->Err();
          size_t m = 0;
          for (size_t p = 0; (p = err.find("reloaded", p)) != std::string::npos; ++p) ++m;
          return m > n;
        },
        10s))
        << server->Err();
  }

  std::unique_ptr<Child> Zentu(const std::string& token, std::vector<std::string> args, const std::string& name) {
    ProcessOptions opts;
    opts.env = ZentuEnv(dir);
    opts.env["ZENTU_TOKEN"] = token;
    return std::make_unique<Child>(ZENTU_BIN, args, opts, dir.path(), name);
  }

  std::unique_ptr<Child> HTTPTunnel(const std::string& token, int port, const std::string& sub, const std::string& name,
                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"http", std::to_string(port), "--ui", "json", "--subdomain", sub};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zentu(token, args, name);
  }

  int port(const std::string& key) { return std::stoi(addr[key].substr(addr[key].rfind(':') + 1)); }

  // curl to scheme://host:port/path, the name resolved to loopback, trusting the test's CA.
  ProcessResult Get(const std::string& scheme, const std::string& host, const std::string& path,
                    std::vector<std::string> extra = {}) {
    int p = port(scheme);
    std::vector<std::string> args = {"--resolve", host + ":" + std::to_string(p) + ":127.0.0.1", "--cacert",
                                     dir.file("ca.pem"), "-i"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(scheme + "://" + host + ":" + std::to_string(p) + path);
    return Curl(args);
  }
};

TEST_F(ServerTest, HTTPAndHTTPSFrontsPassthroughAccessLogAndMetrics) {
  std::string token = AddToken("alice");
  ASSERT_EQ(ReadText(dir.file("tokens")).find(token), std::string::npos) << "the token must not be stored in clear";
  StartServer();
  auto z = HTTPTunnel(token, localHTTP, "app", "app");
  std::string url = TunnelTest::WaitURL(*z);
  EXPECT_EQ(url, "https://app.example.test:" + std::to_string(port("https"))) << z->Err();

  std::string host = std::string("app.") + kDomain;
  auto plain = Get("http", host, "/echo");
  EXPECT_NE(plain.out.find("X-Forwarded-Proto: http\r\n"), std::string::npos) << plain.out;
  auto tls = Get("https", host, "/echo", {"-H", "X-Forwarded-Proto: forged"});
  EXPECT_NE(tls.out.find("HTTP/1.1 200"), std::string::npos) << tls.out << tls.err;
  EXPECT_NE(tls.out.find("X-Forwarded-Proto: https\r\n"), std::string::npos) << tls.out;
  EXPECT_EQ(tls.out.find("forged"), std::string::npos) << tls.out;
  EXPECT_NE(tls.out.find("X-Forwarded-For: 127.0.0.1"), std::string::npos) << tls.out;
  EXPECT_NE(Get("https", std::string("none.") + kDomain, "/").out.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_NE(Get("https", host, "/1k?token=hush&page=2").out.find("HTTP/1.1 200"), std::string::npos);

  // bob's tunnels send plain-HTTP visitors to HTTPS.
  std::string bob = AddToken("bob");
  Reload();
  auto red = HTTPTunnel(bob, localHTTP, "red", "red");
  ASSERT_FALSE(TunnelTest::WaitURL(*red).empty()) << red->Err();
  auto moved = Get("http", std::string("red.") + kDomain, "/a?b=c");
  EXPECT_NE(moved.out.find("HTTP/1.1 308"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find("Location: https://red.example.test:" + std::to_string(port("https")) + "/a?b=c\r\n"),
            std::string::npos)
      << moved.out;

  // The passthrough service has its own certificate and key; the server only routes by name.
  Child tlsService("/usr/bin/python3", {"-c", kTLSService, dir.file("sec.pem"), dir.file("sec.key")}, ProcessOptions{},
                   dir.path(), "tls-service");
  std::string servicePort = tlsService.WaitOutGroup(std::regex(R"(port=(\d+))"), 10s);
  ASSERT_FALSE(servicePort.empty()) << tlsService.Err();
  auto sec = HTTPTunnel(token, std::stoi(servicePort), "sec", "sec", {"--tls-passthrough"});
  ASSERT_FALSE(TunnelTest::WaitURL(*sec).empty()) << sec->Err();
  auto through = Get("https", std::string("sec.") + kDomain, "/");
  EXPECT_NE(through.out.find("passthrough-ok"), std::string::npos) << through.out << through.err;

  // One JSON line per visitor connection, its query masked.
  ASSERT_TRUE(Child::WaitFor([&] { return ReadText(dir.file("access.log")).find("page=2") != std::string::npos; }, 5s));
  std::string log = ReadText(dir.file("access.log"));
  std::regex line(
      R"re(\{"time":"[^"]+","tunnel":"app\.example\.test","client":"alice","visitor":"127\.0\.0\.1","scheme":"https",)re"
      R"re("method":"GET","target":"/1k\?page=2\\u0026token=%2A%2A%2A","status":200,"bytes_in":\d+,"bytes_out":\d+,"duration_ms":\d+\})re");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_EQ(log.find("hush"), std::string::npos);

  auto metrics = Curl({"http://" + addr["admin"] + "/metrics"});
  EXPECT_NE(metrics.out.find("zentu_server_tunnels{kind=\"tls_passthrough\"} 1"), std::string::npos)
      << metrics.status << metrics.out << metrics.err << addr["admin"] << server->Err() << server->Running();
  ProcessOptions in;
  in.stdinText = metrics.out;
  auto check = RunProcess("/usr/bin/promtool", {"check", "metrics"}, in);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ServerTest, TokensReloadAndKeptNamesSurviveARestart) {
  std::string alice = AddToken("alice");
  StartServer();
  auto a = HTTPTunnel(alice, localHTTP, "keep", "alice");
  ASSERT_FALSE(TunnelTest::WaitURL(*a).empty()) << a->Err();

  // A client added while the server runs is let in after SIGHUP, and may not take alice's name.
  // The same reload takes a renewed public certificate, from another authority here so that
  // curl can tell which one it was shown.
  std::string bob = AddToken("bob");
  makeAuthority("ca2");
  issue("ca2", "wild", "DNS:*.example.test");
  Reload();
  EXPECT_NE(Get("https", "keep.example.test", "/echo", {"--cacert", dir.file("ca2.pem")}).out.find("HTTP/1.1 200"),
            std::string::npos)
      << "a reload keeps the sessions and serves the new certificate";
  EXPECT_EQ(Get("https", "keep.example.test", "/echo").out.find("HTTP/1.1 200"), std::string::npos)
      << "the old certificate is no longer shown";
  auto b = HTTPTunnel(bob, localHTTP, "keep", "bob-keep");
  EXPECT_TRUE(b->WaitErr("keep.example.test is already in use") || b->WaitOut("keep.example.test is already in use"))
      << b->Out() << b->Err();
  auto b2 = HTTPTunnel(bob, localHTTP, "bob", "bob");
  ASSERT_FALSE(TunnelTest::WaitURL(*b2).empty()) << b2->Err();

  // Revoked: alice's running session is ended.
  ASSERT_EQ(serverCmd({"token", "revoke", "alice"}).status, 0);
  Reload();
  EXPECT_TRUE(a->WaitErr("token revoked") || a->WaitOut("token revoked")) << a->Out() << a->Err();

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(30s), 0) << server->Err();
  std::string alice2 = AddToken("alice");
  StartServer();
  auto b3 = HTTPTunnel(bob, localHTTP, "keep", "bob-keep2");
  EXPECT_TRUE(b3->WaitErr("keep.example.test is already in use") || b3->WaitOut("keep.example.test is already in use"))
      << b3->Out() << b3->Err();
  auto a2 = HTTPTunnel(alice2, localHTTP, "keep", "alice2");
  EXPECT_EQ(TunnelTest::WaitURL(*a2), "https://keep.example.test:" + std::to_string(port("https"))) << a2->Err();
}

TEST_F(ServerTest, VisitorLimitAndSigtermDrain) {
  moreLimits = "  max_visitors_per_tunnel: 1\n";
  std::string token = AddToken("alice");
  StartServer();
  auto z = HTTPTunnel(token, localHTTP, "dl", "dl");
  ASSERT_FALSE(TunnelTest::WaitURL(*z).empty()) << z->Err();
  std::string req = "GET /echo HTTP/1.1\r\nHost: dl.example.test\r\n\r\n";
  RawConn open(port("http"));
  open.Send(req);
  ASSERT_NE(open.ReadUntil("\r\n\r\n").find("200 OK"), std::string::npos);
  {
    RawConn second(port("http"));
    second.Send(req);
    std::string page = second.ReadToEnd();
    EXPECT_NE(page.find("HTTP/1.1 429 Too Many Requests"), std::string::npos) << page;
    EXPECT_NE(page.find("Retry-After: 5"), std::string::npos) << page;
  }

  server->Signal(SIGTERM);
  ASSERT_TRUE(server->WaitErr("draining")) << server->Err();
  EXPECT_THROW(RawConn{port("http")}, std::runtime_error) << "a draining server takes no new visitors";
  EXPECT_TRUE(server->Running());
  open.Send(req);  // the open connection is still carried
  EXPECT_NE(open.ReadUntil("\r\n\r\n").find("200 OK"), std::string::npos);
  open.CloseWrite();
  open.ReadToEnd();
  EXPECT_EQ(server->Wait(30s), 0) << server->Err();
}

// A visitor that never finishes its head and one that goes quiet after an answer are both let
// go by the server; neither is waited for by the other.
TEST_F(ServerTest, SlowAndQuietVisitorsAreClosed) {
  headerTimeout = "1s";
  moreLimits = "  idle_timeout: 1s\n";
  std::string token = AddToken("alice");
  StartServer();
  auto z = HTTPTunnel(token, localHTTP, "idle", "idle");
  ASSERT_FALSE(TunnelTest::WaitURL(*z).empty()) << z->Err();

  RawConn slow(port("http"));
  slow.Send("GET /echo HTTP/1.1\r\nHost: idle.exam");
  RawConn quiet(port("http"));
  quiet.Send("GET /echo HTTP/1.1\r\nHost: idle.example.test\r\n\r\n");
  ASSERT_NE(quiet.ReadUntil("\r\n\r\n").find("200 OK"), std::string::npos);

  // The quiet one is closed and no longer counted as open.
  quiet.ReadToEnd(20s);
  auto metrics = Curl({"http://" + addr["admin"] + "/metrics"});
  EXPECT_NE(metrics.out.find("\nzentu_server_visitor_connections 0\n"), std::string::npos) << metrics.out;

  // The slow one was closed before its head was whole: finishing it now gets no answer.
  slow.ReadToEnd(20s);
  try {
    slow.Send("ple.test\r\n\r\n");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(slow.ReadToEnd(3s).find("HTTP/1.1"), std::string::npos);
}

// The packaged unit passes systemd's own checks (with ExecStart pointing at this build).
TEST(ServerUnit, VerifiesWithSystemdAnalyze) {
  TempDir d;
  std::string unit = ReadText(ZENTU_SERVER_UNIT);
  ASSERT_FALSE(unit.empty());
  unit = std::regex_replace(unit, std::regex("/usr/bin/zentu-server"), ZENTU_SERVER_BIN);
  WriteText(d.file("zentu-server.service"), unit);
  auto r = RunProcess("/usr/bin/systemd-analyze", {"verify", d.file("zentu-server.service")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace zentu::testing
