// `zentu` without arguments: the usage text when not on a terminal, and the wizard in tmux
// against the dev server (defaults everywhere, invalid menu answers, the forwarding question
// for another machine, the cloud public-name menu, end of input).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "support/tmux.h"

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class Wizard : public AccountTest {
 protected:
  Tmux tmux;

  // Starts `zentu` alone in the tmux window with the test environment; its exit status is
  // printed when it ends.
  void StartWizard() {
    ASSERT_TRUE(tmux.available()) << "tmux is not installed (scripts/setup installs it)";
    std::string unset, set;
    for (const auto& [name, value] : Opts().env) {
      if (value) set += " " + ShellQuote(name + "=" + *value);
      else unset += " -u " + ShellQuote(name);
    }
    set += " ZENTU_UI=plain";
    // The shell outlives the Ctrl+C that ends the run, so that the exit status is shown.
    tmux.Start("trap true INT; cd " + ShellQuote(dir.path()) + " && env" + unset + set + " " + ShellQuote(ZENTU_BIN) +
                   "; echo \"exit=$?\"; sleep 60",
               200, 40);  // wide enough for the longest line unwrapped
  }
  // Waits for `text` on the screen (failing the test when it does not come), then types `keys`
  // and Enter.
  void Answer(const std::string& text, const std::string& keys) {
    std::string screen;
    ASSERT_TRUE(tmux.WaitScreen(Shows(text), 10s, &screen)) << "waiting for " << text << "\n" << screen;
    if (!keys.empty()) tmux.Run({"send-keys", "-t", "dash", "-l", keys});
    tmux.Keys("Enter");
  }
  std::string WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    std::string screen;
    EXPECT_TRUE(tmux.WaitScreen(Shows(text), limit, &screen)) << "waiting for " << text << "\n" << screen;
    return screen;
  }
};

TEST_F(Wizard, NotOnATerminalPrintsTheUsage) {
  auto r = Run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("zentu " ZENTU_VERSION " — put localhost on the internet\n\nUsage:\n"));
}

TEST_F(Wizard, DefaultsOnASelfHostedRemote) {
  StartServer();
  WriteBothRemotes();
  StartWizard();
  // Numbers out of range and letters are refused until a valid one comes.
  for (const char* wrong : {"3", "0", "x"}) Answer("Choose [1]:", wrong);
  Answer("Choose [1]:", "");
  std::string screen = WaitFor("Local app address (port, or host:port of an internal machine) [3000]:");
  size_t refused = 0;
  for (size_t at = screen.find("  Invalid choice."); at != std::string::npos; at = screen.find("  Invalid choice.", at + 1))
    ++refused;
  EXPECT_EQ(refused, 3u) << screen;
  EXPECT_THAT(screen, HasSubstr("zentu " ZENTU_VERSION "\n\nProtocol:\n  1) HTTP/HTTPS (web, API)\n  2) TCP (SSH, databases, games…)\n"));
  Answer("[3000]:", "");
  screen = WaitFor("tunnel http-3000: http://", 20s);
  EXPECT_THAT(screen, HasSubstr("\nEquivalent command: zentu http 127.0.0.1:3000\n"));
  EXPECT_THAT(srv->AdminGet("/state"), HasSubstr("\"http-3000\""));
  tmux.Keys("C-c");
  WaitFor("exit=0");
}

TEST_F(Wizard, AnotherMachineNeedsConsentToForward) {
  // The remote is a closed port: the run never registers a tunnel, so no visitor can ever
  // reach the other machine's address.
  WriteConfig("remotes:\n  nowhere:\n    server: 127.0.0.1:1\n");
  WriteText(dir.file("cfg/credentials.json"), R"({"nowhere": "t"})");
  StartWizard();
  Answer("Choose [1]:", "2");
  Answer("[3000]:", "192.168.1.20:8080");
  Answer("Allow forwarding to it? (y/N) [N]:", "");  // no: the address is asked again
  Answer("[3000]:", "192.168.1.20:8080");
  Answer("Allow forwarding to it? (y/N) [N]:", "y");
  Answer("[3000]:", "192.168.1.20:8080");
  std::string screen = WaitFor("Equivalent command:");
  EXPECT_THAT(screen, HasSubstr("\nEquivalent command: zentu tcp 192.168.1.20:8080 --allow-remote-addr\n"));
  WaitFor("status: reconnecting (nowhere)");
  tmux.Keys("C-c");
  WaitFor("exit=0");
}

