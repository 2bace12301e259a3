// The dashboard in a real terminal: tmux runs a test program, or the real zentu against the dev
// server; the test reads the screen, presses keys, resizes the window and checks that the
// terminal is put back afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "support/tmux.h"
#include "support/tunnel_fixture.h"

namespace zentu::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Runs the driver in tmux, then reports its exit status and the terminal's settings.
class DashboardInTmux : public ::testing::Test {
 protected:
  Tmux tmux;
  pid_t pid = 0;

  void SetUp() override {
    ASSERT_TRUE(tmux.available()) << "tmux is not installed (scripts/setup installs it)";
    std::string pidfile = tmux.file("pid");
    tmux.Start(std::string("'") + DASHBOARD_DRIVER + "' --pidfile '" + pidfile +
                   "'; echo \"exit=$?\"; stty -a; echo stty-shown; sleep 60",
               100, 45);
    std::string last;
    ASSERT_TRUE(tmux.WaitScreen(Shows("Forward "), 20s, &last)) << last;
    pid = std::atoi(ReadText(pidfile).c_str());
    ASSERT_GT(pid, 0);
  }

  // After the driver has ended: the primary screen is back and no raw mode is left.
  void ExpectRestored(const std::string& closedAs) {
    std::string last;
    // The settings are on the screen only once stty has printed them all.
    ASSERT_TRUE(tmux.WaitScreen(Shows("stty-shown"), 20s, &last)) << last;
    std::string screen = tmux.Screen();
    EXPECT_TRUE(Contains(screen, "dashboard closed: " + closedAs + " (cancelled: 1)")) << screen;
    EXPECT_TRUE(Contains(screen, "exit=0")) << screen;
    ExpectTerminalRestored(tmux, screen);
    EXPECT_FALSE(Contains(screen, "Forward ")) << "the dashboard stayed on the primary screen";
  }
};

TEST_F(DashboardInTmux, ShowsRequestsPausesClearsOpensDetailResizesAndQuits) {
  std::string screen = tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "0");
  auto ls = Lines(screen);
  ASSERT_FALSE(ls.empty());
  EXPECT_EQ(ls[0], TopBorder(96));
  EXPECT_TRUE(Contains(screen, "zentu 9.9.9-test  ● online")) << screen;
  EXPECT_TRUE(Contains(screen, "Forward  http://web.localhost:7000  →  localhost:3000")) << screen;
  EXPECT_TRUE(Contains(screen, "Showing last 0/0")) << screen;

  // A new request shows up within a second.
  auto sent = steady_clock::now();
  kill(pid, SIGUSR1);
  ASSERT_TRUE(tmux.WaitScreen(Shows("/e2e/1"), 1s, &screen)) << screen;
  EXPECT_LT(steady_clock::now() - sent, 1s);

  // p freezes the table: a request made meanwhile stays hidden until p again.
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitScreen(Shows("PAUSED"), 2s, &screen)) << screen;
  kill(pid, SIGUSR1);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(Contains(tmux.Screen(), "/e2e/2"));
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return Contains(s, "/e2e/2") && !Contains(s, "PAUSED"); },
                              2s, &screen))
      << screen;

  // c clears the list; the total stays.
  tmux.Keys("c");
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return !Contains(s, "/e2e/") && Contains(s, "Showing last 0/2"); },
                              2s, &screen))
      << screen;

  // enter opens the newest request with its headers, the Authorization value masked.
  kill(pid, SIGUSR1);
  ASSERT_TRUE(tmux.WaitScreen(Shows("/e2e/3"), 2s, &screen)) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitScreen(Shows("Authorization: [đã che]"), 2s, &screen)) << screen;
  EXPECT_TRUE(Contains(screen, "Headers (Authorization/Cookie masked; body not stored):")) << screen;
  EXPECT_TRUE(Contains(screen, "request_id req-3")) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitScreen(Shows("TIME     METH"), 2s, &screen)) << screen;

  // A wider window redraws at the new width: W = 136.
  tmux.Resize(140, 45);
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return Lines(s).at(0) == TopBorder(136); }, 3s, &screen))
      << screen;

  tmux.Keys("q");
  ExpectRestored("ok");
}

