// The command and flag tables of the `zentu` executable, kept as data so that the usage text,
// the flag listings, shell completions and the manual page all come from one source. Each
// command's entry carries its handler.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/flags.h"

namespace zentu::cli {

enum class DefaultKind {
  Literal,     // `def` as written
  ConfigPath,  // the configuration file path, computed when the flag set is built
  Env,         // the environment variable named by `def` (empty when unset)
};

struct FlagDef {
  std::string name;
  FlagType type = FlagType::String;
  std::string def;            // default (see `defKind`); "true"/"false" for booleans
  std::string help;           // source-language help text
  bool translate = true;      // passed through T when the flag set is built
  DefaultKind defKind = DefaultKind::Literal;
  FlagCheck check;            // string flags: refuses a bad value while parsing
  bool secret = false;        // the default (from the environment) is not shown in listings
};

// Runs a command with the arguments after its word; ends through `die` on failure and
// returns on success (status 0).
using Handler = std::function<void(const std::vector<std::string>& args)>;

struct CommandDef {
  std::string word;
  bool common = false;            // registers the common tunnel flags first
  bool hasFlagSet = true;         // false: arguments are taken without a flag set
  std::vector<FlagDef> flags;     // the command's own flags, in registration order
  std::vector<std::string> subs;  // sub-command words its handler takes first, if any
  Handler run;                    // empty when this build has no handler for the word
};

// The common flags of the tunnel-running commands, in registration order.
const std::vector<FlagDef>& CommonFlags();
// Every command word, in usage order.
const std::vector<CommandDef>& Commands();
const CommandDef* FindCommand(const std::string& word);

// Storage for the values of a flag set built from the tables, looked up by flag name.
// std::map keeps the addresses that the flag set writes to stable.
struct FlagValues {
  std::map<std::string, std::string> strings;
  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;

  const std::string& str(const std::string& name) const;
  int num(const std::string& name) const;
  bool on(const std::string& name) const;
};

// Registers `defs` on `fs`, storing the values in `values`: help texts translated, computed
// defaults filled in.
void RegisterFlags(const std::vector<FlagDef>& defs, FlagSet& fs, FlagValues& values);

}  // namespace zentu::cli
