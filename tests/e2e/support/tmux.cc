/*
 * Drives a private tmux server for screen tests. The constructor finds tmux on PATH and places a
 * socket file in the temporary directory. Start opens the detached session "dash", and every later
 * call goes through Run, which adds the socket and an empty configuration. Screen, Format, Keys
 * and Resize all target "dash", so Start must come first, and WaitScreen polls Screen until a
 * condition holds. Free helpers split and search screen text, build the box border, quote shell
 * words and check that a finished program left the terminal restored.
 */
#include "tmux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace zentu::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Walks PATH, or /usr/bin:/bin when PATH is unset, and returns the first executable match; an
// empty result means not found, which available() reports as false.
std::string findProgram(const std::string& name) {
  std::stringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return "";
}

}  // namespace

// dir_ is declared before socket_, so the temporary directory already exists when the socket path
// is taken from it.
Tmux::Tmux() : tmux_(findProgram("tmux")), socket_(dir_.file("tmux.sock")) {}

Tmux::~Tmux() {
  // started_ is set only after new-session succeeded, because ASSERT_EQ returns from Start first
  // on failure.
  if (started_) Run({"kill-server"});
}

void Tmux::Start(const std::string& command, int width, int height) {
  // With -d the session is detached, so its size comes only from -x/-y; sh -c lets the command be
  // a whole command line.
  auto r = Run({"new-session", "-d", "-s", "dash", "-x", std::to_string(width), "-y", std::to_string(height), "sh",
                "-c", command});
  ASSERT_EQ(r.status, 0) << r.err;
  started_ = true;
}

ProcessResult Tmux::Run(std::vector<std::string> args) {
  // The prefix must lead the arguments: -S sends every command to this server's socket and -f
  // /dev/null keeps any user configuration out.
  args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
  ProcessOptions opts;
  // TERM is fixed and the locale, language and colour variables are given no value, so screens do
  // not depend on the caller's environment.
  opts.env = {{"TERM", "xterm-256color"}, {"LANG", std::nullopt}, {"LC_ALL", std::nullopt},
              {"ZENTU_LANG", std::nullopt}, {"NO_COLOR", std::nullopt}};
  opts.timeout = 10s;
  return RunProcess(tmux_, args, opts);
}

std::string Tmux::Screen() { return Run({"capture-pane", "-p", "-t", "dash"}).out; }

std::string Tmux::Format(const std::string& f) {
  std::string out = Run({"display-message", "-p", "-t", "dash", f}).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void Tmux::Keys(const std::string& key) { ASSERT_EQ(Run({"send-keys", "-t", "dash", key}).status, 0); }

void Tmux::Resize(int width, int height) {
  ASSERT_EQ(Run({"resize-window", "-t", "dash", "-x", std::to_string(width), "-y", std::to_string(height)}).status, 0);
}

// The screen is read at least once even with a zero limit and rechecked every 20 ms; *last gets
// the final screen on success and on timeout, so a failing test can print it.
bool Tmux::WaitScreen(const std::function<bool(const std::string&)>& ok, milliseconds limit, std::string* last) {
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

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  // getline drops each newline, so a trailing newline adds no empty last element.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::function<bool(const std::string&)> Shows(const std::string& part) {
  return [part](const std::string& s) { return Contains(s, part); };
}

// Each box character is three bytes of UTF-8, so the result has 3*(W+2) bytes; W=2 gives ╭──╮.
std::string TopBorder(int W) {
  std::string s = "╭";
  for (int i = 0; i < W; ++i) s += "─";
  return s + "╮";
}

std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void ExpectTerminalRestored(Tmux& tmux, const std::string& screen) {
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  std::set<std::string> words;
  std::stringstream in(screen);
  // A flag counts as on only if its bare word appears in the stty output and its "-" form does
  // not.
  for (std::string w; in >> w;) words.insert(w);
  for (const char* on : {"icanon", "echo", "isig", "icrnl", "opost"}) {
    EXPECT_TRUE(words.count(on)) << on << " is off:\n" << screen;
    EXPECT_FALSE(words.count(std::string("-") + on)) << screen;
  }
}

}  // namespace zentu::testing