TEST_F(Wizard, CloudRemoteOffersItsPublicNames) {
  StartServer({"--cloud-custom-subdomain", "--cloud-plan", "pro", "--cloud-domains",
               "custom:app.example.com,custom:wip.example.com:unverified,reserved_subdomain:mine"});
  WriteBothRemotes();
  // The edge is the dev server's tunnel listener with its self-signed certificate.
  WriteConfig("default_remote: cloud\nremotes:\n  cloud:\n    type: cloud\n    api: " + API() +
              "\n    fingerprint: " + srv->fingerprint + "\n");
  StartWizard();
  Answer("Choose [1]:", "");
  Answer("[3000]:", "");
  std::string screen = WaitFor("4) Enter a new subdomain…");
  EXPECT_THAT(screen, HasSubstr("Public name:\n  1) Automatic — keep one stable name for this address\n"
                                "  2) Custom domain: app.example.com\n  3) Reserved subdomain: mine\n"
                                "  4) Enter a new subdomain…\n"));
  Answer("Choose [1]:", "4");
  Answer("Subdomain (a-z, 0-9, '-'):", "MyApp");
  screen = WaitFor("Equivalent command:");
  EXPECT_THAT(screen, HasSubstr("\nEquivalent command: zentu http 127.0.0.1:3000 --subdomain myapp\n"));
  WaitFor("tunnel http-3000: http://myapp.", 20s);
  tmux.Keys("C-c");
  WaitFor("exit=0");
}

TEST_F(Wizard, CloudPlanWithoutCustomNamesAsksNothingMore) {
  StartServer({"--cloud-plan", "starter"});
  WriteConfig("remotes:\n  cloud:\n    type: cloud\n    api: " + API() + "\n    fingerprint: " + srv->fingerprint + "\n");
  WriteText(dir.file("cfg/credentials.json"), std::string(R"({"cloud": ")") + kAuthtoken + "\"}");
  StartWizard();
  Answer("Choose [1]:", "");
  Answer("[3000]:", "");
  std::string screen = WaitFor("Equivalent command:");
  EXPECT_THAT(screen, HasSubstr("[3000]:\nPlan starter: the public name is assigned by the system and kept stable for "
                                "this address (upgrade to choose your own name / use a custom domain).\n\n"
                                "Equivalent command: zentu http 127.0.0.1:3000\n"));
  WaitFor("tunnel http-3000: http://", 20s);
  tmux.Keys("C-c");
  WaitFor("exit=0");
}

TEST_F(Wizard, CloudTCPAsksForAFixedPort) {
  StartServer();
  WriteConfig("remotes:\n  cloud:\n    type: cloud\n    api: " + API() + "\n    fingerprint: " + srv->fingerprint + "\n");
  WriteText(dir.file("cfg/credentials.json"), std::string(R"({"cloud": ")") + kAuthtoken + "\"}");
  StartWizard();
  srv->Admin("/refuse-tunnel?nth=1");
  Answer("Choose [1]:", "2");
  Answer("[3000]:", "22");
  Answer("Fixed public port (Enter = random) [0]:", "222");
  std::string screen = WaitFor("Equivalent command:");
  EXPECT_THAT(screen, HasSubstr("\nEquivalent command: zentu tcp 127.0.0.1:22 --remote-port 222\n"));
  // The server refuses the tunnel, so no public port 222 is ever opened; the run ends on it.
  WaitFor("refused by the test control", 20s);
  WaitFor("exit=1");
}

TEST_F(Wizard, EndOfInputExits130) {
  WriteConfig("remotes:\n  nowhere:\n    server: 127.0.0.1:1\n");
  StartWizard();
  WaitFor("Choose [1]:");
  tmux.Keys("C-d");
  WaitFor("exit=130");
}

}  // namespace
}  // namespace zentu::testing
