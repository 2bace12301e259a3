// Environment, home directory and path joining. Used by the configuration, language and
// state-file code to find where the user's files live.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// The variable's value, or the empty string when it is unset.
std::string Getenv(const char* name);
// The user's home directory: $HOME, else the password database; nullopt when neither tells.
std::optional<std::string> HomeDir();
// Joins path elements with '/', skipping empty ones (Go's filepath.Join without cleaning "..").
std::string JoinPath(std::initializer_list<std::string_view> parts);
// Directory part of a path ("." when there is none).
std::string DirName(std::string_view path);

}  // namespace zentu
