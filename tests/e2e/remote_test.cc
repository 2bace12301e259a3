// `zentu remote` against a tunnel server on loopback: trust on first use, list, remove,
// default, and the connection test with its failure steps. The server runs in this process;
// the child gets its own config directory, no update check and no system trust store.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "../support/plain_http_server.h"
#include "../support/test_ca.h"
#include "server/control_server.h"
#include "support/child.h"
#include "support/dev_server.h"
#include "support/process.h"

namespace zentu::testing {
namespace {

namespace asio = boost::asio;
// The only token the test tunnel server accepts; SetUp writes it to t.txt with a trailing newline,
// and the later successful auth step shows that newline does not become part of the token.
const std::string kToken = "s3cret";

// A tunnel server that accepts kToken and refuses anything else; a plain HTTP server beside it.
struct Servers {
  // io is declared before the listener and the HTTP server so it is built before them and
  // destroyed after them.
  asio::io_context io;
  // The work guard keeps io.run() on the thread from returning while no work is queued, so the
  // servers stay up between connections.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<server::TunnelListener> tunnel;
  PlainHTTPServer http{io};
  std::thread thread;

  explicit Servers(const server::CertPair& cert) {
    // Each connection gets one hello reply and is then held open until its multiplexer closes.
    tunnel = server::TunnelListener::Start(io.get_executor(), cert, [](std::shared_ptr<server::ServerConn> c)
                                                                         -> asio::awaitable<void> {
               proto::HelloReply r;
               // Only the exact kToken passes; anything else gets the auth_denied/"invalid token"
               // pair that the denied case expects verbatim.
               r.OK = c->Hello.Token == kToken;
               if (r.OK) {
                 // These four values come back in the OK line of `remote test`.
                 r.ServerUID = "srv-e2e";
                 r.ServerVersion = "1.2.3";
                 r.ExposeMode = "subdomain";
                 r.PublicHost = "tunnel.localhost";
               } else {
                 r.ErrorCode = "auth_denied";
                 r.Error = "invalid token";
               }
               (void)co_await c->Send(proto::Wrap(proto::kHelloReply, r));
               // Awaiting the close keeps the server side of the connection alive until the client
               // hangs up after its checks.
               co_await c->Mux->WaitClosed();
             }).value();
    // The thread starts only after the listener exists, so no handler can run before tunnel is
    // set.
    thread = std::thread([this] { io.run(); });
  }
  // Stop and io.stop are posted so they run on the io thread, never concurrently with a handler;
  // join then waits for io.run() to return before the members are destroyed.
  ~Servers() {
    asio::post(io, [this] {
      tunnel->Stop();
      io.stop();
    });
    thread.join();
  }
  // The host:port the listener actually bound, passed to the child as --server.
  std::string addr() const { return tunnel->Address(); }
};

const server::CertPair& selfSigned() {
  static const auto cert = server::SelfSigned({"localhost"}, {"127.0.0.1"}).value();
  return cert;
}

// True when stat succeeds; the failure cases use it to show that neither config.yml nor
// credentials.json was written.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Every test gets its own temporary home and a fresh pair of servers, because both are members
// built with the fixture.
class Remote : public ::testing::Test {
 protected:
  TempDir home;
  // The servers are running before SetUp, so any test can use their addresses at once.
  Servers servers{selfSigned()};
  std::string cfg = home.file("cfg/config.yml");
  std::string creds = home.file("cfg/credentials.json");

  // t.txt is a relative path in the commands; it resolves because Options sets the child's working
  // directory to home.
  void SetUp() override { WriteText(home.file("t.txt"), kToken + "\n"); }

  // Builds an isolated environment for the child; entries in env replace the defaults, and a
  // nullopt value removes the variable instead of setting it.
  ProcessOptions Options(const std::map<std::string, std::optional<std::string>>& env = {}) {
    ProcessOptions opts;
    // ZENTU_TOKEN, the locale variables and XDG_CONFIG_HOME are removed so the host's settings
    // cannot change tokens, paths or wording.
    opts.env = {{"HOME", home.path()},
                {"ZENTU_CONFIG_DIR", home.file("cfg")},
                {"ZENTU_STATE_DIR", home.file("state")},
                {"ZENTU_NO_UPDATE_CHECK", "1"},
                {"ZENTU_TOKEN", std::nullopt},
                {"LANG", std::nullopt},
                {"LC_ALL", std::nullopt},
                {"LC_MESSAGES", std::nullopt},
                {"ZENTU_LANG", std::nullopt},
                {"XDG_CONFIG_HOME", std::nullopt},
                // No system roots: a certificate is public only when a test says so.
                {"SSL_CERT_FILE", home.file("no-roots.pem")},
                {"SSL_CERT_DIR", home.file("no-roots")}};
    // Applied last, so a test can point SSL_CERT_FILE at its own root or add ZENTU_* overrides.
    for (auto& [k, v] : env) opts.env[k] = v;
    opts.cwd = home.path();
    return opts;
  }

