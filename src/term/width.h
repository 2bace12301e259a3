// Terminal text measured in cells: escape sequences take none, wide characters take two.
// The styles, boxes and the frame writer of the runtime cut and wrap text with these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentu::term {

// Bytes taken by the escape sequence that starts at s[i] (s[i] is ESC): CSI up to its final
// byte, OSC up to BEL or ST, otherwise ESC and one more character.
size_t EscapeLen(std::string_view s, size_t i);

// Cells of one code point: 2 for wide and fullwidth characters, 0 for combining marks and
// control characters, otherwise 1.
int RuneWidth(char32_t r);

// Cells that `s` takes on screen. Escape sequences count nothing; an invalid byte counts one
// (it is shown as a replacement character).
int Width(std::string_view s);

// `s` cut to at most `cells` cells. Escape sequences are kept whole; a wide character that
// would straddle the limit is left out.
std::string Truncate(std::string_view s, int cells);

// One line broken into lines of at most `cells` cells: at spaces where possible, inside a
// word when the word alone is too long. Colours and attributes that are on at a break are
// closed at the end of the line and opened again at the start of the next.
std::vector<std::string> Wrap(std::string_view line, int cells);

}  // namespace zentu::term
