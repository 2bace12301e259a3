/*
 * Checks the terminal display's two output forms: the readable byte and duration formats, one
 * request line as plain text and as JSON, and RunPlain's event lines. RunPlain is driven from a
 * second thread through a hub, and its output is read after cancel and join. Tcp builds the fully
 * filled request that the line tests share. Texts from peers and the server are fed in with
 * control bytes. The plain form must replace each with U+FFFD, which hasTerminalCommand confirms,
 * while JSON escapes them.
 */
#include "tui/plain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

#include "i18n/i18n.h"
#include "tui/human.h"

namespace zentu::tui {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Bytes step by 1024 with one decimal from KB up: 1536/1024 = 1.5 KB, and 1<<50 stays in TB as
// 1024.0 TB. Anything under a millisecond, negatives included, is "<1 ms". 59960 ms still reads
// "60.0 s" because it is under 60 s, and 61500 ms reads "1m2s", so the seconds are rounded rather
// than cut.
TEST(Human, BytesAndDurations) {
  struct {
    int64_t n;
    const char* want;
  } bytes[] = {{0, "0 B"}, {-5, "-5 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
               {1048576, "1.0 MB"}, {int64_t(1) << 50, "1024.0 TB"}};
  for (const auto& c : bytes) EXPECT_EQ(HumanBytes(c.n), c.want);
  struct {
    nanoseconds d;
    const char* want;
  } durs[] = {{999us, "<1 ms"}, {-1s, "<1 ms"}, {999ms, "999 ms"}, {1s, "1.0 s"}, {59960ms, "60.0 s"},
              {60s, "1m0s"}, {61500ms, "1m2s"}, {3600s, "1h0m0s"}, {3723s, "1h2m3s"}};
  for (const auto& c : durs) EXPECT_EQ(humanDur(c.d), c.want);
}

// Every field is set and Status is left at 0. Dur 1500 ms shows as "1.5 s" and dur_ms 1500, Bytes
// 2048 as "2.0 KB" and bytes_out, and In 10 as bytes_in.
client::Request Tcp() {
  client::Request r;
  r.Time = system_clock::time_point(seconds(1'800'000'000)) + 120ms;
  r.Tunnel = "tcp-22";
  r.Proto = "tcp";
  r.Method = "CONN";
  r.Path = "127.0.0.1:22";
  r.Dur = 1500ms;
  r.Bytes = 2048;
  r.In = 10;
  r.From = "1.2.3.4:5555";
  r.Err = "connection refused";
  return r;
}

TEST(PlainLines, RequestLines) {
  client::Request r = Tcp();
  std::string plain = plainRequestLine(r);
  // The path field is 40 columns: the 12-character address plus 28 spaces, then the upper-cased
  // protocol. The error follows "! ".
  EXPECT_NE(plain.find("  CONN  127.0.0.1:22" + std::string(28, ' ') + " TCP  1.5 s    2.0 KB    1.2.3.4:5555  ! connection refused\n"),
            std::string::npos)
      << plain;
  // The 120 ms past the whole second shows up as the ".12" fraction in ts.
  EXPECT_EQ(jsonRequestLine(r),
            "{\"ts\":\"2027-01-15T08:00:00.12Z\",\"tunnel\":\"tcp-22\",\"proto\":\"tcp\",\"method\":\"CONN\","
            "\"path\":\"127.0.0.1:22\",\"status\":0,\"dur_ms\":1500,\"bytes_in\":10,\"bytes_out\":2048,"
            "\"from\":\"1.2.3.4:5555\",\"err\":\"connection refused\"}\n");

  client::Request h;
  h.Time = r.Time;
  h.Proto = "http";
  h.Method = "GET";
  h.Status = 200;
  h.Path = "/a?x=1&y=" + std::string(32, 'z');  // 41 characters
  std::string json = jsonRequestLine(h);
  EXPECT_EQ(json.find("request_id"), std::string::npos);
  EXPECT_EQ(json.find("\"from\""), std::string::npos);
  EXPECT_EQ(json.find("\"err\""), std::string::npos);
  EXPECT_NE(json.find("\\u0026"), std::string::npos);
  // 41 characters overflow the 40-column path field, so the first 39 are kept and "…" takes the
  // last column.
  EXPECT_NE(plainRequestLine(h).find(h.Path.substr(0, 39) + "… 200"), std::string::npos);
  h.Path.pop_back();
  // At exactly 40 characters the path fits and gets no ellipsis.
  EXPECT_NE(plainRequestLine(h).find(h.Path + " 200"), std::string::npos);
}

TEST(PlainLines, RunPlainReportsChanges) {
  i18n::Set("en");
  auto hub = client::NewHub("home", "127.0.0.1:7000", "");
  std::ostringstream out;
  CancelSignal cancel;
  // RunPlain runs until cancel fires. Each 700 ms step gives it time to pick up one round of
  // changes before the next.
  std::thread display([&] { RunPlain(cancel, *hub, out, false, false); });
  auto step = [] { std::this_thread::sleep_for(700ms); };
  hub->SetTunnels({{"http-3000", "http", "127.0.0.1:3000", "http://a.localhost:8080"}});
  hub->SetStatus("online", "");
  hub->SetInspect("http://127.0.0.1:4040");
  step();
  hub->SetStatus("reconnecting", "EOF");
  step();
  hub->SetStatus("online", "");
  hub->SetTunnels({{"x", "http", "127.0.0.1:1", "http://x"}});  // same length: not printed
  step();
  hub->SetStatus("reconnecting", "EOF");  // same error as before: not printed again
  hub->AddRequest(Tcp());
  step();
  cancel.Cancel();
  display.join();
  std::string text = out.str();
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    // Restarting the search at p + 1 also counts overlapping matches.
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
  };
  // online, reconnecting, online, reconnecting gives two lines each. The second EOF repeats the
  // first, so "error: EOF" appears once.
  EXPECT_EQ(count("status: online (home)"), 2u) << text;
  EXPECT_EQ(count("status: reconnecting (home)"), 2u) << text;
  EXPECT_EQ(count("error: EOF"), 1u) << text;
  EXPECT_EQ(count("tunnel http-3000: http://a.localhost:8080 → 127.0.0.1:3000"), 1u) << text;
  EXPECT_EQ(count("tunnel x:"), 0u) << text;
  EXPECT_EQ(count("  inspect: http://127.0.0.1:4040\n"), 1u) << text;
  EXPECT_EQ(count("! connection refused"), 1u) << text;
}

// True when `s` holds a byte that a terminal could take as a command: a C0 control other than
// the line feed, DEL, a C1 control in UTF-8 (C2 80..9F) or a byte that is not valid UTF-8.
bool hasTerminalCommand(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    // In UTF-8 the byte after 0xC2 is at least 0x80, so a value below 0xA0 means a C1 control from
    // U+0080 to U+009F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    // Only 0xFF and 0xC0 are checked, which are the invalid bytes kHostile uses; neither can occur
    // in valid UTF-8.
    if (c == 0xFF || c == 0xC0) return true;
  }
  return false;
}

// Title change, screen clear, cursor moves, an 8-bit CSI, DEL, invalid bytes, an 8-bit NEL.
const char* const kHostile[] = {"\x1b]0;PWNED\a", "\x1b[2J\x1b[H", "a\rb\bc\td", "\xc2\x9b" "31m",
                                "x\x7fy", "\xff\xc0/bad", "\xc2\x85next"};

TEST(PlainLines, PeerTextsReachTheTerminalCleaned) {
  for (const char* bad : kHostile) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    client::Request r = Tcp();
    r.Method = bad;
    r.Path = std::string("/p") + bad;
    r.From = bad;
    r.Err = std::string("local: ") + bad;
    std::string plain = plainRequestLine(r);
    EXPECT_FALSE(hasTerminalCommand(plain)) << plain;
    EXPECT_NE(plain.find("\uFFFD"), std::string::npos) << plain;
    // JSON lines escape instead: the same bytes come back when the line is decoded.
    auto j = nlohmann::json::parse(jsonRequestLine(r), nullptr, false);
    ASSERT_TRUE(j.is_object());
    if (std::string(bad).find('\xff') == std::string::npos) {
      EXPECT_EQ(j["path"], r.Path);
    }
  }
  // The replacement keeps the columns: one character for one control.
  client::Request r = Tcp();
  r.Method = "G\x1bT";
  // The method column is 4 wide plus two spaces: "CONN" is followed by two spaces. "G", U+FFFD,
  // "T" counts as three columns, so three spaces follow.
  EXPECT_NE(plainRequestLine(r).find("  G\uFFFDT   127.0.0.1:22"), std::string::npos) << plainRequestLine(r);
}

TEST(PlainLines, ServerTextsInEventLinesAreCleaned) {
  i18n::Set("en");
  for (bool json : {false, true}) {
    auto hub = client::NewHub("home", "127.0.0.1:7000", "");
    std::ostringstream out;
    CancelSignal cancel;
    std::thread display([&] { RunPlain(cancel, *hub, out, json, false); });
    hub->SetTunnels({{"web", "http", "127.0.0.1:3000", "http://a.example\x1b]0;PWNED\a"}});
    hub->SetStatus("stopped", "kicked: \x1b]0;PWNED\a\xc2\x9b" "2J");
    std::this_thread::sleep_for(700ms);
    cancel.Cancel();
    display.join();
    std::string text = out.str();
    SCOPED_TRACE(text);
    if (json) {
      // JSON escapes C0 controls; other code points are written as they are.
      EXPECT_EQ(text.find_first_of("\x1b\a"), std::string::npos);
      EXPECT_NE(text.find(R"("event":"error: kicked: \u001b]0;PWNED\u0007)"), std::string::npos);
      EXPECT_NE(text.find(R"(http://a.example\u001b]0;PWNED\u0007 →)"), std::string::npos);
    } else {
      EXPECT_FALSE(hasTerminalCommand(text));
      // ESC, BEL and the two-byte 8-bit CSI each become a single U+FFFD.
      EXPECT_NE(text.find("error: kicked: \uFFFD]0;PWNED\uFFFD\uFFFD2J\n"), std::string::npos);
      EXPECT_NE(text.find("tunnel web: http://a.example\uFFFD]0;PWNED\uFFFD → 127.0.0.1:3000\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zentu::tui
