// Small platform facts and switches used across the program: the build's operating-system
// pair, the host name, terminals, the executable's path and the open-file limit.
#pragma once

#include <optional>
#include <string>

namespace zentu {

// "linux/amd64", "linux/arm64", ...: the build's own pair with Go's names.
std::string OSArch();
// The machine's host name, or "" when the system cannot tell it.
std::string Hostname();
// True when the descriptor is an interactive terminal.
bool IsTerminal(int fd);
// Absolute path of the running executable, when the system tells it.
std::optional<std::string> ExecutablePath();
// Raises the soft open-file limit to the hard limit; thousands of connections are normal.
void RaiseOpenFileLimit();
// Starts the desktop's handler for web links with `url` (an argument vector, never a shell)
// and does not wait for it. False when it could not be started.
bool OpenURLHandler(const std::string& url);

}  // namespace zentu
