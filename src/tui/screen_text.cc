/*
 * Prepares texts for fixed terminal columns. clean replaces control characters and bad UTF-8
 * bytes, cut bounds the code points, fitCells bounds the display cells, and pad fills with spaces.
 * column chains cut, fitCells and pad in that order, so a text is first bounded by code points and
 * then by width.
 */
#include "tui/screen_text.h"

#include "base/format.h"
#include "base/utf8.h"
#include "term/width.h"

namespace zentu::tui {

std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = DecodeUtf8(s, i, &len);
    bool control = r < 0x20 || (r >= 0x7F && r < 0xA0);
    // A well-formed U+FFFD in the input has a length of 3 and is copied as it is. Only control
    // characters and one-byte invalid decodes are replaced.
    if (control || (r == kInvalidRune && len == 1)) AppendUtf8(out, kInvalidRune);
    else out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string cut(std::string_view s, size_t max) {
  if (CodePoints(s) <= max) return std::string(s);
  size_t end = 0;
  // This keeps max − 1 code points to leave room for the ellipsis: with max 4, "abcdef" becomes
  // "abc…".
  for (size_t k = 0; k + 1 < max && end < s.size(); ++k) end += Utf8SeqLen(s, end);
  return std::string(s.substr(0, end)) + "…";
}

std::string fitCells(std::string_view s, int cells) {
  if (term::Width(s) <= cells) return std::string(s);
  return term::Truncate(s, cells - 1) + "…";
}

std::string column(std::string_view s, int cells) { return pad(fitCells(cut(s, size_t(cells)), cells), cells); }

std::string pad(std::string_view text, int n) {
  int w = term::Width(text);
  std::string out(text);
  if (w < n) out.append(size_t(n - w), ' ');
  return out;
}

std::string stripANSI(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      size_t m = text.find('m', i);
      // An ESC with no later "m" ends the output there, dropping everything after it.
      if (m == std::string_view::npos) break;
      i = m;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace zentu::tui
