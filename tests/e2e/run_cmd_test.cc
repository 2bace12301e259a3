// `zentu http`, `tcp` and `start` as a user runs them: output modes, signals, remembered
// subdomains, several remotes, project files and the checks before anything starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// Adds RunToEnd for commands expected to exit by themselves, without waiting for a tunnel URL.
class RunCmd : public TunnelTest {
 protected:
  // Entries in env override ZentuEnv's defaults; a nullopt value unsets the variable.
  ProcessResult RunToEnd(const std::vector<std::string>& args, const std::string& cwd = "",
                         const std::map<std::string, std::optional<std::string>>& env = {}) {
    ProcessOptions opts;
    opts.env = ZentuEnv(dir);
    for (const auto& [k, v] : env) opts.env[k] = v;
    opts.cwd = cwd;
    return RunProcess(ZENTU_BIN, args, opts);
  }
};

TEST_F(RunCmd, JsonAndPlainOutput) {
  // A fixed subdomain, so the URL host must begin with "shown.".
  auto z = Zentu({"http", std::to_string(localHTTP), "--ui", "json", "--subdomain", "shown"});
  std::string url = WaitURL(*z);
  ASSERT_FALSE(url.empty()) << z->Err();
  // /1k answers with 1024 bytes; the query string is there to be found in the request log.
  ASSERT_EQ(Visit(HostOf(url), "/1k?token=secret").out.size(), 1024u);
  // The request line is written after the response, so it is polled for up to five seconds.
  ASSERT_TRUE(Child::WaitFor([&] { return !RequestLines(z->Out()).empty(); }, 5s)) << z->Out();
  std::string out = z->Out();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"re(\{"event":"status: online \(local\)","ts":"[^"]+"\}\n)re"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"re(\{"event":"tunnel http-\d+: http://shown\.)re"))) << out;
  // The logged path keeps the query string.
  EXPECT_NE(RequestLines(out)[0].find(R"("path":"/1k?token=)"), std::string::npos);
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);

  auto p = Zentu({"http", std::to_string(localHTTP), "--ui", "plain", "--subdomain", "plain"}, "plain");
  url = WaitURL(*p);
  ASSERT_FALSE(url.empty()) << p->Err();
  Visit(HostOf(url), "/echo");
  ASSERT_TRUE(p->WaitOut("/echo")) << p->Out();
  // Plain mode writes the time, the method padded, the path padded to a fixed width (35 spaces
  // after "/echo") and then the status.
  EXPECT_TRUE(std::regex_search(p->Out(), std::regex(R"re(\d\d:\d\d:\d\d  GET   /echo {35} 200  )re"))) << p->Out();
  // SIGTERM also ends the run with exit status 0.
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(RunCmd, QuietRunStopsCleanlyOnTwoQuickSignals) {
  // --ui none prints nothing, so readiness is read from the server's admin state instead of the
  // output.
  auto z = Zentu({"http", std::to_string(localHTTP), "--ui", "none", "--subdomain", "quiet"});
  ASSERT_TRUE(Child::WaitFor([&] { return server.AdminGet("/state").find("quiet") != std::string::npos; }, 20s))
      << z->Err();
  z->Signal(SIGINT);
  // The second SIGINT arrives during shutdown and must not change the exit status or cause any
  // output.
  std::this_thread::sleep_for(10ms);
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);
  EXPECT_EQ(z->Out(), "");
}

