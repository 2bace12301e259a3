/*
 * Tests TabWriter's column alignment. Tab-separated text is written in, and Flush returns it with
 * each column padded to its widest cell within a block of consecutive lines that share that
 * column.
 */
#include "base/tab_writer.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

TEST(TabWriter, AlignsColumnsPerBlock) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // In the third case "longer" has no tab, so it ends the first block. "long" and "x" then form a
  // new block, padded to width 4 plus two spaces.
  const Case cases[] = {
      {"table with an unaligned last cell",
       "NAME\tSERVER\tDEFAULT\nhome\t127.0.0.1:7000\t✔\nwork\th:1\t\n",
       "NAME  SERVER          DEFAULT\nhome  127.0.0.1:7000  ✔\nwork  h:1             \n"},
      {"widths count code points", "Xác thực\tx\nab\ty\n", "Xác thực  x\nab        y\n"},
      {"a line without the column ends the block", "a\tb\nlonger\nlong\tc\nx\td\n",
       "a  b\nlonger\nlong  c\nx     d\n"},
      {"inner columns align within their own block", "a\tb\tc\nxx\ty\nz\tlong\tw\n",
       "a   b  c\nxx  y\nz   long  w\n"},
      {"header only, no trailing newline", "NAME\tSERVER", "NAME  SERVER"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    TabWriter w;
    EXPECT_EQ(w.Write(c.in).Flush(), c.want) << c.name;
  }
}

TEST(TabWriter, OptionsAndReuse) {
  // With '\t' as padChar, cell widths round up to multiples of tabWidth: "abcd" plus padding 1 is
  // 5, which rounds to 8. So "a" needs two tabs and "abcd" one. The second Flush returns "", so
  // Flush empties the buffer.
  TabWriter tabs({.minWidth = 0, .tabWidth = 4, .padding = 1, .padChar = '\t'});
  EXPECT_EQ(tabs.Write("a\tb\n").Write("abcd\tc\n").Flush(), "a\t\tb\nabcd\tc\n");
  EXPECT_EQ(tabs.Flush(), "");

  // The widest cell "abcdefg" (7) plus padding 1 gives a column of 8, which already exceeds
  // minWidth 6.
  TabWriter wide({.minWidth = 6, .padding = 1});
  EXPECT_EQ(wide.Write("a\tb\nabcdefg\tc\n").Flush(), "a       b\nabcdefg c\n");
}

}  // namespace
}  // namespace zentu
