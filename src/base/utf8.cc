/*
 * Decodes and encodes UTF-8 one code point at a time. DecodeUtf8 is the core: it returns U+FFFD
 * with width one for any malformed, overlong, surrogate, out-of-range or truncated sequence.
 * Utf8SeqLen and ValidUtf8 walk strings through it, AppendUtf8 encodes, and IsPrintRune classifies
 * a code point by its utf8proc general category.
 */
#include "base/utf8.h"

#include <utf8proc.h>

namespace zentu {

char32_t DecodeUtf8(std::string_view s, size_t i, size_t* len) {
  *len = 1;
  if (i >= s.size()) return kInvalidRune;
  unsigned char c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) return c0;
  int need;
  char32_t r;
  char32_t min;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms, and 0xF5
  // and above because they would exceed U+10FFFF. For example, C3 A9 gives r = 0x03, then (0x03 <<
  // 6) | 0x29 = 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) need = 1, r = c0 & 0x1F, min = 0x80;
  else if (c0 >= 0xE0 && c0 <= 0xEF) need = 2, r = c0 & 0x0F, min = 0x800;
  else if (c0 >= 0xF0 && c0 <= 0xF4) need = 3, r = c0 & 0x07, min = 0x10000;
  else return kInvalidRune;
  // The continuation bytes end at index i + need, so that index must lie inside the string.
  if (i + need >= s.size()) return kInvalidRune;
  for (int k = 1; k <= need; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return kInvalidRune;
    r = (r << 6) | (c & 0x3F);
  }
  // min rejects overlong encodings, such as E0 80 80 for U+0000.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kInvalidRune;
  *len = need + 1;
  return r;
}

size_t Utf8SeqLen(std::string_view s, size_t i) {
  size_t len;
  DecodeUtf8(s, i, &len);
  return len;
}

void AppendUtf8(std::string& out, char32_t r) {
  // Out-of-range values and surrogates are written as U+FFFD, which takes three bytes.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kInvalidRune;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsPrintRune(char32_t r) {
  if (r == ' ') return true;
  // C0 controls and DEL are refused before the category lookup. Every category not listed below,
  // including the other space separators, gives false.
  if (r < 0x20 || r == 0x7f) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    // A literal U+FFFD in the text also decodes as kInvalidRune, but with width 3. Only width 1
    // marks an error.
    if (DecodeUtf8(s, i, &len) == kInvalidRune && len == 1) return false;
    i += len;
  }
  return true;
}

}  // namespace zentu
