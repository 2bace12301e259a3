// The English view of the command and flag tables that the completion scripts and the manual
// page are generated from, with the short prose that goes with each command.
// Used only by the build-time generator zentu-gendocs.
#pragma once

#include <string>
#include <vector>

#include "base/flags.h"
#include "client/config/config_keys.h"

namespace zentu::gendocs {

// What the value of a flag or a positional argument names, for completion.
enum class ValueKind { None, File, RemoteName, TunnelName, Choice };

struct DocFlag {
  std::string name;
  FlagType type = FlagType::String;
  std::string help;                  // English
  std::string def;                   // default as shown to a reader, "" when none
  ValueKind kind = ValueKind::None;
  std::vector<std::string> choices;  // for ValueKind::Choice
};

struct DocSub {
  std::string word;
  std::string args;     // argument synopsis, e.g. "<name>"
  std::string summary;  // English, one line
  ValueKind argKind = ValueKind::None;
  std::vector<std::string> choices;
};

struct DocCommand {
  std::string word;
  std::string args;     // argument synopsis after the word (and sub-command)
  std::string summary;  // English, one line
  std::string text;     // English paragraph for the manual page, may be empty
  bool common = false;  // takes the common tunnel flags
  ValueKind argKind = ValueKind::None;
  std::vector<DocFlag> flags;
  std::vector<DocSub> subs;
};

struct DocModel {
  std::string version;
  std::vector<DocFlag> commonFlags;
  std::vector<DocCommand> commands;  // table commands, then the built-in words (help, version)
  std::vector<client::ConfigKeyDoc> configKeys;  // from the configuration file's key tables
};

// Builds the model from the program's tables in English. Throws std::runtime_error when the
// tables and the prose disagree (a command or sub-command without prose, or prose for one that
// is gone), so the build fails instead of shipping stale pages.
DocModel BuildModel();

// The prose, kept apart from the tables (prose.cc).
struct CommandProse {
  std::string word;
  std::string args;
  std::string summary;
  std::string text;
  ValueKind argKind = ValueKind::None;
  std::vector<DocSub> subs;
};
const std::vector<CommandProse>& Prose();

}  // namespace zentu::gendocs
