// Aligns tab-separated cells into columns padded with spaces, for the command tables
// (`remote list`, `nodes`). A cell is text ended by a tab; the last cell of a line is not
// aligned. Columns are aligned per block of consecutive lines that have that column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentu {

struct TabOptions {
  size_t minWidth = 0;  // smallest cell width, padding included
  size_t tabWidth = 4;  // width of a tab when padChar is '\t'
  size_t padding = 2;   // added to the widest cell of a column
  char padChar = ' ';
};

// Collects lines and writes them aligned. Widths count code points, so translated headers
// stay aligned.
class TabWriter {
 public:
  explicit TabWriter(TabOptions options = {}) : opt_(options) {}

  // Appends text; lines end at '\n'. Nothing is aligned before Flush.
  TabWriter& Write(std::string_view text);
  // The aligned text of everything written so far; the writer starts empty again.
  std::string Flush();

 private:
  TabOptions opt_;
  std::string buf_;
};

}  // namespace zentu
