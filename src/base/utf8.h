// UTF-8 decoding with Go's rules: an invalid or truncated sequence decodes as U+FFFD of
// width one byte, so every byte string can be walked without failing.
#pragma once

#include <string>
#include <string_view>

namespace zentu {

inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes the code point at s[i]; *len receives the bytes consumed (at least 1).
char32_t DecodeUtf8(std::string_view s, size_t i, size_t* len);
// Bytes taken by the sequence at s[i] (1 for an invalid byte).
size_t Utf8SeqLen(std::string_view s, size_t i);
void AppendUtf8(std::string& out, char32_t r);
// True for letters, marks, numbers, punctuation, symbols and the ASCII space (Go's IsPrint).
bool IsPrintRune(char32_t r);
bool ValidUtf8(std::string_view s);

}  // namespace zentu