  // Runs zentu once and waits for it; with the default empty input, standard input is at end at
  // once, which the trust prompt reads as no.
  ProcessResult Run(std::vector<std::string> args, std::string input = "",
                    std::map<std::string, std::optional<std::string>> env = {}) {
    ProcessOptions opts = Options(env);
    opts.stdinText = std::move(input);
    return RunProcess(ZENTU_BIN, args, opts);
  }

  void WriteConfig(const std::string& text) {
    std::filesystem::create_directories(home.file("cfg"));
    WriteText(cfg, text);
  }

  // Shorthand for `remote add <name>` followed by the given flags.
  ProcessResult Add(const std::string& name, std::vector<std::string> extra, std::string input = "") {
    std::vector<std::string> args = {"remote", "add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, std::move(input));
  }
};

// "  ✔ TCP          12ms" and the like.
std::string stepRE(const char* mark, const char* label) {
  // The label is passed with any padding it needs: "TCP " forces at least one space before the
  // duration, while " *" allows none after a long label such as "Authentication".
  return std::string("  ") + mark + " " + label + " *(0s|[0-9.]+m?s)\n";
}

TEST_F(Remote, TrustOnFirstUse) {
  // "n", an empty line, end of input and "nope" all cancel: exit 1, "canceled", and neither file
  // is created.
  for (const char* answer : {"n\n", "\n", "", "nope\n"}) {
    auto r = Add("home", {"--server", servers.addr(), "--token-file", "t.txt"}, answer);
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_EQ(r.err, "error: canceled\n");
    EXPECT_NE(r.out.find("Server " + servers.addr() + " uses a certificate that is NOT in a public CA (self-signed).\n"
                         "  Subject:     CN=localhost\n  Fingerprint: sha256:"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Trust and pin? [y/N] "), std::string::npos);
    EXPECT_FALSE(exists(cfg));
    EXPECT_FALSE(exists(creds));
  }
  // Yes is accepted in either case and with surrounding spaces; re-adding the same name succeeds
  // each time and stays the default.
  for (const char* answer : {"Y\n", "y\n", " yes \n"}) {
    auto r = Add("home", {"--server", servers.addr(), "--token-file", "t.txt"}, answer);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no process-list note for a token file
    EXPECT_NE(r.out.find("[y/N] Added remote \"home\" → " + servers.addr() + " (default)\nCheck: zentu remote test home\n"),
              std::string::npos)
        << r.out;
  }
  std::smatch m;
  const std::string config = ReadText(cfg);
  // The pin is stored as "sha256:" plus 64 lowercase hex digits.
  ASSERT_TRUE(std::regex_search(config, m, std::regex("fingerprint: (sha256:[0-9a-f]{64})"))) << config;
  EXPECT_NE(ReadText(creds).find(kToken), std::string::npos);

  // With the pin saved, the TLS step passes against the self-signed certificate and all three
  // steps succeed.
  auto t = Run({"remote", "test", "home"});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  // regex_match must cover the whole output, so the dots in the version and host are escaped.
  EXPECT_TRUE(std::regex_match(t.out, std::regex("Checking remote \"home\" \\(" + servers.addr() + "\\)\n" + stepRE("✔", "TCP ") +
                                                     stepRE("✔", "TLS 1.3") + stepRE("✔", "Authentication") +
                                                     "\nOK · server srv-e2e v1\\.2\\.3 · expose_mode=subdomain · "
                                                     "host=tunnel\\.localhost · protocol v1\n")))
      << t.out;

  // --yes pins without asking; --token is noted; the default stays.
  auto y = Add("work", {"--server", servers.addr(), "--token", kToken, "--yes"});
  // --yes skips the prompt entirely, so "[y/N]" never appears in the output.
  ASSERT_EQ(y.status, 0) << y.err;
  EXPECT_EQ(y.out.find("[y/N]"), std::string::npos);
  EXPECT_EQ(y.err, "Note: --token appears in the process list; consider --token-file.\n");
  EXPECT_NE(y.out.find("Added remote \"work\" → " + servers.addr() + "\nCheck: zentu remote test work\n"), std::string::npos);
  // With no name, test uses default_remote, which is still home because work was added without
  // --default.
  EXPECT_EQ(Run({"remote", "test"}).status, 0);  // the default, home
}

TEST_F(Remote, TestFailsAtTheStepThatFailed) {
  // This io_context only owns the acceptor and is never run.
  asio::io_context io;
  // Binding port 0 picks a free port; closing the acceptor straight after leaves an address that
  // refuses connections.
  asio::ip::tcp::acceptor gone(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string closed = "127.0.0.1:" + std::to_string(gone.local_endpoint().port());
  gone.close();
  // A well-formed pin that cannot match the server's certificate.
  const std::string wrongPin = "sha256:" + std::string(64, '0');
  // With --insecure or an explicit --fingerprint, add saves the remote without a prompt even for a
  // closed port or a non-TLS server, so each failure shows up only when test runs.
  ASSERT_EQ(Add("closed", {"--server", closed, "--token", "x", "--insecure"}).status, 0);
  ASSERT_EQ(Add("http", {"--server", servers.http.Address(), "--token", "x", "--insecure"}).status, 0);
  ASSERT_EQ(Add("pin", {"--server", servers.addr(), "--token", kToken, "--fingerprint", wrongPin}).status, 0);
  ASSERT_EQ(Add("denied", {"--server", servers.addr(), "--token", "wrong", "--insecure"}).status, 0);

  // For each remote: the step lines expected up to and including the failing one, and the failure
  // line as a regex.
  struct Case {
    const char* name;
    std::string steps, failure;
  } cases[] = {
      {"closed", stepRE("✘", "TCP "), "\nFailed at step \"tcp\": dial tcp " + closed + ": connect: connection refused\n"},
      {"http", stepRE("✔", "TCP ") + stepRE("✘", "TLS 1.3"), "\nFailed at step \"tls\": [^\n]+\n"},
      {"pin", stepRE("✔", "TCP ") + stepRE("✘", "TLS 1.3"),
       "\nFailed at step \"tls\": fingerprint chứng chỉ KHÔNG khớp \\(nhận sha256:[0-9a-f]{64}, đã ghim sha256:0{64}\\)[^\n]+\n"},
      {"denied", stepRE("✔", "TCP ") + stepRE("✔", "TLS 1.3") + stepRE("✘", "Authentication"),
       "\nFailed at step \"auth\": auth_denied: invalid token\n"},
  };
  // Output stops at the first failed step; the later steps are never printed.
  for (const auto& c : cases) {
    auto r = Run({"remote", "test", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    // The address inside the parentheses is matched loosely, since it differs per case.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Checking remote \"" + std::string(c.name) + "\" \\([^)]+\\)\n" +
                                                       c.steps + c.failure)))
        << r.out;
  }
}

TEST_F(Remote, ListRemoveDefaultAndPublicCA) {
  // A CA whose leaf names only DNS:localhost; its root is given to the child only through
  // SSL_CERT_FILE, so it counts as public just for those runs.
  TestCA ca("DNS:localhost");
  // A second set of servers with its own io thread, presenting the CA chain instead of the
  // self-signed pair.
  Servers pub(server::CertPair{ca.ChainPEM, ca.KeyPEM, {}});
  WriteText(home.file("root.pem"), ca.RootPEM);
  // The server is addressed by the name its certificate carries, so hostname verification
  // succeeds.
  const std::string pubAddr = "localhost:" + std::to_string(pub.tunnel->Port());
  // No input is given and none is needed: a valid public certificate means no trust question, and
  // pub becomes the default as the first remote.
  auto added = Run({"remote", "add", "pub", "--server", pubAddr, "--token-file", "t.txt"}, "",
                   {{"SSL_CERT_FILE", home.file("root.pem")}});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(std::regex_match(added.out, std::regex("Certificate valid \\(public CA\\), expires 20[0-9]{2}-[01][0-9]-[0-3][0-9]\n"
                                                     "Added remote \"pub\" → localhost:[0-9]+ \\(default\\)\n"
                                                     "Check: zentu remote test pub\n")))
      << added.out;
  // A public-CA remote keeps no pin, so the test run needs the same root to verify the server
  // again.
  EXPECT_EQ(Run({"remote", "test", "pub"}, "", {{"SSL_CERT_FILE", home.file("root.pem")}}).status, 0);
  // The same server under an address its certificate does not name is not public.
  auto mismatch = Add("ip", {"--server", "127.0.0.1:" + std::to_string(pub.tunnel->Port()), "--token", "x"}, "n\n");
  // Answering "n" cancels, so ip never reaches the config or the list below.
  EXPECT_NE(mismatch.out.find("NOT in a public CA"), std::string::npos) << mismatch.out;

  // The pin uses an uppercase prefix, colons and mixed case; list shows it lowercased, without
  // colons and cut short with "…", and --default moves the default from pub to home.
  ASSERT_EQ(Add("home", {"--server", "127.0.0.1:7000", "--token", "x", "--fingerprint",
                         "SHA256:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef",
                         "--default"})
                .status,
            0);
  ASSERT_EQ(Add("lab", {"--server", "10.0.0.9:7000", "--token", "x", "--insecure"}).status, 0);
  EXPECT_NE(ReadText(cfg).find("SHA256:01:23:45"), std::string::npos);  // stored as typed

  auto l = Run({"remote", "list"});
  EXPECT_EQ(l.status, 0);
  // Rows are sorted by name and each column is as wide as its longest value or header.
  EXPECT_EQ(l.out,
            "NAME  SERVER           CERT PIN                  DEFAULT\n"
            "home  127.0.0.1:7000   sha256:0123456789abcdef…  ✔\n"
            "lab   10.0.0.9:7000    NO (insecure)             \n"
            "pub   " + pubAddr + "  public CA                 \n")
      << l.out;

  EXPECT_EQ(Run({"remote", "remove", "home"}).out, "Remote removed home\n");
  // Removing a name that does not exist still succeeds with the same message.
  EXPECT_EQ(Run({"remote", "remove", "nosuch"}).out, "Remote removed nosuch\n");
  // Removing the default remote also removes default_remote from the saved config.
  EXPECT_EQ(ReadText(cfg).find("default_remote"), std::string::npos) << ReadText(cfg);
  auto noDefault = Run({"remote", "test"});
  EXPECT_EQ(noDefault.status, 1);
  // With no default left, test looks up the empty name and fails.
  EXPECT_EQ(noDefault.err, "error: remote \"\" does not exist\n");

  auto bad = Run({"remote", "default", "nosuch"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: remote \"nosuch\" does not exist\n");
  // Setting a default prints nothing on success.
  auto good = Run({"remote", "default", "lab"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out + good.err, "");
  // lab's row now carries the ✔ in the DEFAULT column.
  EXPECT_NE(Run({"remote", "list"}).out.find("lab   10.0.0.9:7000    NO (insecure)  ✔\n"), std::string::npos);
}

TEST_F(Remote, BadInputWritesNothing) {
  // empty.txt holds only whitespace, which counts as no token; huge.txt is 100 KiB, which the
  // token reader refuses as too large.
  WriteText(home.file("empty.txt"), " \n\t\n");
  WriteText(home.file("huge.txt"), std::string(100 * 1024, 'x'));
  // The shared start of the error when --server has no port and the certificate has to be fetched.
  const std::string noPort = "could not get the certificate from 127.0.0.1: địa chỉ server phải có dạng host:port: ";
  // Each case must exit 1 without creating config.yml or credentials.json.
  struct Case {
    std::vector<std::string> args;
    std::string input, err;  // err: the start of standard error
  } cases[] = {
      {{"remote"}, "", "error: usage: zentu remote add|list|remove|default|test\n"},
      {{"remote", "bogus"}, "", "error: invalid remote command: bogus\n"},
      {{"remote", "add", "home"}, "", "error: usage: zentu remote add <name> --server host:port [--token ...]\n"},
      {{"remote", "add", "a", "b", "--server", "h:1"}, "", "error: usage: zentu remote add"},
      {{"remote", "remove"}, "", "error: usage: zentu remote remove <name>\n"},
      {{"remote", "default", "a", "b"}, "", "error: usage: zentu remote default <name>\n"},
      {{"remote", "add", "h", "--server", "127.0.0.1", "--token-file", "t.txt"}, "", "error: " + noPort},
      {{"remote", "add", "h", "--server", "127.0.0.1", "--token-file", "t.txt", "--insecure"}, "",
       "error: địa chỉ server phải có dạng host:port: address 127.0.0.1: missing port in address\n"},
      {{"remote", "add", "h", "--server", servers.http.Address(), "--token", "x"}, "",
       "Note: --token appears in the process list; consider --token-file.\nerror: could not get the certificate from " +
           servers.http.Address() + ": "},
      {{"remote", "add", "h", "--server", "h:1", "--token-file", "empty.txt"}, "tok\n", "error: missing token\n"},
      {{"remote", "add", "h", "--server", "h:1", "--token-file", "huge.txt"}, "", "error: read huge.txt: file too large\n"},
      {{"remote", "add", "h", "--server", "h:1", "--token-file", "nosuch.txt"}, "", "error: open nosuch.txt: no such file"},
      {{"remote", "add", "h", "--server", "h:1", "--insecure"}, "", "Token: error: missing token\n"},
  };
  // The missing-port case fails while fetching the certificate, but with --insecure it fails
  // parsing the address; the "tok" input beside empty.txt is not used as a fallback, and without
  // any token source the "Token: " prompt meets end of input.
  for (const auto& c : cases) {
    auto r = Run(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.args.back();
    // rfind(prefix, 0) == 0 is a starts-with test, so only the beginning of stderr must match.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_FALSE(exists(cfg)) << c.args.back();
    EXPECT_FALSE(exists(creds)) << c.args.back();
  }
  // Piped standard input: the first line is the token, the next the answer to the trust question.
  auto piped = Run({"remote", "add", "h", "--server", servers.addr()}, "  piped-tok  \ny\n");
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The token prompt goes to standard error, keeping standard output for the trust question and
  // the result.
  EXPECT_EQ(piped.err, "Token: ");
  EXPECT_NE(piped.out.find("[y/N] Added remote \"h\""), std::string::npos) << piped.out;
  // The spaces around the piped token are trimmed before it is saved.
  EXPECT_NE(ReadText(creds).find("\"piped-tok\""), std::string::npos) << ReadText(creds);
}

TEST_F(Remote, FingerprintMustBeSixtyFourHexDigits) {
  // 63 hex digits, one short of a full SHA-256.
  const std::string hex63(63, 'a');
  // The next flag taken as the value, a digit too few, a non-hex 64th character, and 65 digits
  // without a prefix.
  for (const std::string& fp : {std::string("--default"), "sha256:" + hex63, "sha256:" + hex63 + "g", hex63 + "aa"}) {
    auto r = Add("h", {"--server", "127.0.0.1:7000", "--token", "x", "--fingerprint", fp});
    // Bad flag values exit 2 and print the usage, unlike command errors, which exit 1.
    EXPECT_EQ(r.status, 2) << fp;
    EXPECT_EQ(r.err.rfind("invalid value \"" + fp +
                              "\" for flag -fingerprint: expected sha256: and 64 hex digits (colons allowed)\n"
                              "Usage of remote:\n",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(exists(cfg)) << fp;
    EXPECT_FALSE(exists(creds)) << fp;
  }
  // Without the prefix, 64 digits ending in an uppercase letter are accepted and saved exactly as
  // typed.
  ASSERT_EQ(Add("h", {"--server", "127.0.0.1:7000", "--token", "x", "--fingerprint", hex63 + "A"}).status, 0);
  EXPECT_NE(ReadText(cfg).find("fingerprint: " + hex63 + "A\n"), std::string::npos) << ReadText(cfg);
}

// The same flow against the zentu-devserver executable: the fingerprint shown is the one the
// server announces, and the test reaches its hello.
TEST_F(Remote, AgainstTheDevServer) {
  // The dev server keeps its files under home; an empty control address means it did not start.
  DevServer dev(home);
  ASSERT_FALSE(dev.control.empty());
  WriteText(home.file("dev-token.txt"), "test-token\n");
  auto added = Add("dev", {"--server", dev.control, "--token-file", "dev-token.txt"}, "y\n");
  ASSERT_EQ(added.status, 0) << added.err;
  // The fingerprint in the trust prompt equals the one the dev server announced.
  EXPECT_NE(added.out.find("  Fingerprint: " + dev.fingerprint + "\n"), std::string::npos) << added.out << dev.fingerprint;
  auto ok = Run({"remote", "test", "dev"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("\nOK · server "), std::string::npos) << ok.out;

  // --yes pins without testing the token, so the bad token shows up only in the auth step.
  ASSERT_EQ(Add("wrong", {"--server", dev.control, "--token", "nope", "--yes"}).status, 0);
  auto denied = Run({"remote", "test", "wrong"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.out.find("\nFailed at step \"auth\": auth_denied: "), std::string::npos) << denied.out;
}

// Commands that rewrite config.yml at the same moment each keep their change.
TEST_F(Remote, ParallelAddsKeepEveryRemote) {
  // Eight concurrent adds, each with its own name, port and token.
  constexpr int kAdds = 8;
  std::vector<std::unique_ptr<Child>> adds;
  for (int i = 0; i < kAdds; ++i) {
    const std::string n = "r" + std::to_string(i);
    // Each Child starts as soon as it is built, so all eight run at once before any is waited on.
    adds.push_back(std::make_unique<Child>(
        ZENTU_BIN,
        std::vector<std::string>{"remote", "add", n, "--server", "127.0.0.1:" + std::to_string(7000 + i),
                                 "--token", "tok-" + n, "--insecure"},
        Options(), home.path(), n));
  }
  for (auto& c : adds) EXPECT_EQ(c->Wait(), 0) << c->Err();
  const std::string list = Run({"remote", "list"}).out;
  const std::string tokens = ReadText(creds);
  for (int i = 0; i < kAdds; ++i) {
    const std::string n = "r" + std::to_string(i);
    // Each row follows a newline because the header comes first; the trailing space keeps, for
    // example, port 7001 from matching a longer number.
    EXPECT_TRUE(std::regex_search(list, std::regex("\n" + n + " +127\\.0\\.0\\.1:" + std::to_string(7000 + i) + " ")))
        << list;
    EXPECT_NE(tokens.find("\"tok-" + n + "\""), std::string::npos) << tokens;
  }
  size_t defaults = 0;
  // Exactly one ✔ whatever order the adds finished in.
  for (size_t at = list.find("✔"); at != std::string::npos; at = list.find("✔", at + 1)) ++defaults;
  EXPECT_EQ(defaults, 1u) << list;
}

// ZENTU_* overrides are for the run: a save writes what the file said plus the command's change.
TEST_F(Remote, EnvironmentOverridesAreNotSaved) {
  // The file sets ui and log.level itself; the environment below overrides them and two more
  // settings for the run.
  WriteConfig("remotes:\n  dev:\n    server: 127.0.0.1:7000\n    insecure: true\nui: plain\nlog:\n  level: warn\n");
  // All four overrides change only this run.
  auto r = Run({"remote", "default", "dev"}, "",
               {{"ZENTU_LOG_LEVEL", "trace"}, {"ZENTU_UI", "json"}, {"ZENTU_LOG_FILE", home.file("x.log")},
                {"ZENTU_LOG_FORMAT", "json"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string saved = ReadText(cfg);
  // The saved file is default_remote plus the file's own values; log.file and log.format are
  // written with the empty path and text, not the environment's values.
  EXPECT_EQ(saved.rfind("default_remote: dev\nremotes:\n  dev:\n    server: 127.0.0.1:7000\n    insecure: true\n"
                        "ui: plain\nlog:\n  file: \"\"\n  level: warn\n  format: text\n",
                        0),
            0u)
      << saved;
  EXPECT_EQ(saved.find("x.log"), std::string::npos) << saved;
}

// A misspelt key is still ignored, but said: once per file and key, however often it is read.
TEST_F(Remote, UnknownKeysAreWarnedOncePerFileAndKey) {
  WriteConfig("remotes:\n  dev:\n    server: 127.0.0.1:7000\n    fingerprnt: x\nlog:\n  levle: debug\n");
  const std::string warnings = "warning: " + cfg + ": unknown key \"remotes.dev.fingerprnt\" ignored\n" +
                               "warning: " + cfg + ": unknown key \"log.levle\" ignored\n";
  // list reads the config once, and each misspelt key is warned about once.
  auto l = Run({"remote", "list"});
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.err, warnings);
  // `start -f` on the same file reads it twice: as the config and as the project file.
  auto s = Run({"start", "-f", cfg});
  EXPECT_EQ(s.status, 1);
  // The warnings still appear once each, then the run fails for lack of tunnels.
  EXPECT_EQ(s.err, warnings + "error: no tunnels to run (declare a 'tunnels:' section in the config)\n");
}

}  // namespace
}  // namespace zentu::testing
