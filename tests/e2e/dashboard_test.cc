// The dashboard in a real terminal: tmux runs the test program, the test reads the screen,
// presses keys, resizes the window and checks that the terminal is put back afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace zentu::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

std::string findProgram(const std::string& name) {
  std::stringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// One tmux server of our own (its own socket, no configuration) with one window "dash".
class Tmux {
 public:
  Tmux() : tmux_(findProgram("tmux")), socket_(dir_.file("tmux.sock")) {}
  ~Tmux() {
    if (started_) Run({"kill-server"});
  }
  bool available() const { return !tmux_.empty(); }

  // Starts `command` (a shell command line) in a window of width x height.
  void Start(const std::string& command, int width, int height) {
    auto r = Run({"new-session", "-d", "-s", "dash", "-x", std::to_string(width), "-y", std::to_string(height),
                  "sh", "-c", command});
    ASSERT_EQ(r.status, 0) << r.err;
    started_ = true;
  }
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    ProcessOptions opts;
    opts.env = {{"TERM", "xterm-256color"}, {"LANG", std::nullopt}, {"LC_ALL", std::nullopt},
                {"ZENTU_LANG", std::nullopt}, {"NO_COLOR", std::nullopt}};
    opts.timeout = 10s;
    return RunProcess(tmux_, args, opts);
  }
  std::string Screen() { return Run({"capture-pane", "-p", "-t", "dash"}).out; }
  std::string Format(const std::string& f) {
    std::string out = Run({"display-message", "-p", "-t", "dash", f}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Keys(const std::string& key) { ASSERT_EQ(Run({"send-keys", "-t", "dash", key}).status, 0); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Polls the screen until `ok` holds for it, or false at the deadline; *last gets the last screen.
  bool WaitScreen(const std::function<bool(const std::string&)>& ok, milliseconds limit = 5s, std::string* last = nullptr) {
    auto end = steady_clock::now() + limit;
    std::string s;
    bool met = false;
    do {
      s = Screen();
      met = ok(s);
      if (!met) std::this_thread::sleep_for(20ms);
    } while (!met && steady_clock::now() < end);
    if (last) *last = s;
    return met;
  }

 private:
  std::string tmux_;
  TempDir dir_;
  std::string socket_;
  bool started_ = false;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
auto shows(const std::string& part) {
  return [part](const std::string& s) { return contains(s, part); };
}

// Runs the driver in tmux, then reports its exit status and the terminal's settings.
class DashboardInTmux : public ::testing::Test {
 protected:
  Tmux tmux;
  pid_t pid = 0;

  void SetUp() override {
    ASSERT_TRUE(tmux.available()) << "tmux is not installed (scripts/setup installs it)";
    std::string pidfile = tmux.file("pid");
    tmux.Start(std::string("'") + DASHBOARD_DRIVER + "' --pidfile '" + pidfile +
                   "'; echo \"exit=$?\"; stty -a; sleep 60",
               100, 45);
    std::string last;
    ASSERT_TRUE(tmux.WaitScreen(shows("Forward "), 5s, &last)) << last;
    pid = std::atoi(ReadText(pidfile).c_str());
    ASSERT_GT(pid, 0);
  }

  // After the driver has ended: the primary screen is back and no raw mode is left.
  void ExpectRestored(const std::string& closedAs) {
    std::string last;
    ASSERT_TRUE(tmux.WaitScreen(shows("exit="), 5s, &last)) << last;
    std::string screen = tmux.Screen();
    EXPECT_TRUE(contains(screen, "dashboard closed: " + closedAs + " (cancelled: 1)")) << screen;
    EXPECT_TRUE(contains(screen, "exit=0")) << screen;
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    std::set<std::string> words;
    std::stringstream in(screen);
    for (std::string w; in >> w;) words.insert(w);
    for (const char* on : {"icanon", "echo", "isig", "icrnl", "opost"}) {
      EXPECT_TRUE(words.count(on)) << on << " is off:\n" << screen;
      EXPECT_FALSE(words.count(std::string("-") + on)) << screen;
    }
    EXPECT_FALSE(contains(screen, "Forward ")) << "the dashboard stayed on the primary screen";
  }
};

TEST_F(DashboardInTmux, ShowsRequestsPausesClearsOpensDetailResizesAndQuits) {
  std::string screen = tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "0");
  auto ls = lines(screen);
  ASSERT_FALSE(ls.empty());
  EXPECT_EQ(ls[0], "╭" + [] { std::string s; for (int i = 0; i < 96; ++i) s += "─"; return s; }() + "╮");
  EXPECT_TRUE(contains(screen, "zentu 9.9.9-test  ● online")) << screen;
  EXPECT_TRUE(contains(screen, "Forward  http://web.localhost:7000  →  localhost:3000")) << screen;
  EXPECT_TRUE(contains(screen, "Showing last 0/0")) << screen;

  // A new request shows up within a second.
  auto sent = steady_clock::now();
  kill(pid, SIGUSR1);
  ASSERT_TRUE(tmux.WaitScreen(shows("/e2e/1"), 1s, &screen)) << screen;
  EXPECT_LT(steady_clock::now() - sent, 1s);

  // p freezes the table: a request made meanwhile stays hidden until p again.
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitScreen(shows("PAUSED"), 2s, &screen)) << screen;
  kill(pid, SIGUSR1);
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(contains(tmux.Screen(), "/e2e/2"));
  tmux.Keys("p");
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return contains(s, "/e2e/2") && !contains(s, "PAUSED"); },
                              2s, &screen))
      << screen;

  // c clears the list; the total stays.
  tmux.Keys("c");
  ASSERT_TRUE(tmux.WaitScreen([](const std::string& s) { return !contains(s, "/e2e/") && contains(s, "Showing last 0/2"); },
                              2s, &screen))
      << screen;

  // enter opens the newest request with its headers, the Authorization value masked.
  kill(pid, SIGUSR1);
  ASSERT_TRUE(tmux.WaitScreen(shows("/e2e/3"), 2s, &screen)) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitScreen(shows("Authorization: [đã che]"), 2s, &screen)) << screen;
  EXPECT_TRUE(contains(screen, "Headers (Authorization/Cookie masked; body not stored):")) << screen;
  EXPECT_TRUE(contains(screen, "request_id req-3")) << screen;
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitScreen(shows("TIME     METH"), 2s, &screen)) << screen;

  // A wider window redraws at the new width: W = 136.
  ASSERT_EQ(tmux.Run({"resize-window", "-t", "dash", "-x", "140", "-y", "45"}).status, 0);
  std::string wide = "╭";
  for (int i = 0; i < 136; ++i) wide += "─";
  wide += "╮";
  ASSERT_TRUE(tmux.WaitScreen([&](const std::string& s) { return lines(s).at(0) == wide; }, 3s, &screen)) << screen;

  tmux.Keys("q");
  ExpectRestored("ok");
}

TEST_F(DashboardInTmux, TerminationSignalRestoresTheTerminal) {
  kill(pid, SIGTERM);
  ExpectRestored("program ended by signal: terminated");
}

}  // namespace
}  // namespace zentu::testing
