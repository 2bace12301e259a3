// Reading a secret typed by the user: from a terminal with echo switched off, otherwise one
// line of piped input. Used by the commands that ask for tokens.
#pragma once

#include <istream>
#include <string>

namespace zentu {

// Reads one line from `in` (without its line feed; "" at end of input). When `fd` is a
// terminal, echo is off while the line is typed and restored afterwards; the caller writes
// the line break the terminal did not show.
std::string ReadSecretLine(std::istream& in, int fd);

}  // namespace zentu
