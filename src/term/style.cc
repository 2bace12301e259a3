/*
 * Styles terminal text: it turns a Style's settings into ANSI SGR escape text and lays out
 * bordered, padded, fixed-width blocks. Render wraps each line in the style's attributes, or hands
 * the text to renderBlock when a border, width or padding is set. renderBlock wraps or measures
 * the text with the width helpers and pads every line to one inner width. It draws content lines
 * through a second Style that carries only the text attributes, and edges through a third that
 * carries the border colour. On 16-colour terminals a 256-colour index is replaced by the basic
 * colour whose xterm palette RGB is closest.
 */
#include "term/style.h"

#include <array>
#include <vector>

#include "base/env.h"
#include "term/width.h"

namespace zentu::term {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Splits on '\n' only, so a trailing newline yields a final empty line and an empty text yields
// one empty line; callers always get at least one line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

// n of zero or less gives an empty string; the strings repeated here can be multi-byte, such as
// "─".
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct RGB {
  int r, g, b;
};

// The xterm palette: 16 basic colours, a 6x6x6 cube, then 24 greys.
RGB paletteRGB(int index) {
  static constexpr std::array<RGB, 16> basic = {{{0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0},
                                                 {0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                                 {127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                                                 {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}}};
  if (index < 16) return basic[index];
  if (index < 232) {
    static constexpr int level[] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    // Index digits in base 6 pick red, green and blue levels: index 196 gives i = 180, so 180/36 =
    // 5, (180/6)%6 = 0 and 180%6 = 0, which is {255, 0, 0}.
    return {level[i / 36], level[(i / 6) % 6], level[i % 6]};
  }
  // Grey ramp in steps of 10: index 232 gives 8 and index 255 gives 238.
  int grey = 8 + 10 * (index - 232);
  return {grey, grey, grey};
}

}  // namespace

ColorProfile DetectColorProfile(bool noColor) {
  // The flag and NO_COLOR are checked first, so they win even when TERM announces 256 colours.
  if (noColor || !Getenv("NO_COLOR").empty()) return ColorProfile::None;
  std::string term = Getenv("TERM");
  if (term.empty() || term == "dumb") return ColorProfile::None;
  std::string colorterm = Getenv("COLORTERM");
  // True-colour announcements also map to Ansi256, because only palette indexes are ever sent.
  if (colorterm == "truecolor" || colorterm == "24bit" || term.find("256color") != std::string::npos ||
      term.find("truecolor") != std::string::npos || term.find("direct") != std::string::npos)
    return ColorProfile::Ansi256;
  return ColorProfile::Ansi16;
}

int NearestBasicColor(int index) {
  if (index < 16) return index;
  RGB c = paletteRGB(index);
  int best = 0;
  // -1 means that no candidate has been measured yet; after that the strict < keeps the lower
  // index on a tie.
  long bestDist = -1;
  for (int i = 0; i < 16; ++i) {
    RGB p = paletteRGB(i);
    // Squared RGB distance: index 196 {255,0,0} matches basic colour 9 exactly, at distance 0.
    long d = long(c.r - p.r) * (c.r - p.r) + long(c.g - p.g) * (c.g - p.g) + long(c.b - p.b) * (c.b - p.b);
    if (bestDist < 0 || d < bestDist) best = i, bestDist = d;
  }
  return best;
}

std::string Style::sgr(int fg, bool bold, bool reverse) const {
  std::string params;
  auto add = [&](const std::string& p) { params += (params.empty() ? "" : ";") + p; };
  if (bold) add("1");
  if (reverse) add("7");
  // The default fg_ of -1 and any index outside 0..255 add no colour; under ColorProfile::None
  // colour is dropped while bold and reverse are kept.
  if (fg >= 0 && fg <= 255) {
    if (profile_ == ColorProfile::Ansi256) {
      add("38;5;" + std::to_string(fg));
    } else if (profile_ == ColorProfile::Ansi16) {
      int basic = NearestBasicColor(fg);
      // Basic colours 0..7 become 30..37 and 8..15 become 90..97; for example 196 maps to 9, which
      // gives 91.
      add(std::to_string(basic < 8 ? 30 + basic : 90 + basic - 8));
    }
  }
  // With no parameters the result is empty, which lets Render return the text unchanged.
  return params.empty() ? "" : "\x1b[" + params + "m";
}

std::string Style::Render(std::string_view text) const {
  // Any block feature sends the whole text through renderBlock, which itself calls Render on
  // attribute-only styles.
  if (border_ || width_ > 0 || padV_ > 0 || padH_ > 0) return renderBlock(text);
  std::string open = sgr(fg_, bold_, reverse_);
  if (open.empty()) return std::string(text);
  std::string out;
  bool first = true;
  for (std::string_view line : splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    // Empty lines get no open/reset pair; every other line is closed with a reset, so each line
    // stands on its own.
    if (!line.empty()) out.append(open).append(line).append(kReset);
  }
  return out;
}

std::string Style::renderBlock(std::string_view text) const {
  // The content lines, wrapped to the inner width and padded to it.
  std::vector<std::string> content;
  int inner = 0;
  // With a fixed width the inner width is the width minus both paddings, clamped to 1: Width(80)
  // with Padding(0,1) gives 78, and each line is wrapped to 78 cells.
  if (width_ > 0) {
    inner = width_ - 2 * padH_;
    if (inner < 1) inner = 1;
    for (std::string_view line : splitLines(text))
      for (std::string& piece : term::Wrap(line, inner)) content.push_back(std::move(piece));
  } else {
    for (std::string_view line : splitLines(text)) {
      content.emplace_back(line);
      // Without a fixed width, the inner width is the widest line as measured on screen, with
      // escapes counting nothing.
      inner = std::max(inner, term::Width(line));
    }
  }
  // This style has no border, width or padding, so its Render takes the plain per-line path and
  // does not recurse.
  Style inside(profile_);
  inside.fg_ = fg_, inside.bold_ = bold_, inside.reverse_ = reverse_;
  std::string blank = repeat(" ", inner);
  for (int i = 0; i < padV_; ++i) {
    content.insert(content.begin(), blank);
    content.push_back(blank);
  }

  Style edge(profile_);
  edge.fg_ = borderColor_;
  std::string side = border_ ? edge.Render("│") : "";
  std::string margin = repeat(" ", padH_);
  // The dash run spans the inner width plus both paddings, so the corners line up with the side
  // bars: 78 + 2 gives 80 dashes between "╭" and "╮".
  int total = inner + 2 * padH_;
  std::string out;
  if (border_) out += edge.Render("╭" + repeat("─", total) + "╮") + "\n";
  for (size_t i = 0; i < content.size(); ++i) {
    const std::string& line = content[i];
    // Lines shorter than the inner width are padded with spaces, so the right border stays in one
    // column.
    int fill = inner - term::Width(line);
    out += side + margin + inside.Render(line) + repeat(" ", fill > 0 ? fill : 0) + margin + side;
    // A newline goes between lines, and after the last line only when a bottom border follows, so
    // the block ends without a trailing newline.
    if (i + 1 < content.size() || border_) out += '\n';
  }
  if (border_) out += edge.Render("╰" + repeat("─", total) + "╯");
  return out;
}

}  // namespace zentu::term
