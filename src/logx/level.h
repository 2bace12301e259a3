// Log levels as ordered numbers: a record is written when its level is at or above the
// logger's. Levels between the named ones print relative to the one below ("DEBUG-4", "INFO+2").
#pragma once

#include <string>
#include <string_view>

namespace zentu::logx {

enum class Level : int { Trace = -8, Debug = -4, Info = 0, Warn = 4, Error = 8 };

// error, warn/warning, info, debug, trace in any case; any other text gives Info.
Level ParseLevel(std::string_view name);
// True for the names that ParseLevel knows, in any case (info included).
bool IsLevelName(std::string_view name);
// "ERROR", "WARN", "INFO", "DEBUG", or the nearest lower name with an offset ("DEBUG-4").
std::string LevelString(Level level);

}  // namespace zentu::logx
