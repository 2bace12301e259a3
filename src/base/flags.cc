/*
 * Command-line flags in the style of Go's flag package: each definition writes its default into
 * the caller's variable and records a Flag pointing at it, ParseOnce writes parsed values through
 * those pointers, and Usage prints the set sorted by name. ParseOnce stops at the first positional
 * word; ParseInterleaved calls it again after each one so flags may also follow positionals.
 */
#include "base/flags.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/format.h"

namespace zentu {

// The target holds the default at once, so a flag never given keeps it.
void FlagSet::String(std::string* target, std::string name, std::string def, std::string help) {
  *target = def;
  flags_.push_back(Flag{std::move(name), FlagType::String, std::move(help), std::move(def), target, nullptr, nullptr});
}

void FlagSet::Int(int* target, std::string name, int def, std::string help) {
  *target = def;
  flags_.push_back(Flag{std::move(name), FlagType::Int, std::move(help), std::to_string(def), nullptr, target, nullptr});
}

void FlagSet::Bool(bool* target, std::string name, bool def, std::string help) {
  *target = def;
  flags_.push_back(Flag{std::move(name), FlagType::Bool, std::move(help), def ? "true" : "false", nullptr, nullptr, target});
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

void FlagSet::SetCheck(std::string_view name, FlagCheck check) {
  for (Flag& f : flags_)
    if (f.name == name) f.check = std::move(check);
}

void FlagSet::HideDefault(std::string_view name) {
  for (Flag& f : flags_)
    if (f.name == name) f.secretDefault = true;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (f->type == FlagType::String) line += " string";
    if (f->type == FlagType::Int) line += " int";
    // One-letter booleans keep their help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string help = f->help;
    // The inserted text is 6 characters long, so the next search starts after it and does not meet
    // its own newline.
    for (size_t p = help.find('\n'); p != std::string::npos; p = help.find('\n', p + 6)) help.replace(p, 1, "\n    \t");
    line += help;
    // Defaults of "", "false" and "0" are not shown; a hidden default prints as ***.
    bool zero = f->defaultText.empty() || f->defaultText == "false" || f->defaultText == "0";
    const std::string shown = f->secretDefault ? "***" : f->defaultText;
    if (!zero) line += f->type == FlagType::String ? " (default " + Quote(shown) + ")" : " (default " + shown + ")";
    out += line + "\n";
  }
  return out;
}

bool ParseBoolText(std::string_view s, bool* out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (s == y) return *out = true, true;
  for (const char* n : no)
    if (s == n) return *out = false, true;
  return false;
}

FlagSet::Parsed FlagSet::ParseOnce(std::span<const std::string> args) {
  Parsed res;
  size_t i = 0;
  auto fail = [&](std::string msg) {
    res.outcome = Outcome::Error;
    res.error = std::move(msg);
    return res;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    // A bare "-" or any word not starting with '-' ends the flags and is kept as a positional.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // The search starts at 1 because a leading '=' was refused above; "-n=5" splits into n and 5.
    size_t eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Flag* f = Lookup(name);
    if (!f) {
      // help and h ask for usage only when no flag of that name is defined.
      if (name == "help" || name == "h") {
        res.outcome = Outcome::Help;
        return res;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // Booleans take a value only as "-v=false", never from the next argument.
    if (f->type == FlagType::Bool) {
      bool v = true;
      if (hasValue && !ParseBoolText(value, &v))
        return fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      *f->flag = v;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (f->type == FlagType::String) {
      if (f->check) {
        // A check returning a non-empty reason refuses the value, and the target is left as it
        // was.
        if (std::string why = f->check(value); !why.empty())
          return fail("invalid value " + Quote(value) + " for flag -" + name + ": " + why);
      }
      *f->str = value;
      continue;
    }
    // Integers accept the usual base prefixes (0x, 0o, 0b, leading 0) like Go's ParseInt(s, 0, 64).
    std::string digits = value;
    // Underscores are dropped anywhere, so "1_000" gives 1000.
    digits.erase(std::remove(digits.begin(), digits.end(), '_'), digits.end());
    bool neg = !digits.empty() && (digits[0] == '-' || digits[0] == '+');
    std::string body = neg ? digits.substr(1) : digits;
    int base = 10;
    // "0x1F" parses in base 16 as 31, and "017" in base 8 as 15.
    if (body.size() > 1 && body[0] == '0') {
      char p = static_cast<char>(std::tolower(static_cast<unsigned char>(body[1])));
      if (p == 'x') base = 16, body = body.substr(2);
      else if (p == 'o') base = 8, body = body.substr(2);
      else if (p == 'b') base = 2, body = body.substr(2);
      else base = 8, body = body.substr(1);
    }
    char* end = nullptr;
    errno = 0;
    long long v = body.empty() ? 0 : std::strtoll(body.c_str(), &end, base);
    // A sign left after the prefix, as in "0x-5" or "--5", is refused, since strtoll would
    // otherwise accept it.
    if (body.empty() || (end && *end) || body[0] == '-' || body[0] == '+')
      return fail("invalid value " + Quote(value) + " for flag -" + name + ": parse error");
    // Negating after the parse lets "-2147483648" in: 2147483648 is read, then becomes INT_MIN,
    // inside the check below.
    if (digits[0] == '-') v = -v;
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN)
      return fail("invalid value " + Quote(value) + " for flag -" + name + ": value out of range");
    *f->num = static_cast<int>(v);
  }
  res.positionals.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return res;
}

// For {"a", "-v", "b"}: a is kept, -v is parsed, then b is kept, giving positionals a and b; Help
// and Error results are returned as they come.
FlagSet::Parsed ParseInterleaved(FlagSet& fs, std::span<const std::string> args) {
  FlagSet::Parsed out;
  std::vector<std::string> rest(args.begin(), args.end());
  for (;;) {
    FlagSet::Parsed once = fs.ParseOnce(rest);
    if (once.outcome != FlagSet::Outcome::Ok) return once;
    if (once.positionals.empty()) return out;
    out.positionals.push_back(once.positionals.front());
    rest.assign(once.positionals.begin() + 1, once.positionals.end());
  }
}

}  // namespace zentu
