// The dashboard's screen and keys, on a model filled by hand.
#include "tui/dashboard.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "i18n/i18n.h"
#include "term/width.h"
#include "tui/screen_text.h"

namespace zentu::tui {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The foreground codes the dashboard's colours render as under the Ansi256 profile.
constexpr const char* kRed = "\x1b[38;5;203m";
constexpr const char* kGreen = "\x1b[38;5;42m";
constexpr const char* kBlue = "\x1b[38;5;75m";
constexpr const char* kYellow = "\x1b[38;5;221m";

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

client::Request httpRequest(std::string path, int status) {
  client::Request r;
  r.Time = system_clock::now();
  r.Tunnel = "web";
  r.ID = "req-1";
  r.Proto = "http";
  r.Method = "GET";
  r.Path = std::move(path);
  r.Status = status;
  r.Dur = 12ms;
  r.Bytes = 2048;
  r.In = 10;
  r.From = "127.0.0.1";
  return r;
}

class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override { i18n::Set("en"); }

  client::Hub hub{"home", "127.0.0.1:7000", "off"};
  int cancels = 0;
  model m{hub, [this] { ++cancels; }, "1.2.3", term::ColorProfile::Ansi256};

  // Colour codes are removed, so layout checks see only the visible text.
  std::vector<std::string> screen() { return lines(stripANSI(m.View())); }
  // The lines of the lower panel, between its borders.
  std::vector<std::string> lowerPanel() {
    // The last line that starts with a top-left corner opens the lower panel; lines are collected
    // until its bottom corner.
    auto ls = screen();
    size_t start = 0;
    for (size_t i = 1; i < ls.size(); ++i)
      if (ls[i].rfind("╭", 0) == 0) start = i;
    std::vector<std::string> out;
    for (size_t i = start + 1; i < ls.size() && ls[i].rfind("╰", 0) != 0; ++i) out.push_back(ls[i]);
    return out;
  }
  term::KeyMsg key(const char* name) { return term::KeyMsg{name}; }
};

// The panel width is the terminal width minus 4 but at least 60, and 96 before any size message.
// The path column is the panel width minus 62 but at least 12: 96 gives 34 and 60 gives 12. The
// cases share one model, so the case without a size must run first.
TEST_F(Dashboard, PanelAndPathWidthsFollowTheTerminal) {
  struct {
    int width;  // 0: no window-size message yet
    int panel, path;
  } cases[] = {{0, 96, 34}, {64, 60, 12}, {30, 60, 12}, {100, 96, 34}, {140, 136, 74}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    if (c.width) m.Update(term::WindowSizeMsg{c.width, 40});
    auto ls = screen();
    // The first line is the top border, two cells wider than the panel.
    EXPECT_EQ(term::Width(ls[0]), c.panel + 2);
    std::string header;
    for (const auto& l : ls)
      if (has(l, "TIME     METH")) header = l;
    ASSERT_FALSE(header.empty());
    // "│ " + TIME 8 + space + METH 6 + space + PATH column + space, then CODE.
    EXPECT_EQ(term::Width(header.substr(0, header.find("CODE"))), 2 + 9 + 7 + c.path + 1) << header;
  }
}

// With no requests, down keeps the selection at 0, and enter sets detail while the table stays on
// screen. The lower panel shows the header and 20 blank rows of the full inner width.
TEST_F(Dashboard, EmptyListShowsHeaderAndTwentyEmptyRows) {
  m.Update(key("down"));
  EXPECT_EQ(m.sel, 0);
  m.Update(key("enter"));
  EXPECT_TRUE(m.detail);
  auto panel = lowerPanel();
  ASSERT_EQ(panel.size(), 21u);
  EXPECT_TRUE(has(panel[0], "TIME")) << panel[0];
  for (size_t i = 1; i < panel.size(); ++i) EXPECT_EQ(panel[i], "│" + std::string(96, ' ') + "│");
  EXPECT_TRUE(has(m.View(), "Showing last 0/0"));
}

