// Log settings of a run: the `log:` section of the configuration file carries these fields
// inline. The logger (logger.h) and the rotating file writer (rotator.h) are built from them.
#pragma once

#include <string>

namespace zentu::logx {

struct Config {
  std::string File;    // log file path; "off" or empty disables the file
  std::string Level;   // error, warn, info, debug, trace
  std::string Format;  // text or json
  int MaxSizeMB = 0;
  int MaxFiles = 0;
  int MaxAgeDays = 0;
  bool Compress = false;
  bool Stderr = false;

  // Empty Level -> info, empty Format -> text, sizes below 1 -> 10 MB, 5 files, 7 days.
  void Defaults();
  // True when File is non-empty and not "off".
  bool FileEnabled() const;
};

}  // namespace zentu::logx
