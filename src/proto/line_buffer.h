// A bounded buffer that splits incoming bytes into lines. The control stream reader and the
// data-stream header reader (line_reader.h) fill it from the network; it holds no I/O itself.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentu::proto {

// A control line with its line feed must fit in 64 KiB; the buffer starts small so an idle
// session costs little.
inline constexpr size_t kMaxLine = 64 * 1024;
inline constexpr size_t kInitialLineBuffer = 4096;

class LineBuffer {
 public:
  explicit LineBuffer(size_t initial = kInitialLineBuffer, size_t max = kMaxLine);

  // The next complete line, without its line feed and without a carriage return just before
  // it; nothing when no line feed is buffered yet.
  std::optional<std::string> Next();
  // At the end of the stream: the last bytes as a line when there are any (no line feed).
  std::optional<std::string> Last();

  // Free space to read into, after making room. Empty when the buffered part of the current
  // line already fills the limit: the line is too long.
  std::span<char> Space();
  void Commit(size_t n);

  // Bytes buffered behind the lines taken so far; empties the buffer.
  std::string TakeRest();

  size_t Capacity() const { return buf_.size(); }

 private:
  std::vector<char> buf_;
  size_t max_;
  size_t start_ = 0;    // first byte not yet handed out
  size_t end_ = 0;      // end of the buffered bytes
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
};

}  // namespace zentu::proto