TEST_F(Dashboard, TopPanelLines) {
  m.snap.Status = "online";
  m.snap.Since = system_clock::now() - 65s;
  m.snap.RTT = 23'900us;
  m.snap.Tunnels = {{"web", "http", "localhost:3000", "http://web.example.test"}};
  m.snap.Active = 2, m.snap.Total = 7, m.snap.In = 1536, m.snap.Out = 10, m.snap.PerMin = 4;
  std::string view = m.View();
  auto ls = lines(stripANSI(view));
  EXPECT_EQ(ls[1], pad("│ zentu 1.2.3  ● online", 97) + "│");
  EXPECT_TRUE(has(ls[2], "Remote   home (127.0.0.1:7000) · ping 23 ms · uptime 1m5s")) << ls[2];
  EXPECT_TRUE(has(ls[3], "Forward  http://web.example.test  →  localhost:3000")) << ls[3];
  EXPECT_TRUE(has(ls[4], "Traffic connections 2 · total 7 req · ↓ 1.5 KB ↑ 10 B · 4 req/min")) << ls[4];
  EXPECT_TRUE(has(view, "\x1b[1mzentu 1.2.3\x1b[0m  " + std::string(kGreen) + "● online"));
  m.snap.Inspect = "http://127.0.0.1:4040";
  ls = lines(stripANSI(m.View()));
  EXPECT_TRUE(has(ls[4], "Inspect  http://127.0.0.1:4040")) << ls[4];
  m.snap.Inspect.clear();

  // Without RTT or an online status, ping and uptime show as -. A node adds its name, and its
  // region in parentheses if set, in place of the address after the remote name.
  m.snap.Status = "connecting";
  m.snap.RTT = 0ns;
  m.snap.Node = "sg1";
  m.snap.Region = "Singapore";
  ls = screen();
  EXPECT_TRUE(has(ls[2], "Remote   home · node sg1 (Singapore) · ping - · uptime -")) << ls[2];
  m.snap.Region = "";
  EXPECT_TRUE(has(screen()[2], "home · node sg1 · ping")) << screen()[2];
}

// The last error shows in red only while not online; at W = 96 it is cut to 85 characters and an
// ellipsis.
TEST_F(Dashboard, ErrorLineOnlyWhileNotOnline) {
  m.snap.Status = "reconnecting";
  m.snap.LastError = "dial tcp 127.0.0.1:7000: connect: connection refused";
  std::string view = m.View();
  EXPECT_TRUE(has(view, std::string(kRed) + "Error   dial tcp 127.0.0.1:7000: connect: connection refused")) << view;
  m.snap.LastError = std::string(100, 'e');
  EXPECT_TRUE(has(m.View(), "Error   " + std::string(85, 'e') + "…"));  // W − 11 at W = 96
  m.snap.Status = "online";
  EXPECT_FALSE(has(m.View(), "Error"));
}

TEST_F(Dashboard, FooterPiecesAndCut) {
  // The footer is the second-to-last line of the view, colours included.
  auto footer = [&] { return lines(m.View()).at(lines(m.View()).size() - 2); };
  m.snap.Total = 30;
  EXPECT_EQ(stripANSI(footer()), "Showing last 0/30");  // log "off": no path
  m.snap.LogFile = "/tmp/zentu.log";
  m.snap.Dropped = 3;
  m.paused = true;
  // Pieces are joined with · in this order: the log path when set, PAUSED in yellow while paused,
  // and the skipped count when it is not zero.
  EXPECT_EQ(stripANSI(footer()), "Showing last 0/30 · full log: /tmp/zentu.log · PAUSED · skipped 3");
  EXPECT_TRUE(has(footer(), std::string(kYellow) + " · PAUSED"));
  EXPECT_EQ(footer().rfind("\x1b[38;5;245m", 0), 0u);  // the whole line is dim

  m.paused = false;
  m.snap.Dropped = 0;
  m.snap.LogFile = "/" + std::string(200, 'l');
  std::string cut = stripANSI(footer());
  EXPECT_EQ(CodePoints(cut), 98u);  // W + 1 characters and "…"
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
}

