/*
 * Checks how terminal text is measured, truncated and wrapped by cells. Escape sequences take no
 * cells, wide characters take two and combining marks none.
 */
#include "term/width.h"

#include <gtest/gtest.h>

namespace zentu::term {
namespace {

// SGR and OSC hyperlink sequences count zero, each invalid byte counts one cell, and the tab
// counts zero.
TEST(Width, CountsCellsNotBytesOrEscapes) {
  struct {
    std::string text;
    int want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"Xác thực", 8},
      {"世界", 4},
      {"\x1b[38;5;42m● online\x1b[0m", 8},
      {"\x1b]8;;http://x\x07link\x1b]8;;\x1b\\", 4},
      {"e\xcc\x81", 1},  // e and a combining accent
      {"\xff\xfe", 2},
      {"a\tb", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.text), c.want) << testing::PrintToString(c.text);
}

// A wide character that would cross the limit is dropped whole. Escapes inside the kept text stay,
// and so does the reset that follows it.
TEST(Width, TruncateKeepsEscapesAndWholeCharacters) {
  EXPECT_EQ(Truncate("abcdef", 3), "abc");
  EXPECT_EQ(Truncate("a世界", 2), "a");
  EXPECT_EQ(Truncate("\x1b[1mab\x1b[0mcd", 1), "\x1b[1ma\x1b[0m");
  EXPECT_EQ(Truncate("ab", 5), "ab");
}

TEST(Width, WrapBreaksAtSpacesThenInsideWords) {
  EXPECT_EQ(Wrap("one two three", 7), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(Wrap("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // A word wider than a line fills the current line first, and wide characters never straddle.
  EXPECT_EQ(Wrap("ab 世界世界", 5), (std::vector<std::string>{"ab 世", "界世", "界"}));
  // Empty input gives one empty line, not an empty list.
  EXPECT_EQ(Wrap("", 5), (std::vector<std::string>{""}));
  EXPECT_EQ(Wrap("short", 10), (std::vector<std::string>{"short"}));
}

// Each piece reopens the attribute in force and closes with a reset, and the space at the break is
// dropped.
TEST(Width, WrapCarriesAttributesOverTheBreak) {
  auto lines = Wrap("\x1b[7mab cd\x1b[0m", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\x1b[7mab\x1b[0m");
  EXPECT_EQ(lines[1], "\x1b[7mcd\x1b[0m");
  for (const auto& l : lines) EXPECT_LE(Width(l), 2);
}

}  // namespace
}  // namespace zentu::term
