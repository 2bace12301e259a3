// Command-line flags: single- or double-dash names, "=" values, booleans that take a value only
// in the "=" form, "--" to end the flags, and a listing of a command's flags for help and errors.
// ParseInterleaved lets flags and positional arguments mix, as every command handler expects.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zentu {

enum class FlagType { String, Int, Bool };

// Checks a string flag's value as it is parsed: empty when the value is good, else the reason,
// which the parse error reports as `invalid value "v" for flag -name: <reason>`.
using FlagCheck = std::function<std::string(const std::string&)>;

struct Flag {
  std::string name;
  FlagType type = FlagType::String;
  std::string help;
  std::string defaultText;  // the default as text, shown in the listing when not empty/false/0
  std::string* str = nullptr;
  int* num = nullptr;
  bool* flag = nullptr;
  FlagCheck check;             // string flags only
  bool secretDefault = false;  // the listing shows the default as "***"
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Registers a flag and writes its default into `target` at once.
  void String(std::string* target, std::string name, std::string def, std::string help);
  void Int(int* target, std::string name, int def, std::string help);
  void Bool(bool* target, std::string name, bool def, std::string help);

  const std::string& name() const { return name_; }
  const std::vector<Flag>& flags() const { return flags_; }
  const Flag* Lookup(std::string_view name) const;
  // For a registered string flag: a check of every value given on the command line (the
  // default is not checked), and a default that the listing must not show (a secret from the
  // environment).
  void SetCheck(std::string_view name, FlagCheck check);
  void HideDefault(std::string_view name);

  // "Usage of <name>:" followed by every flag in name order with its type, help and default.
  std::string Usage() const;

  enum class Outcome { Ok, Help, Error };
  struct Parsed {
    Outcome outcome = Outcome::Ok;
    std::string error;                     // the error line (without newline) when outcome is Error
    std::vector<std::string> positionals;  // for ParseOnce: the arguments left after the flags
  };
  // Parses flags until the first non-flag argument or "--" (which is consumed).
  Parsed ParseOnce(std::span<const std::string> args);

 private:
  std::string name_;
  std::vector<Flag> flags_;
};

// Flags anywhere on the line: parse, take the first left-over argument as positional, repeat.
FlagSet::Parsed ParseInterleaved(FlagSet& fs, std::span<const std::string> args);

// Go's strconv.ParseBool spellings: 1 t T TRUE true True / 0 f F FALSE false False.
bool ParseBoolText(std::string_view s, bool* out);

}  // namespace zentu