TEST_F(Dashboard, FooterCutNeverSplitsAColourCode) {
  m.paused = true;
  m.snap.LogFile = "/" + std::string(60, 'l');
  // 17 + 13 + 61 characters come before the colour code of the paused marker, which the cut
  // at W + 1 = 97 characters would split.
  std::string f = lines(m.View()).at(lines(m.View()).size() - 2);
  // Removing whole SGR codes must leave no stray escape byte, which is what a split code would
  // leave.
  std::string rest = std::regex_replace(f, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << testing::PrintToString(f);
  EXPECT_TRUE(has(f, "…"));
}

// Row 2 is the failed request: the method is cut to OPTIO…, the error fills the space after the
// path, and the IPv6 address is cut. Every panel line stays 98 cells wide.
TEST_F(Dashboard, RequestRowsAndSelection) {
  client::Request failed = httpRequest("/api/items", 502);
  failed.Err = "local: connection refused";
  failed.Method = "OPTIONSX";
  failed.From = "2001:db8::1234:5678:9abc";
  m.snap.Recent = {httpRequest("/", 200), failed};
  auto panel = lowerPanel();
  std::string row = panel[2];
  EXPECT_TRUE(has(row, " OPTIO… /api/items  local: connection ref… 502")) << row;
  EXPECT_TRUE(has(row, "502   12 ms     2.0 KB    2001:db8::1234…")) << row;
  for (const auto& l : panel) EXPECT_EQ(term::Width(l), 98) << l;

  // The selected first row is in reverse video with no colour inside it, while the other row's 502
  // keeps its red.
  std::string view = m.View();
  EXPECT_TRUE(has(view, "\x1b[7m")) << "selected row in reverse video";
  std::string selected;
  for (const auto& l : lines(view))
    if (has(l, "\x1b[7m")) selected = l;
  EXPECT_TRUE(has(selected, " GET    / ")) << selected;
  EXPECT_FALSE(has(selected, kGreen)) << "no colour inside the selected row";
  EXPECT_TRUE(has(view, std::string(kRed) + "502"));

  // The selection stops at the last row, so two downs from 0 end at 1; k and up move up, j moves
  // down.
  m.Update(key("down"));
  m.Update(key("down"));
  EXPECT_EQ(m.sel, 1);
  m.Update(key("k"));
  m.Update(key("up"));
  EXPECT_EQ(m.sel, 0);
  m.Update(key("j"));
  EXPECT_EQ(m.sel, 1);
}

TEST_F(Dashboard, PathColumnCutAndCells) {
  // P = 34 at the default width: 34 characters stay whole, 35 become 33 and "…".
  m.snap.Recent = {httpRequest("/" + std::string(33, 'a'), 200), httpRequest("/" + std::string(34, 'b'), 200)};
  m.sel = 5;
  auto panel = lowerPanel();
  EXPECT_TRUE(has(panel[1], "/" + std::string(33, 'a') + " 200")) << panel[1];
  EXPECT_TRUE(has(panel[2], "/" + std::string(32, 'b') + "… 200")) << panel[2];
  EXPECT_FALSE(has(m.View(), "\x1b[7m")) << "a selection past the end highlights nothing";
}

// Escape, control, C1 and invalid bytes in the path, method, address, header and error must not
// reach the screen. Only the view's own SGR codes may remain, in the list and in the detail view.
TEST_F(Dashboard, HostileTextsKeepTheLayoutAndSendNoCommands) {
  // \x9b alone and as UTF-8 \xc2\x9b are the C1 CSI form, and twenty wide characters overflow the
  // path column.
  client::Request r = httpRequest("/\x1b[2J\x1b]0;owned\x07\r\n\x9b" "31m\xc2\x9b" "31m世界世界世界世界世界世界世界世界世界世界\xff", 200);
  r.Method = "G\x1b[H";
  r.From = "\x1b[31m1.2.3.4";
  r.Header = std::make_shared<const client::HeaderMap>(client::HeaderMap{{"X-Evil", "a\x1b[2Jb"}});
  m.snap.Recent = {r};
  m.snap.LastError = "bad\x1b[2J";
  m.snap.Status = "stopped";
  // sel 1 lies past the only row. The second check selects that row and opens detail, so the
  // header and error are shown there too.
  m.sel = 1;
  auto checkNoForeignEscapes = [](const std::string& view) {
    std::regex ours("\x1b\\[[0-9;]*m");
    std::string rest = std::regex_replace(view, ours, "");
    EXPECT_EQ(rest.find('\x1b'), std::string::npos) << testing::PrintToString(view);
    EXPECT_EQ(rest.find('\r'), std::string::npos);
    EXPECT_EQ(rest.find('\x07'), std::string::npos);
    EXPECT_EQ(rest.find("\xc2\x9b"), std::string::npos);
  };
  checkNoForeignEscapes(m.View());
  for (const auto& l : lowerPanel()) EXPECT_EQ(term::Width(l), 98) << l;  // wide characters fitted
  m.sel = 0;
  m.detail = true;
  checkNoForeignEscapes(m.View());
}

// Detail lists the request line, the id, time and origin, the sizes, the error, then the headers
// in name order. An 80-character value stays whole, while the 81-character one is cut to 79
// characters and an ellipsis on a later line.
TEST_F(Dashboard, DetailPanel) {
  client::Request r = httpRequest("/login?token=***", 401);
  r.Err = "write: broken pipe";
  r.Header = std::make_shared<const client::HeaderMap>(client::HeaderMap{
      {"Host", "web.example.test"}, {"Authorization", "[đã che]"}, {"X-Long", std::string(81, 'v')},
      {"X-Exact", std::string(80, 'w')}});
  m.snap.Recent = {r};
  m.Update(key("enter"));
  auto panel = lowerPanel();
  std::vector<std::string> want = {
      "GET /login?token=***   401",
      "request_id req-1   time 12 ms   from 127.0.0.1",
      "size ↑ 10 B  ↓ 2.0 KB",
      "error write: broken pipe",
      "Headers (Authorization/Cookie masked; body not stored):",
      "  Authorization: [đã che]",
      "  Host: web.example.test",
      "  X-Exact: " + std::string(80, 'w'),
  };
  ASSERT_GE(panel.size(), want.size() + 2);
  // Each expected line is padded to 97 cells after the left border, then closed by the right one.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(panel[i], pad("│ " + want[i], 97) + "│");
  std::string rest;
  for (size_t i = want.size(); i < panel.size(); ++i) rest += panel[i];
  EXPECT_TRUE(has(rest, std::string(79, 'v') + "…")) << rest;
  EXPECT_FALSE(has(rest, std::string(80, 'v')));
  EXPECT_TRUE(has(panel.back(), "[enter/esc] back"));
  EXPECT_TRUE(has(m.View(), "\x1b[1mGET\x1b[0m"));

  // esc leaves detail, and the table header comes back.
  m.Update(key("esc"));
  EXPECT_FALSE(m.detail);
  EXPECT_TRUE(has(lowerPanel()[0], "TIME"));
}

// An unknown status shows as stopped. Codes 0 and 5xx are red, 1xx and 2xx green, 3xx blue and 4xx
// yellow. A tcp entry shows TCP in blue, or ERR in red when it has an error.
TEST_F(Dashboard, StatusAndCodeColours) {
  struct {
    const char* status;
    std::string want;
  } statuses[] = {{"online", std::string(kGreen) + "● online"},
                  {"connecting", std::string(kYellow) + "◌ connecting"},
                  {"reconnecting", std::string(kYellow) + "◐ reconnecting"},
                  {"stopped", std::string(kRed) + "○ stopped"},
                  {"weird", std::string(kRed) + "○ stopped"}};
  for (const auto& c : statuses) EXPECT_EQ(m.statusStyled(c.status), c.want + "\x1b[0m") << c.status;

  struct {
    int status;
    const char* color;
  } codes[] = {{0, kRed}, {101, kGreen}, {204, kGreen}, {299, kGreen}, {304, kBlue}, {404, kYellow}, {502, kRed}};
  for (const auto& c : codes)
    EXPECT_EQ(m.codeStyled(httpRequest("/", c.status)), c.color + std::to_string(c.status) + "\x1b[0m") << c.status;
  client::Request tcp = httpRequest("127.0.0.1:22", 0);
  tcp.Proto = "tcp";
  EXPECT_EQ(m.codeStyled(tcp), std::string(kBlue) + "TCP\x1b[0m");
  tcp.Err = "local: connection refused";
  EXPECT_EQ(m.codeStyled(tcp), std::string(kRed) + "ERR\x1b[0m");
}

// The model copies the hub's state only on ticks, and not while paused, though ticks still come
// every 100 ms. Resuming copies at once. Clearing while paused empties the list and resets the
// selection but keeps the total.
TEST_F(Dashboard, KeysAndTicks) {
  hub.AddRequest(httpRequest("/one", 200));
  EXPECT_TRUE(m.snap.Recent.empty());  // the model shows its own copy
  m.Update(tickMsg{system_clock::now()});
  EXPECT_EQ(m.snap.Recent.size(), 1u);

  m.Update(key("p"));
  hub.AddRequest(httpRequest("/two", 200));
  term::Cmd next = m.Update(tickMsg{system_clock::now()});
  EXPECT_TRUE(next.timer()) << "ticks go on while paused";
  EXPECT_EQ(next.delay(), 100ms);
  EXPECT_EQ(m.snap.Recent.size(), 1u);
  m.Update(key("p"));
  EXPECT_EQ(m.snap.Recent.size(), 2u) << "resuming refreshes at once";

  m.Update(key("p"));
  m.Update(key("down"));
  m.Update(key("c"));
  EXPECT_TRUE(m.snap.Recent.empty()) << "clear while paused empties the table at once";
  EXPECT_EQ(m.snap.Total, 2);
  EXPECT_EQ(m.sel, 0);

  // Of these keys only plain q and ctrl+c quit, and each of them calls the cancel callback once.
  EXPECT_FALSE(m.Update(key("alt+q")).quit());
  EXPECT_FALSE(m.Update(key("Q")).quit());
  EXPECT_EQ(cancels, 0);
  EXPECT_TRUE(m.Update(key("q")).quit());
  EXPECT_TRUE(m.Update(key("ctrl+c")).quit());
  EXPECT_EQ(cancels, 2);

  EXPECT_TRUE(m.Init().timer());
  EXPECT_EQ(m.Init().delay(), 100ms);
}

// pad fills to a cell width, does not count escapes and does not cut wide text. stripANSI also
// drops an unfinished escape, and cut ends with an ellipsis when the text is too wide. clean turns
// tab, DEL, C1 and invalid bytes into U+FFFD. column cuts, then pads to exactly its width, so 6
// cells give 世界… and a space.
TEST(ScreenText, Helpers) {
  EXPECT_EQ(pad("ab", 4), "ab  ");
  EXPECT_EQ(pad("\x1b[1mab\x1b[0m", 3), "\x1b[1mab\x1b[0m ");
  EXPECT_EQ(pad("世界", 3), "世界");
  EXPECT_EQ(stripANSI("\x1b[38;5;42mok\x1b[0m!"), "ok!");
  EXPECT_EQ(stripANSI("a\x1b[1"), "a");
  EXPECT_EQ(cut("Xác thực", 8), "Xác thực");
  EXPECT_EQ(cut("Xác thực!", 8), "Xác thự…");
  EXPECT_EQ(clean("a\tb\x7f\xc2\x85\xff" "c"), "a\uFFFDb\uFFFD\uFFFD\uFFFDc");
  EXPECT_EQ(column("世界世界", 5), "世界…");
  EXPECT_EQ(column("世界世界", 6), "世界… ");
}

}  // namespace
}  // namespace zentu::tui