TEST_F(RunCmd, SubdomainIsRememberedPerTarget) {
  auto first = Zentu({"http", std::to_string(localHTTP), "--ui", "json"}, "first");
  std::string url = WaitURL(*first);
  ASSERT_FALSE(url.empty()) << first->Err();
  // The assigned subdomain is the first label of the host.
  std::string sub = HostOf(url).substr(0, HostOf(url).find('.'));
  // The name is stored while the run goes on; give the watcher its half-second tick.
  std::this_thread::sleep_for(1200ms);
  first->Signal(SIGINT);
  ASSERT_EQ(first->Wait(), 0);

  auto second = Zentu({"http", std::to_string(localHTTP), "--ui", "json"}, "second");
  EXPECT_EQ(HostOf(WaitURL(*second)), HostOf(url));
  EXPECT_NE(second->Err().find("↺ Reusing the subdomain assigned to 127.0.0.1:" + std::to_string(localHTTP) + ": " + sub),
            std::string::npos)
      << second->Err();
  second->Signal(SIGINT);
  ASSERT_EQ(second->Wait(), 0);

  // --new-subdomain skips the stored name, gets a different host and stores the new one in its
  // place.
  auto fresh = Zentu({"http", std::to_string(localHTTP), "--ui", "json", "--new-subdomain"}, "fresh");
  std::string freshURL = WaitURL(*fresh);
  EXPECT_NE(HostOf(freshURL), HostOf(url));
  EXPECT_EQ(fresh->Err().find("Reusing"), std::string::npos);
  std::this_thread::sleep_for(1200ms);
  fresh->Signal(SIGINT);
  ASSERT_EQ(fresh->Wait(), 0);
  std::string stored = ReadText(dir.file("cfg/targets.json"));
  // targets.json now holds the fresh subdomain.
  EXPECT_NE(stored.find(HostOf(freshURL).substr(0, HostOf(freshURL).find('.'))), std::string::npos) << stored;

  // An explicit subdomain neither reads nor writes the store.
  auto named = Zentu({"http", std::to_string(localHTTP), "--ui", "json", "--subdomain", "explicit"}, "named");
  // The first nine characters are "explicit." exactly.
  EXPECT_EQ(HostOf(WaitURL(*named)).substr(0, 9), "explicit.");
  EXPECT_EQ(named->Err().find("Reusing"), std::string::npos);
  std::this_thread::sleep_for(1200ms);
  named->Signal(SIGINT);
  ASSERT_EQ(named->Wait(), 0);
  // The store is unchanged byte for byte.
  EXPECT_EQ(ReadText(dir.file("cfg/targets.json")), stored);
}

TEST_F(RunCmd, StartRunsOneEnginePerRemoteAndAFatalErrorStopsAll) {
  // A second dev server; the config below names it remote b, next to this fixture's server as
  // remote a, which is the default.
  DevServer other(dir, "other");
  WriteZentuConfig(dir, {{"a", &server}, {"b", &other}}, "a");
  std::string port = std::to_string(localHTTP);
  // one and two go to b, while three names no remote and goes to the default, a.
  WriteText(dir.file("zentu.yml"), "tunnels:\n"
                                   "  one:\n    addr: " + port + "\n    remote: b\n    subdomain: one\n"
                                   "  two:\n    addr: " + port + "\n    remote: b\n    subdomain: two\n"
                                   "  three:\n    addr: " + port + "\n    subdomain: three\n");
  auto z = Zentu({"start", "--ui", "json"}, "start", dir.path());
  // The status line lists both remotes.
  ASSERT_TRUE(z->WaitOut("status: online (a,b)")) << z->Out() << z->Err();
  for (const char* sub : {"one", "two", "three"}) {
    std::string host = std::string(sub) + "." + server.domain;
    // three is served through a's HTTP address, the others through b's.
    const DevServer& s = std::string(sub) == "three" ? server : other;
    EXPECT_EQ(Curl({"-H", "Host: " + host, "http://" + s.http + "/1k"}).out.size(), 1024u) << sub;
  }
  z->Signal(SIGINT);
  EXPECT_EQ(z->Wait(), 0);

  // b refuses the second tunnel opened on it with code quota and message "enough"; the expected
  // error shows that tunnel is two.
  other.Admin("/refuse-tunnel?nth=2&code=quota&message=enough");
  auto f = Zentu({"start", "--ui", "plain"}, "fatal", dir.path());
  // The refusal alone ends the whole run with exit 1, with no signal sent.
  EXPECT_EQ(f->Wait(), 1);
  EXPECT_NE(f->Err().find("error: quota: tunnel \"two\": enough"), std::string::npos) << f->Err();
}

