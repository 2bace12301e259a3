/*
 * Turns a view string into terminal writes. layout splits the view into at most height lines and
 * cuts each to the width. Draw then writes only the lines that differ from the last screen, each
 * at an absolute cursor position. Resize forces the next Draw to clear the screen and write every
 * line.
 */
#include "term/renderer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "term/width.h"

namespace zentu::term {
namespace {

Status writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    // When the descriptor is non-blocking and full, the loop waits up to a second for it to become
    // writable, then retries. A write that returns 0 is reported as EIO.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return Error("terminal: write: " + ErrnoText(n < 0 ? errno : EIO));
    s.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

void Renderer::Resize(Size size) {
  size_ = size;
  repaint_ = true;
}

std::vector<std::string> Renderer::layout(std::string_view view) const {
  // "a\nb\n" gives two lines, not three.
  if (!view.empty() && view.back() == '\n') view.remove_suffix(1);
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    // A height of 0 (size unknown) means no line limit.
    if (size_.height > 0 && static_cast<int>(lines.size()) == size_.height) break;
    size_t nl = view.find('\n', start);
    std::string_view line = view.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A line as wide as the window or wider would make the terminal wrap and scroll.
    if (size_.width > 0 && Width(line) > size_.width) lines.push_back(Truncate(line, size_.width));
    else lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

Status Renderer::Draw(std::string_view view) {
  if (!repaint_ && view == lastView_) return {};
  std::vector<std::string> lines = layout(view);
  std::string out;
  if (repaint_) out += "\x1b[2J";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!repaint_ && i < lines_.size() && lines_[i] == lines[i]) continue;
    // Attributes are reset before clearing the rest of the line, so the clear is never reversed.
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + lines[i] + "\x1b[0m\x1b[K";
  }
  // When the new screen is shorter, everything from the first unused row down is cleared. With 5
  // old lines and 3 new ones, this writes "\x1b[4;1H\x1b[J".
  if (!repaint_ && lines.size() < lines_.size()) out += "\x1b[" + std::to_string(lines.size() + 1) + ";1H\x1b[J";
  repaint_ = false;
  lastView_.assign(view);
  lines_ = std::move(lines);
  if (out.empty()) return {};
  // This counts the bytes handed to writeAll, even if the write then fails.
  written_ += out.size();
  return writeAll(fd_, out);
}

}  // namespace zentu::term
