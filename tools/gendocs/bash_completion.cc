// The bash completion script: command words, sub-commands, flags and flag values, remote and
// tunnel names read from the configuration at completion time.
#include <map>

#include "tools/gendocs/generators.h"

namespace zentu::gendocs {
namespace {

// Joins the words with single spaces, each one prefixed: {"a", "b"} with prefix "-" gives "-a -b".
// An empty list gives "", which callers insert between quotes as an empty word list.
std::string Join(const std::vector<std::string>& words, const std::string& prefix = "") {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + prefix + w;
  return out;
}

// The compgen call for a value of this kind; "" when nothing can be offered.
std::string ValueCompletion(ValueKind kind, const std::vector<std::string>& choices) {
  // Each returned line runs inside a shell case branch with $cur set to the word being completed.
  // Remote and tunnel names come from the helper functions at completion time, so the offered
  // names follow the current file rather than the build. For Choice, the choices are fixed into
  // the script as a word list.
  switch (kind) {
    case ValueKind::File: return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
    case ValueKind::RemoteName: return "COMPREPLY=($(compgen -W \"$(_zentu_names \"$(_zentu_config)\" remotes)\" -- \"$cur\"))";
    case ValueKind::TunnelName: return "COMPREPLY=($(compgen -W \"$(_zentu_names \"$(_zentu_tunnel_file)\" tunnels)\" -- \"$cur\"))";
    case ValueKind::Choice: return "COMPREPLY=($(compgen -W \"" + Join(choices) + "\" -- \"$cur\"))";
    case ValueKind::None: return "";
  }
  return "";
}

}  // namespace

std::string BashCompletion(const DocModel& m) {
  std::string s = "# bash completion for zentu " + m.version +
                  ". Generated from the program's command tables at build time.\n\n";
  s += ShellHelpers();
  s += R"SH(
# The value of flag $1 on the line ("-f x", "--f x", "--f=x"), or "".
_zentu_flag_value() {
  local i w
  for ((i = 2; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [[ $w == "-$1" || $w == "--$1" ]]; then
      if [[ ${COMP_WORDS[i+1]} == = ]]; then printf '%s\n' "${COMP_WORDS[i+2]}"
      else printf '%s\n' "${COMP_WORDS[i+1]}"; fi
      return
    fi
  done
}

_zentu_config() {
  local c
  c=$(_zentu_flag_value config)
  if [[ -n $c ]]; then printf '%s\n' "$c"; else _zentu_default_config; fi
}

# Where tunnels are declared: for start, -f, else ./zentu.yml; else the configuration.
_zentu_tunnel_file() {
  local f
  f=$(_zentu_flag_value f)
  if [[ -n $f ]]; then printf '%s\n' "$f"
  elif [[ ${COMP_WORDS[1]} == start && -r zentu.yml ]]; then printf '%s\n' zentu.yml
  else _zentu_config; fi
}

_zentu_value() {
  local flag=$1 cur=$2
  case $flag in
)SH";
  // One case per flag name that has something to offer; a name means the same in every command.
  std::map<std::string, std::string> valueCases;
  // Common flags go in first, then each command's flags in table order. When two flags share a
  // name, the last one seen decides its case. The map also sorts the cases by name.
  auto addFlags = [&](const std::vector<DocFlag>& flags) {
    for (const DocFlag& f : flags)
      if (std::string c = ValueCompletion(f.kind, f.choices); !c.empty()) valueCases[f.name] = c;
  };
  addFlags(m.commonFlags);
  for (const DocCommand& c : m.commands) addFlags(c.flags);
  for (const auto& [name, action] : valueCases) s += "    " + name + ") " + action + " ;;\n";
  s += "  esac\n}\n\n";

  std::vector<std::string> words;
  for (const DocCommand& c : m.commands) words.push_back(c.word);
  s += "_zentu() {\n"
       "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd=${COMP_WORDS[1]}\n"
       "  local flags='' valued='' subs='' flag=''\n"
       "  COMPREPLY=()\n"
       "  if ((COMP_CWORD == 1)); then\n"
       "    COMPREPLY=($(compgen -W \"" + Join(words) + "\" -- \"$cur\"))\n"
       "    return\n"
       "  fi\n"
       "  case $cmd in\n";
  // Per command, flags gets every dash name and valued gets the names of non-boolean flags, padded
  // with spaces. The padding makes the runtime test *" $flag "* match whole names only: a string
  // flag f and a boolean verbose give flags='-f --verbose' valued=' f '.
  for (const DocCommand& c : m.commands) {
    std::vector<std::string> all, valued, subs;
    for (const DocFlag& f : FlagsOf(m, c)) {
      all.push_back(DashName(f.name));
      if (f.type != FlagType::Bool) valued.push_back(f.name);
    }
    for (const DocSub& sub : c.subs) subs.push_back(sub.word);
    // A command with neither flags nor sub-commands gets no case, so flags, valued and subs stay
    // empty for it.
    if (all.empty() && subs.empty()) continue;
    s += "    " + c.word + ") flags='" + Join(all) + "' valued=' " + Join(valued) + " ' subs='" + Join(subs) + "' ;;\n";
  }
  s += "  esac\n";
  // Bash splits "--f=x" into "--f", "=", "x", so the flag is found in one of three places: just
  // before the word, just before an "=", or as the word before a trailing "=". Up to two leading
  // dashes are stripped. Only names in valued are completed as values, so a word after a boolean
  // flag falls through to the cases below.
  s += R"SH(
  # A flag's value: "--flag value", "--flag=value" (bash splits at "=").
  if [[ $cur == = ]]; then flag=$prev; cur=''
  elif [[ $prev == = ]] && ((COMP_CWORD >= 3)); then flag=${COMP_WORDS[COMP_CWORD-2]}
  elif [[ $prev == -* ]]; then flag=$prev
  fi
  if [[ -n $flag ]]; then
    flag=${flag#-}; flag=${flag#-}
    if [[ $valued == *" $flag "* ]]; then
      _zentu_value "$flag" "$cur"
      return
    fi
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
    return
  fi
  if [[ -n $subs ]] && ((COMP_CWORD == 2)); then
    COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    return
  fi
  case $cmd in
)SH";
  // For positional arguments, a command whose sub-commands take values dispatches on the
  // sub-command word and lists only those sub-commands. Otherwise the command's own argument kind
  // is used, with no choices passed.
  for (const DocCommand& c : m.commands) {
    std::string cases;
    for (const DocSub& sub : c.subs)
      if (std::string a = ValueCompletion(sub.argKind, sub.choices); !a.empty())
        cases += "        " + sub.word + ") " + a + " ;;\n";
    if (!cases.empty()) {
      s += "    " + c.word + ")\n      case ${COMP_WORDS[2]} in\n" + cases + "      esac ;;\n";
    } else if (std::string a = ValueCompletion(c.argKind, {}); !a.empty()) {
      s += "    " + c.word + ") " + a + " ;;\n";
    }
  }
  s += "  esac\n}\n\ncomplete -F _zentu zentu\n";
  return s;
}

}  // namespace zentu::gendocs
