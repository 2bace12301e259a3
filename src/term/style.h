// Text styles for the terminal: a 256-colour foreground, bold and reverse video, and the
// rounded box with padding, a fixed width and wrapping. The dashboard builds its look from these.
#pragma once

#include <string>
#include <string_view>

namespace zentu::term {

// What the terminal is sent for colours. None keeps bold and reverse video (they are not colours).
enum class ColorProfile { None, Ansi16, Ansi256 };

// The profile for this process's terminal: None when `noColor` (the --no-color flag) is set,
// when NO_COLOR is set to a non-empty value, or when TERM is empty or "dumb"; 256 colours when
// TERM or COLORTERM announce them (or true colour); otherwise the 16 basic colours.
ColorProfile DetectColorProfile(bool noColor);

// The basic colour (0..15) closest to a 256-colour palette index, for 16-colour terminals.
int NearestBasicColor(int index);

class Style {
 public:
  explicit Style(ColorProfile profile = ColorProfile::Ansi256) : profile_(profile) {}

  Style& Foreground(int index) { fg_ = index; return *this; }
  Style& Bold() { bold_ = true; return *this; }
  Style& Reverse() { reverse_ = true; return *this; }
  // A rounded border on all four sides in colour `color`.
  Style& RoundedBorder(int color) { border_ = true; borderColor_ = color; return *this; }
  // Blank lines above and below, blank columns left and right (inside the border).
  Style& Padding(int vertical, int horizontal) { padV_ = vertical; padH_ = horizontal; return *this; }
  // Width of the block in cells, padding included and border excluded; longer lines wrap.
  Style& Width(int cells) { width_ = cells; return *this; }

  // The text with this style: attributes are opened and closed on each line, so that lines
  // can be laid out separately. Text without any attribute comes back unchanged.
  std::string Render(std::string_view text) const;

 private:
  std::string sgr(int fg, bool bold, bool reverse) const;
  std::string renderBlock(std::string_view text) const;

  ColorProfile profile_;
  int fg_ = -1;
  bool bold_ = false;
  bool reverse_ = false;
  bool border_ = false;
  int borderColor_ = -1;
  int padV_ = 0;
  int padH_ = 0;
  int width_ = 0;
};

}  // namespace zentu::term
