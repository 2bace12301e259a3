/*
 * Helpers that read the environment, find the home directory and build paths as plain strings,
 * without touching the file system.
 */
#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zentu {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::optional<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  // An empty $HOME counts as unset.
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return std::string(res->pw_dir);
  return std::nullopt;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (out.empty()) {
      out = p;
      continue;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (out != "/") out += '/';
    out += p;
  }
  // Collapse doubled separators and a trailing one, as Go's Clean would for simple paths.
  std::string clean;
  for (char c : out)
    if (!(c == '/' && !clean.empty() && clean.back() == '/')) clean += c;
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  // Examples: "a" gives ".", "/a" gives "/", "a/b" gives "a".
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace zentu
