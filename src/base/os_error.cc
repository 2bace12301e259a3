/*
 * Turns errno values into strerror text with a lower-case first letter and wraps them into path
 * errors that keep the number as a generic-category code.
 */
#include "base/os_error.h"

#include <cctype>
#include <cstring>

namespace zentu {

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  // Only the first letter is lowered, and only when the second is not a capital, so "No such file
  // or directory" becomes "no such file or directory".
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  // The number goes into the generic category, which isErrno in the network code also accepts.
  return Error::System(std::move(text), std::error_code(errnum, std::generic_category()));
}

}  // namespace zentu
