/*
 * Measures, cuts and wraps terminal text by screen cells. forEachUnit splits text into escape
 * sequences, sized by EscapeLen with width 0, and code points, decoded from UTF-8 and sized by
 * RuneWidth through utf8proc. Width sums these widths, and Truncate keeps units up to a cell
 * limit. Wrap groups units into words and runs of spaces and feeds them to Wrapper. Wrapper tracks
 * the SGR sequences since the last reset, so it can close them at each break and reopen them on
 * the next line.
 */
#include "term/width.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace zentu::term {
namespace {

constexpr char kEsc = '\x1b';

// One piece of terminal text: an escape sequence or one code point.
struct Unit {
  std::string_view bytes;
  int width = 0;
  bool escape = false;
  bool space = false;
};

// Calls fn(unit) for every escape sequence and code point of `s`, in order.
template <class Fn>
void forEachUnit(std::string_view s, Fn&& fn) {
  for (size_t i = 0; i < s.size();) {
    Unit u;
    if (s[i] == kEsc) {
      // EscapeLen always returns at least 1, so the loop always moves forward past an ESC.
      size_t n = EscapeLen(s, i);
      u.bytes = s.substr(i, n);
      u.escape = true;
      i += n;
    } else {
      size_t n = 0;
      char32_t r = DecodeUtf8(s, i, &n);
      u.bytes = s.substr(i, n);
      u.width = RuneWidth(r);
      u.space = r == U' ';
      i += n;
    }
    fn(u);
  }
}

bool isReset(std::string_view esc) { return esc == "\x1b[0m" || esc == "\x1b[m"; }
bool isSGR(std::string_view esc) { return esc.size() >= 3 && esc[1] == '[' && esc.back() == 'm'; }

}  // namespace

size_t EscapeLen(std::string_view s, size_t i) {
  size_t j = i + 1;
  // A lone ESC at the end of the text counts as a sequence of one byte.
  if (j >= s.size()) return 1;
  if (s[j] == '[') {
    // Parameters and intermediates, then one final byte in 0x40..0x7E.
    for (++j; j < s.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c >= 0x40 && c <= 0x7E) return j + 1 - i;
      // The stray byte is left out of the sequence and is read as ordinary text by the next unit.
      if (c < 0x20 || c > 0x3F) return j - i;  // malformed: stop before the stray byte
    }
    return s.size() - i;
  }
  if (s[j] == ']') {
    for (++j; j < s.size(); ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
    }
    return s.size() - i;
  }
  // Any other byte after ESC forms a two-byte sequence.
  return 2;
}

int RuneWidth(char32_t r) {
  // C0 and C1 control characters are given width 0 before utf8proc is asked.
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return 0;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

int Width(std::string_view s) {
  int w = 0;
  forEachUnit(s, [&](const Unit& u) { w += u.width; });
  return w;
}

std::string Truncate(std::string_view s, int cells) {
  std::string out;
  int w = 0;
  forEachUnit(s, [&](const Unit& u) {
    // Escape sequences are kept even past the cut, so a closing reset still arrives. Setting w
    // above the limit rejects every later code point, zero-width ones included. For example, "ab中"
    // cut to 3 keeps "ab", because 中 would reach 4 cells.
    if (u.escape || w + u.width <= cells) {
      out += u.bytes;
      w += u.width;
    } else {
      w = cells + 1;  // nothing after the cut, apart from escape sequences
    }
  });
  return out;
}

namespace {

// Builds wrapped lines, carrying the active attributes over each break.
class Wrapper {
 public:
  // Clamped to at least 1, so a zero or negative width still places text one unit at a time.
  explicit Wrapper(int cells) : cells_(cells < 1 ? 1 : cells) {}

  void escape(std::string_view esc) {
    cur_ += esc;
    // active_ collects the SGR sequences seen since the last reset; other escapes go into the line
    // without being tracked.
    if (isReset(esc)) active_.clear();
    else if (isSGR(esc)) active_ += esc;
  }
  void spaces(const std::string& run, int width) {
    if (width_ + width <= cells_) {
      cur_ += run;
      width_ += width;
    } else {
      // The run is dropped instead of carried over, so a new line never starts with spaces.
      breakLine();  // spaces at a break are dropped
    }
  }
  void word(const std::vector<Unit>& units, int width) {
    // A word that fits on an empty line moves there whole. With 5 cells, a line at width 2 and the
    // word "cdef" of width 4, 6 > 5, so the line breaks first. A word wider than the whole line
    // stays put and is split unit by unit below.
    if (width_ + width > cells_ && width <= cells_ && width_ > 0) breakLine();
    for (const Unit& u : units) {
      if (u.escape) {
        escape(u.bytes);
        continue;
      }
      // The width_ > 0 test places a unit that is wider than the line by itself, instead of
      // breaking into endless empty lines.
      if (width_ + u.width > cells_ && width_ > 0) breakLine();
      cur_ += u.bytes;
      width_ += u.width;
    }
  }
  std::vector<std::string> finish() {
    // The last line is always pushed, so empty input yields one empty line.
    lines_.push_back(std::move(cur_));
    return std::move(lines_);
  }

 private:
  void breakLine() {
    while (!cur_.empty() && cur_.back() == ' ') cur_.pop_back();
    // The line's attributes are closed with a reset and reopened at the start of the next line;
    // width_ counts cells, so those codes add nothing to it.
    if (!active_.empty()) cur_ += "\x1b[0m";
    lines_.push_back(std::move(cur_));
    cur_ = active_;
    width_ = 0;
  }

  int cells_;
  std::vector<std::string> lines_;
  std::string cur_;
  std::string active_;
  int width_ = 0;
};

}  // namespace

std::vector<std::string> Wrap(std::string_view line, int cells) {
  Wrapper w(cells);
  std::vector<Unit> word;
  int wordWidth = 0;
  std::string spaceRun;
  int spaceWidth = 0;
  auto flushWord = [&] {
    if (!word.empty()) w.word(word, wordWidth);
    word.clear();
    wordWidth = 0;
  };
  auto flushSpaces = [&] {
    if (!spaceRun.empty()) w.spaces(spaceRun, spaceWidth);
    spaceRun.clear();
    spaceWidth = 0;
  };
  forEachUnit(line, [&](const Unit& u) {
    if (u.space) {
      flushWord();
      spaceRun += u.bytes;
      spaceWidth += u.width;
    } else if (u.escape && word.empty()) {
      flushSpaces();
      w.escape(u.bytes);
    } else {
      flushSpaces();
      word.push_back(u);
      wordWidth += u.width;
    }
  });
  // The word is flushed before the spaces, so trailing spaces are kept when they fit.
  flushWord();
  flushSpaces();
  return w.finish();
}

}  // namespace zentu::term
