#include "base/tab_writer.h"

#include <algorithm>
#include <vector>

#include "base/format.h"

namespace zentu {
namespace {

using Line = std::vector<std::string_view>;  // every cell but the last was ended by a tab

struct Formatter {
  const TabOptions& opt;
  const std::vector<Line>& lines;
  std::vector<size_t> widths;  // of the columns whose block encloses the lines being written
  std::string out;

  void pad(size_t textWidth, size_t cellWidth) {
    if (opt.padChar == '\t') {
      if (opt.tabWidth == 0) return;  // tabs without width cannot pad
      cellWidth = (cellWidth + opt.tabWidth - 1) / opt.tabWidth * opt.tabWidth;
      out.append((cellWidth - textWidth + opt.tabWidth - 1) / opt.tabWidth, '\t');
      return;
    }
    out.append(cellWidth - textWidth, opt.padChar);
  }

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Line& line = lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out += line[j];
        if (j < widths.size()) pad(CodePoints(line[j]), widths[j]);
      }
      if (i + 1 < lines.size()) out += '\n';
    }
  }

  // Lines [from, to) all have the columns in `widths`; finds the blocks of the next column
  // among them, sizes each, and recurses into it.
  void format(size_t from, size_t to) {
    const size_t column = widths.size();
    for (size_t i = from; i < to; ++i) {
      if (column + 1 >= lines[i].size()) continue;
      writeLines(from, i);
      from = i;
      size_t width = opt.minWidth;
      for (; i < to && column + 1 < lines[i].size(); ++i)
        width = std::max(width, CodePoints(lines[i][column]) + opt.padding);
      widths.push_back(width);
      format(from, i);
      widths.pop_back();
      from = i;
      if (i == to) break;
    }
    writeLines(from, to);
  }
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

TabWriter& TabWriter::Write(std::string_view text) {
  buf_ += text;
  return *this;
}

std::string TabWriter::Flush() {
  std::vector<Line> lines;
  for (std::string_view l : split(buf_, '\n')) lines.push_back(split(l, '\t'));
  Formatter f{opt_, lines, {}, {}};
  f.format(0, lines.size());
  buf_.clear();
  return std::move(f.out);
}

}  // namespace zentu
