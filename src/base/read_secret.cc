/*
 * Turns terminal echo off around one getline and restores the saved settings afterwards; input
 * that is not a terminal is read with no change to any setting.
 */
#include "base/read_secret.h"

#include <termios.h>
#include <unistd.h>

namespace zentu {

std::string ReadSecretLine(std::istream& in, int fd) {
  termios saved{};
  bool quiet = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (quiet) {
    termios noEcho = saved;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // quiet stays true only when echo was in fact switched off, so the restore below runs only
    // then.
    quiet = tcsetattr(fd, TCSAFLUSH, &noEcho) == 0;
  }
  std::string line;
  if (!std::getline(in, line)) line.clear();
  if (quiet) tcsetattr(fd, TCSAFLUSH, &saved);
  // A trailing carriage return is dropped, so CRLF input gives the same line as LF input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace zentu
