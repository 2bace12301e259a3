/*
 * Fills unset or out-of-range log settings with defaults and reports whether a log file is
 * configured.
 */
#include "logx/config.h"

namespace zentu::logx {

void Config::Defaults() {
  if (Level.empty()) Level = "info";
  if (Format.empty()) Format = "text";
  if (MaxSizeMB < 1) MaxSizeMB = 10;
  if (MaxFiles < 1) MaxFiles = 5;
  if (MaxAgeDays < 1) MaxAgeDays = 7;
}

bool Config::FileEnabled() const { return !File.empty() && File != "off"; }

}  // namespace zentu::logx
