/*
 * Maps level names to the numeric Level scale and prints any level as a name plus an offset.
 */
#include "logx/level.h"

#include <cctype>
#include <optional>

namespace zentu::logx {

namespace {

std::optional<Level> lookup(std::string_view name) {
  std::string lower;
  // Lowercased byte by byte, so "WARNING" and "Warn" both match.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

}  // namespace

Level ParseLevel(std::string_view name) { return lookup(name).value_or(Level::Info); }

bool IsLevelName(std::string_view name) { return lookup(name).has_value(); }

std::string LevelString(Level level) {
  auto named = [](const char* base, int offset) {
    std::string s = base;
    if (offset > 0) s += "+";
    if (offset != 0) s += std::to_string(offset);
    return s;
  };
  int v = static_cast<int>(level);
  // Everything below zero is measured from DEBUG: Trace (-8) prints "DEBUG-4" and -2 prints
  // "DEBUG+2"; likewise 2 prints "INFO+2" and 10 prints "ERROR+2".
  if (v < 0) return named("DEBUG", v + 4);
  if (v < 4) return named("INFO", v);
  if (v < 8) return named("WARN", v - 4);
  return named("ERROR", v - 8);
}

}  // namespace zentu::logx
