// Writes the screens of the loop to the terminal: only the lines that changed since the last
// screen, each cut to the window's width, and no more lines than the window has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "term/terminal.h"

namespace zentu::term {

class Renderer {
 public:
  explicit Renderer(int fd) : fd_(fd) {}

  // The window's size; the next screen is written whole.
  void Resize(Size size);
  // Writes `view` (lines separated by "\n"; a final newline adds no line). Nothing is written
  // when it equals the last screen.
  Status Draw(std::string_view view);
  // Bytes that Draw has written so far.
  size_t written() const { return written_; }

 private:
  std::vector<std::string> layout(std::string_view view) const;

  int fd_;
  Size size_{};
  bool repaint_ = true;
  std::string lastView_;
  std::vector<std::string> lines_;
  size_t written_ = 0;
};

}  // namespace zentu::term