TEST_F(RunCmd, ChecksBeforeAnythingStarts) {
  // A missing -f file is reported as having no tunnels rather than as a read error.
  auto missing = RunToEnd({"start", "-f", dir.file("missing.yml")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: no tunnels to run (declare a 'tunnels:' section in the config)\n");

  // A non-loopback local address is refused before starting.
  auto lan = RunToEnd({"http", "192.168.1.10:80"});
  EXPECT_EQ(lan.status, 1);
  EXPECT_NE(lan.err.find("192.168.1.10 không phải địa chỉ loopback"), std::string::npos) << lan.err;

  auto unknown = RunToEnd({"http", "3000", "--remote", "nosuch"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("\"nosuch\""), std::string::npos) << unknown.err;

  // A checkout's file may bring remotes, but not one that skips the certificate check.
  WriteText(dir.file("p.yml"), "remotes:\n  ci:\n    server: 127.0.0.1:1\n    insecure: true\n"
                               "tunnels:\n  web:\n    addr: \"3000\"\n    remote: ci\n    basic_auht: u:p\n");
  // The unknown-key warning is printed, and then the project file's insecure remote is refused
  // before anything connects to it.
  auto insecure = RunToEnd({"start", "-f", "p.yml"}, dir.path());
  EXPECT_EQ(insecure.status, 1);
  EXPECT_EQ(insecure.err, "warning: p.yml: unknown key \"tunnels.web.basic_auht\" ignored\n"
                          "error: remote \"ci\" in the project file p.yml turns certificate verification off "
                          "(insecure: true) — only your own configuration may do that\n");
}

TEST_F(RunCmd, BadValuesAreRefusedBeforeAnythingConnects) {
  const std::string port = std::to_string(localHTTP);
  const std::string notDuration = "expected a duration such as 90s, 30m, 1h30m or a number of seconds";
  const std::string badAddr = "error: địa chỉ local không hợp lệ ";
  // A regular file where the log directory would be, so creating blocker/ fails.
  WriteText(dir.file("blocker"), "a file where the log directory would go");
  WriteText(dir.file("ttl.yml"), "tunnels:\n  web:\n    addr: " + port + "\n    ttl: 1d\n");
  WriteText(dir.file("host.yml"), "tunnels:\n  web:\n    addr: " + port + "\n    host_header: \"a\\r\\nX-Injected: 1\"\n");
  // Bad flag values exit 2, with the usage after the first line; bad addresses, config values and
  // environment values exit 1.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"http", port, "--ttl", "1d"}, {}, 2, "invalid value \"1d\" for flag -ttl: " + notDuration + "\nUsage of http:\n"},
      {{"http", port, "--ttl", "30min"}, {}, 2, "invalid value \"30min\" for flag -ttl: " + notDuration + "\n"},
      {{"tcp", port, "--ttl", "-5m"}, {}, 2, "invalid value \"-5m\" for flag -ttl: a duration must not be negative\n"},
      {{"http", port, "--host-header", "a\r\nX-Injected: 1"}, {}, 2,
       "invalid value \"a\\r\\nX-Injected: 1\" for flag -host-header: must not contain control characters\n"},
      {{"start", "-f", "ttl.yml"}, {}, 1, "error: ttl.yml: tunnel \"web\": ttl \"1d\": " + notDuration + "\n"},
      {{"start", "-f", "host.yml"}, {}, 1,
       "error: host.yml: tunnel \"web\": host_header \"a\\r\\nX-Injected: 1\": must not contain control characters\n"},
      {{"http", "99999"}, {}, 1, badAddr + "\"127.0.0.1:99999\": address 99999: invalid port\n"},
      {{"http", "0"}, {}, 1, badAddr + "\"127.0.0.1:0\": address 0: invalid port\n"},
      {{"http", "3000abc"}, {}, 1, badAddr + "\"127.0.0.1:3000abc\": lookup tcp/3000abc: unknown port\n"},
      {{"tcp", "localhost:-1"}, {}, 1, badAddr + "\"localhost:-1\": address -1: invalid port\n"},
      {{"http", "localhost:65536"}, {}, 1, badAddr + "\"localhost:65536\": address 65536: invalid port\n"},
      {{"http", port, "--ui", "bogus"}, {}, 2,
       "invalid value \"bogus\" for flag -ui: must be one of: tui, plain, json, none\nUsage of http:\n"},
      {{"http", port, "--log-level", "verbose"}, {}, 2,
       "invalid value \"verbose\" for flag -log-level: must be one of: error, warn, info, debug, trace\n"},
      {{"http", port, "--log-format", "xml"}, {}, 2, "invalid value \"xml\" for flag -log-format: must be one of: text, json\n"},
      {{"http", port}, {{"ZENTU_UI", "bogus"}}, 1, "error: ZENTU_UI \"bogus\": must be one of: tui, plain, json, none\n"},
      {{"http", port, "--log-file", dir.file("blocker/zentu.log")}, {}, 1,
       "error: cannot write the log file: mkdir " + dir.file("blocker") + ": not a directory\n"},
  };
  // Each case is checked for its status, the start of stderr, and an empty stdout.
  for (const auto& c : cases) {
    auto r = RunToEnd(c.args, dir.path(), c.env);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back();
    // Ports 0, 99999, 65536 and -1 are refused as numbers, while "3000abc" is looked up as a
    // service name and fails there.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A setting from the configuration file names the file and the key.
  WriteZentuConfig(dir, {{"local", &server}}, "local", "log:\n  level: verbose\n");
  // The bad level comes from config.yml, so the error names that file and the key log.level.
  auto level = RunToEnd({"http", port});
  EXPECT_EQ(level.status, 1);
  EXPECT_EQ(level.err, "error: " + dir.file("cfg/config.yml") +
                           ": log.level \"verbose\": must be one of: error, warn, info, debug, trace\n");
  // Not one of them reached the server.
  EXPECT_EQ(server.AdminGet("/events"), "");
}

}  // namespace
}  // namespace zentu::testing
