/*
 * Checks Style output under each colour profile and the mapping of 256-colour indices to the 16
 * basic colours. It also covers choosing the profile from the environment, and bordered boxes that
 * pad, size and wrap their content.
 */
#include "term/style.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "term/width.h"

namespace zentu::term {
namespace {

// Splits on newlines; a trailing newline yields no empty last line.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Style, AttributesPerProfile) {
  // Each line of a multi-line text is wrapped in the attribute and a reset separately. Under
  // Ansi16, 203 becomes 91, bright red. With no colour, reverse video still renders, and a style
  // with no attributes adds nothing.
  EXPECT_EQ(Style(ColorProfile::Ansi256).Foreground(42).Render("ok"), "\x1b[38;5;42mok\x1b[0m");
  EXPECT_EQ(Style(ColorProfile::Ansi256).Bold().Render("a\nb"), "\x1b[1ma\x1b[0m\n\x1b[1mb\x1b[0m");
  EXPECT_EQ(Style(ColorProfile::Ansi16).Foreground(203).Render("x"), "\x1b[91mx\x1b[0m");
  EXPECT_EQ(Style(ColorProfile::None).Foreground(203).Render("x"), "x");
  EXPECT_EQ(Style(ColorProfile::None).Foreground(203).Reverse().Render("x"), "\x1b[7mx\x1b[0m");
  EXPECT_EQ(Style(ColorProfile::Ansi256).Render("plain"), "plain");
}

TEST(Style, NearestBasicColors) {
  // grey 245 → bright black, 203 → bright red, 221 → bright yellow, 75 → bright blue, 2 stays.
  EXPECT_EQ(NearestBasicColor(245), 8);
  EXPECT_EQ(NearestBasicColor(203), 9);
  EXPECT_EQ(NearestBasicColor(221), 11);
  EXPECT_EQ(NearestBasicColor(75), 12);
  EXPECT_EQ(NearestBasicColor(2), 2);
}

// A non-empty NO_COLOR or the flag turns colour off, while an empty NO_COLOR does not. TERM dumb
// gives no colour and screen gives 16 colours; truecolor in COLORTERM still renders as 256
// colours.
TEST(Style, ProfileFromEnvironment) {
  struct {
    const char* noColor;
    const char* term;
    const char* colorterm;
    bool flag;
    ColorProfile want;
  } cases[] = {
      {nullptr, "xterm-256color", nullptr, false, ColorProfile::Ansi256},
      {nullptr, "xterm-256color", nullptr, true, ColorProfile::None},
      {"1", "xterm-256color", nullptr, false, ColorProfile::None},
      {"", "xterm-256color", nullptr, false, ColorProfile::Ansi256},
      {nullptr, "dumb", nullptr, false, ColorProfile::None},
      {nullptr, "screen", nullptr, false, ColorProfile::Ansi16},
      {nullptr, "xterm", "truecolor", false, ColorProfile::Ansi256},
  };
  // A null value unsets the variable, so each case sees only the variables it names.
  auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  for (const auto& c : cases) {
    set("NO_COLOR", c.noColor);
    set("TERM", c.term);
    set("COLORTERM", c.colorterm);
    EXPECT_EQ(DetectColorProfile(c.flag), c.want) << c.term << " " << (c.noColor ? c.noColor : "-");
  }
  unsetenv("NO_COLOR");
  unsetenv("COLORTERM");
}

// Width 8 counts the padding: one space, the text, filling spaces, then one more space. 世界 takes
// four cells, so its line gets three spaces after it where abc gets four.
TEST(Style, RoundedBoxWithPaddingAndWidth) {
  std::string box = Style(ColorProfile::None).RoundedBorder(240).Padding(0, 1).Width(8).Render("abc\n世界");
  EXPECT_EQ(box,
            "╭────────╮\n"
            "│ abc    │\n"
            "│ 世界   │\n"
            "╰────────╯");
}

// Width 10 leaves 8 cells for text after the padding, so the sentence breaks into one two, three
// and four. Each line is 12 cells with the borders, and the top border carries colour 240.
TEST(Style, BoxWrapsLongLinesToTheInnerWidth) {
  std::string box = Style(ColorProfile::Ansi256).RoundedBorder(240).Padding(0, 1).Width(10).Render(
      "\x1b[7mone two three four\x1b[0m");
  auto ls = lines(box);
  ASSERT_EQ(ls.size(), 5u) << box;
  EXPECT_EQ(ls[0], "\x1b[38;5;240m╭──────────╮\x1b[0m");
  for (const auto& l : ls) EXPECT_EQ(Width(l), 12) << l;
  EXPECT_NE(ls[1].find("one two"), std::string::npos);
  EXPECT_NE(ls[2].find("\x1b[7mthree"), std::string::npos);  // reverse video carried over the break
}

}  // namespace
}  // namespace zentu::term
