// Key names from raw terminal input. The loop of the runtime turns each chunk that the
// terminal sends into names such as "q", "ctrl+c", "alt+q", "up", "enter" and "esc".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentu::term {

// The keys in one chunk of input, in order. A printable character is its own name (" " for
// space); control keys are "ctrl+<letter>", except "enter", "tab" and "backspace"; arrows,
// "home", "end", "pgup", "pgdown", "insert", "delete" and "f1".."f12" come from their escape
// sequences, with "shift+", "alt+" and "ctrl+" prefixes from the modifier parameter; ESC
// before another key gives "alt+<key>", and ESC alone at the end of a chunk is "esc".
// Unknown escape sequences are skipped.
std::vector<std::string> DecodeKeys(std::string_view input);

}  // namespace zentu::term
