// Shared pieces of every command handler: the fatal exit `die`, flag parsing with `parse`,
// the common tunnel flags (`addCommon`, `Common`) and `loadConfig` with flag precedence.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "client/config/config.h"
#include "cmd/zentu/commands.h"

namespace zentu::cli {

// Values of the common flags of the tunnel-running commands; "" means not given.
struct Common {
  std::string remote;
  std::string ui;
  std::string logFile;
  std::string logLevel;
  std::string logFormat;
  std::string node;
  std::string region;
  std::string inspect;
  bool logRequests = true;
  bool allowRemote = false;
  bool noColor = false;
  bool newSub = false;
  std::string cfgPath;
};

// Writes the translated "error: " prefix and the message (through TErr) to stderr, exits 1.
[[noreturn]] void dieText(const std::string& message);
template <class... Args>
[[noreturn]] void die(std::string_view format, const Args&... args) {
  dieText(Sprintf(format, args...));
}

// Parses flags and positionals in any order. A flag error prints the error and the flag
// listing to stderr and exits 2; -h/-help/--help prints the listing and exits 0.
std::vector<std::string> parse(FlagSet& fs, std::span<const std::string> args);

// A parsed command line of a table-defined command.
struct Invocation {
  FlagValues values;
  Common common;
  std::vector<std::string> positionals;
};
// Builds the command's flag set from the tables (common flags first when it has them), parses.
Invocation parseCommand(const CommandDef& cmd, std::span<const std::string> args);

// Registers the common flags; parsed values land in `common`.
void addCommon(FlagSet& fs, FlagValues& values);
Common commonFrom(const FlagValues& values);

// Loads the configuration named by --config and lays the common flags over it; dies on error.
client::Config loadConfig(const Common& common);

// The usage text's catalog key (one format with the version as %s).
std::string usageKey();
// The translated usage text with the version filled in.
std::string usageText();

}  // namespace zentu::cli