TEST_F(DashboardInTmux, TerminationSignalRestoresTheTerminal) {
  kill(pid, SIGTERM);
  ExpectRestored("program ended by signal: terminated");
}

// The real zentu in tmux, tunnelling to the local service through the dev server; requests
// come from curl.
class ZentuDashboardInTmux : public TunnelTest {
 protected:
  Tmux tmux;

  void SetUp() override {
    TunnelTest::SetUp();
    ASSERT_TRUE(tmux.available()) << "tmux is not installed (scripts/setup installs it)";
    // env takes its -u options before the assignments.
    std::string unset, set;
    for (const auto& [name, value] : ZentuEnv(dir)) {
      if (value) set += " " + ShellQuote(name + "=" + *value);
      else unset += " -u " + ShellQuote(name);
    }
    std::string command = "env" + unset + set + " " + ShellQuote(ZENTU_BIN) + " http " + std::to_string(localHTTP) +
               " --remote local; echo \"exit=$?\"; stty -a; echo stty-shown; sleep 60";
    tmux.Start(command, 100, 45);
  }
};

TEST_F(ZentuDashboardInTmux, RealRunShowsPausesClearsOpensDetailResizesAndQuits) {
  std::string screen;
  ASSERT_TRUE(tmux.WaitScreen(Shows("● online"), 20s, &screen)) << screen;
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  EXPECT_EQ(Lines(screen).at(0), TopBorder(96)) << screen;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(screen, m, std::regex(R"(Forward  http://([^:\s]+):\d+  →  )"))) << screen;
  const std::string host = m[1];

  // A request made with curl shows up within a second of its answer.
  auto first = Visit(host, "/visit/1");
  ASSERT_EQ(first.out.size(), 1024u) << first.out << screen;
  auto answered = steady_clock::now();
  ASSERT_TRUE(tmux.WaitScreen(Shows("/visit/1"), 1s, &screen)) << screen;
  EXPECT_LT(steady_clock::now() - answered, 1s);

  // p freezes the table until p again.
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitScreen(Shows("PAUSED"), 2s, &screen)) << screen;
  ASSERT_EQ(Visit(host, "/visit/2").out.size(), 1024u);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(Contains(tmux.Screen(), "/visit/2"));
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return Contains(s, "/visit/2") && !Contains(s, "PAUSED"); },
                              2s, &screen))
      << screen;

  // c clears the list.
  tmux.Keys("c");
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return !Contains(s, "/visit/"); }, 2s, &screen)) << screen;

  // enter opens the newest request; the Authorization sent by curl is masked.
  ASSERT_EQ(Visit(host, "/visit/3", {"-H", "Authorization: Bearer sekret-e2e"}).out.size(), 1024u);
  ASSERT_TRUE(tmux.WaitScreen(Shows("/visit/3"), 2s, &screen)) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitScreen(Shows("Authorization: [đã che]"), 2s, &screen)) << screen;
  EXPECT_FALSE(Contains(screen, "sekret-e2e")) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitScreen(Shows("TIME     METH"), 2s, &screen)) << screen;

  tmux.Resize(140, 45);
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return Lines(s).at(0) == TopBorder(136); }, 3s, &screen))
      << screen;

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitScreen(Shows("stty-shown"), 10s, &screen)) << screen;
  screen = tmux.Screen();
  EXPECT_TRUE(Contains(screen, "exit=0")) << screen;
  ExpectTerminalRestored(tmux, screen);
  EXPECT_FALSE(Contains(screen, "Forward ")) << "the dashboard stayed on the primary screen";
}

}  // namespace
}  // namespace zentu::testing
