// Connection events of self-hosted remotes reaching the account (the dev server's fake
// control plane keeps every batch): order, one batch per server, the remotes of the run,
// the final send on Ctrl+C, the off level, an authtoken-only account; and `zentu telemetry`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/cloud_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class Telemetry : public CloudTest {
 protected:
  // Each stored batch is one JSON line; text after the last newline is not parsed.
  std::vector<nlohmann::ordered_json> Batches() const {
    std::vector<nlohmann::ordered_json> out;
    std::string text = server->AdminGet("/cloud/events");
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
      out.push_back(nlohmann::ordered_json::parse(text.substr(pos, nl - pos)));
    return out;
  }
  // Runs the tunnels of zentu.yml until `up` holds (each server shows its tunnel), then
  // Ctrl+C; the exit status.
  int RunAndInterrupt(const std::vector<const DevServer*>& servers) {
    auto z = Start({"start", "--ui", "json"});
    // Up means every listed server's /state reports a public_url. SIGINT is sent even on timeout
    // so the child still ends, and a missing exit code becomes -1.
    bool up = Child::WaitFor([&] {
      for (const auto* s : servers)
        if (s->AdminGet("/state").find("\"public_url\"") == std::string::npos) return false;
      return true;
    }, 30s);
    EXPECT_TRUE(up) << z->Out() << z->Err();
    z->Signal(SIGINT);
    return z->Wait().value_or(-1);
  }
  void Tunnels(const std::vector<std::string>& remotes) {
    std::string yml = "tunnels:\n";
    // Remote r gets a tunnel t<r> to the local HTTP port, so local and blue give tlocal and tblue.
    for (const auto& r : remotes) yml += "  t" + r + ":\n    addr: " + std::to_string(localHTTP) + "\n    remote: " + r + "\n";
    WriteText(dir.file("zentu.yml"), yml);
  }
};

TEST_F(Telemetry, MilestonesArriveOneBatchPerServerOnCtrlC) {
  StartServer();
  DevServer other(dir, "other");
  SignIn(other.RemoteYAML("blue"));
  auto creds = nlohmann::json::parse(ReadText(dir.file("cfg/credentials.json")));
  // The second remote needs its own token, added under its name beside the credentials that
  // sign-in wrote.
  creds["blue"] = "test-token";
  WriteText(dir.file("cfg/credentials.json"), creds.dump());
  Tunnels({"local", "blue"});
  // Stopped long before the 15 s flush: everything comes with the final one.
  ASSERT_EQ(RunAndInterrupt({server.get(), &other}), 0);

  auto batches = Batches();
  // One batch per server, although a single client run reached both.
  ASSERT_EQ(batches.size(), 2u) << server->AdminGet("/cloud/events");
  std::map<std::string, nlohmann::ordered_json> byUID;
  for (const auto& b : batches) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : b.items()) keys.push_back(k);
    // ordered_json keeps the keys in the order of the stored text, so this checks the client's key
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"events", "remote", "server_uid"}));
    // Each batch names every remote of the run as blue,local, not the zentu.yml order and not only
    // its own server.
    EXPECT_EQ(b["remote"], "blue,local");
    byUID[b["server_uid"]] = b["events"];
  }
  // The server_uid in each server's /state tells which batch came from which server.
  const std::string uid = nlohmann::json::parse(server->AdminGet("/state"))["server_uid"];
  const std::string otherUID = nlohmann::json::parse(other.AdminGet("/state"))["server_uid"];
  ASSERT_EQ(byUID.count(uid), 1u);
  ASSERT_EQ(byUID.count(otherUID), 1u);
  std::vector<std::string> names;
  for (const auto& e : byUID[uid]) names.push_back(e["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"connect.start", "tcp.connected", "tls.ok", "auth.ok", "tunnel.open", "session.closed"}))
      << byUID[uid].dump();
  // Keys in their order, empty ones left out.
  for (const auto& e : byUID[uid]) {
    std::string text = e.dump();
    // The pattern fixes the order ts, event, then the optional error_code, rtt_ms, dur_ms and
    // tunnel; an empty value must be left out rather than written as null or "".
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z","event":"[a-z.]+")"
                                                  R"((,"error_code":"[^"]+")?(,"rtt_ms":\d+)?(,"dur_ms":\d+)?(,"tunnel":"[^"]+")?\})")))
        << text;
    // tunnel is present on tunnel.open events and on no other.
    EXPECT_EQ(e.contains("tunnel"), e["event"] == "tunnel.open") << text;
  }
}

TEST_F(Telemetry, NothingWhenOffOrWithOnlyAnAuthtoken) {
  const std::string authtoken = std::string(ZENTU_AUTHTOKEN_PREFIX) + "e2e-telemetry";
  StartServer({"--token", authtoken});
  // First run: signed in, but the level is off.
  SignIn("telemetry: off\n");
  Tunnels({"local"});
  ASSERT_EQ(RunAndInterrupt({server.get()}), 0);

  // An authtoken in place of the device login: tunnels still run, no reporter is made.
  auto stored = Run({"authtoken", authtoken});
  ASSERT_EQ(stored.status, 0) << stored.err;
  // Telemetry is turned back on, so only the missing device login can explain an empty store.
  ASSERT_EQ(Run({"telemetry", "on"}).status, 0);
  ASSERT_EQ(RunAndInterrupt({server.get()}), 0);
  // Neither run, off level nor authtoken only, stored any batch.
  EXPECT_EQ(server->AdminGet("/cloud/events"), "");
}

TEST_F(Telemetry, Command) {
  StartServer();
  WriteZentuConfig(dir, {{"local", server.get()}}, "local");
  const std::string cfg = dir.file("cfg/config.yml");
  // With no setting the level is standard, and without sign-in nothing is sent.
  auto status = Run({"telemetry"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out, "Client telemetry level: standard\n→ Not signed in to zentu Cloud (zentu login), so nothing is sent.\n");

  auto bad = Run({"telemetry", "foo"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: usage: zentu telemetry [status|on|off|basic]\n");
  // A rejected argument exits 1 and writes nothing to the config.
  EXPECT_THAT(ReadText(cfg), ::testing::Not(HasSubstr("telemetry")));

  auto off = Run({"telemetry", "off"});
  EXPECT_EQ(off.out, "Client telemetry level: off\n→ Nothing is sent to zentu Cloud.\n");
  // off is quoted so YAML reads it as a string rather than a boolean.
  EXPECT_THAT(ReadText(cfg), HasSubstr("telemetry: \"off\""));
  EXPECT_EQ(Run({"telemetry", "status"}).out, off.out);

  // With a cloud-type remote configured, turning telemetry on prints the full self-hosted notice
  // instead of the not-signed-in note.
  WriteZentuConfig(dir, {{"local", server.get()}}, "local", "  sky:\n    type: cloud\n");
  auto on = Run({"telemetry", "on"});
  EXPECT_THAT(ReadText(cfg), HasSubstr("telemetry: standard"));
  EXPECT_EQ(on.out,
            "Client telemetry level: standard\n"
            "→ When using a SELF-HOSTED remote, connection milestones (DNS/TCP/TLS/auth, timing, error codes, tunnel name, server_uid)\n"
            "  sent to YOUR OWN account. Not sent: tokens, traffic content, request paths.\n"
            "  The basic level only sends session results and error codes. Turn off: zentu telemetry off\n");
  // basic shares the notice's start; only its first line differs.
  EXPECT_THAT(Run({"telemetry", "basic"}).out, ::testing::StartsWith("Client telemetry level: basic\n→ When"));
}

}  // namespace
}  // namespace zentu::testing
