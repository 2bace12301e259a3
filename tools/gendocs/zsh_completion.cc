// The zsh completion function _zentu: the same tables as the bash script, through _arguments.
#include "tools/gendocs/generators.h"

namespace zentu::gendocs {
namespace {

// Text placed inside a single-quoted _arguments spec: quotes closed and reopened, and the
// characters that _arguments reads specially escaped.
std::string Spec(const std::string& text) {
  // Inside single quotes only a quote needs closing and reopening: "it's [x]" becomes it'\''s
  // \[x\]. Brackets, colons and backslashes are escaped for _arguments itself.
  std::string out;
  for (char ch : text) {
    if (ch == '\'') out += "'\\''";
    else if (ch == '[' || ch == ']' || ch == ':' || ch == '\\') out += std::string("\\") + ch;
    else out += ch;
  }
  return out;
}

// Returns the action part of an _arguments spec: a completion function, a parenthesized word list
// such as (a b) for Choice, or a lone space, which offers no matches.
std::string Action(ValueKind kind, const std::vector<std::string>& choices) {
  switch (kind) {
    case ValueKind::File: return "_files";
    case ValueKind::RemoteName: return "_zentu_remotes";
    case ValueKind::TunnelName: return "_zentu_tunnels";
    case ValueKind::Choice: {
      std::string out = "(";
      for (size_t i = 0; i < choices.size(); ++i) out += (i ? " " : "") + choices[i];
      return out + ")";
    }
    case ValueKind::None: return " ";
  }
  return " ";
}

// The same as a command line run in the function body.
std::string Command(ValueKind kind, const std::vector<std::string>& choices) {
  // In the case branches of the function body, a parenthesized list is not a command, so Choice is
  // offered through compadd. The other kinds are already function names.
  if (kind != ValueKind::Choice) return Action(kind, choices);
  std::string out = "compadd --";
  for (const std::string& c : choices) out += " " + c;
  return out;
}

// A boolean flag is just its name and help, as '-x[help]'. Other flags add "=", so the value may
// follow in the same word after "=" or come as the next word, then the message and the action, as
// '--config=[help]:config:_files'.
std::string FlagSpec(const DocFlag& f) {
  std::string s = "'" + DashName(f.name);
  if (f.type == FlagType::Bool) return s + "[" + Spec(f.help) + "]'";
  return s + "=[" + Spec(f.help) + "]:" + f.name + ":" + Action(f.kind, f.choices) + "'";
}

}  // namespace

// The generated function first completes the command word through _describe. Then, with the words
// shifted so that $words[1] is the command, it runs one _arguments per command that has flags,
// sub-commands or an argument kind.
std::string ZshCompletion(const DocModel& m) {
  std::string s = "#compdef zentu\n# zsh completion for zentu " + m.version +
                  ". Generated from the program's command tables at build time.\n\n";
  s += ShellHelpers();
  s += R"SH(
# The configuration file: --config on the line, else the default one.
_zentu_config() {
  local i
  for ((i = 2; i < $#words; i++)); do
    case $words[i] in
      -config|--config) print -r -- "$words[i+1]"; return ;;
      -config=*|--config=*) print -r -- "${words[i]#*=}"; return ;;
    esac
  done
  _zentu_default_config
}

_zentu_remotes() {
  local -a names
  names=(${(f)"$(_zentu_names "$(_zentu_config)" remotes)"})
  _wanted remotes expl remote compadd -a names
}

# Where tunnels are declared: for start, -f, else ./zentu.yml; else the configuration.
_zentu_tunnels() {
  local i file=''
  for ((i = 2; i < $#words; i++)); do
    case $words[i] in
      -f|--f) file=$words[i+1] ;;
      -f=*|--f=*) file=${words[i]#*=} ;;
    esac
  done
  if [[ -z $file ]]; then
    if [[ $words[1] == start && -r zentu.yml ]]; then file=zentu.yml; else file=$(_zentu_config); fi
  fi
  local -a names
  names=(${(f)"$(_zentu_names "$file" tunnels)"})
  _wanted tunnels expl tunnel compadd -a names
}

_zentu() {
  local curcontext=$curcontext state line expl
  local -a commands
  commands=(
)SH";
  for (const DocCommand& c : m.commands) s += "    '" + c.word + ":" + Spec(c.summary) + "'\n";
  s += R"SH(  )
  _arguments -C '1: :->command' '*:: :->args' && return
  case $state in
    command) _describe -t commands 'zentu command' commands ;;
    args)
      curcontext=${curcontext%:*:*}:zentu-$words[1]:
      case $words[1] in
)SH";
  for (const DocCommand& c : m.commands) {
    std::vector<DocFlag> flags = FlagsOf(m, c);
    if (flags.empty() && c.subs.empty() && c.argKind == ValueKind::None) continue;
    s += "        " + c.word + ")\n          _arguments -S";
    for (const DocFlag& f : flags) s += " \\\n            " + FlagSpec(f);
    if (!c.subs.empty()) {
      // Sub-commands are offered with their descriptions, and later arguments set state to sub.
      // The case on the sub-command word then completes only sub-commands that take a named value.
      s += " \\\n            '1:sub-command:((";
      for (const DocSub& sub : c.subs) s += " " + sub.word + "\\:\"" + Spec(sub.summary) + "\"";
      s += "))' \\\n            '*:argument:->sub'\n";
      s += "          case $words[2] in\n";
      for (const DocSub& sub : c.subs)
        if (sub.argKind != ValueKind::None)
          s += "            " + sub.word + ") [[ $state == sub ]] && " + Command(sub.argKind, sub.choices) + " ;;\n";
      s += "          esac ;;\n";
    } else if (c.argKind != ValueKind::None) {
      s += " \\\n            '*:argument:" + Action(c.argKind, {}) + "' ;;\n";
    } else {
      // Commands without an argument kind accept further arguments but offer none.
      s += " \\\n            '*: :' ;;\n";
    }
  }
  s += "      esac ;;\n  esac\n}\n\n_zentu \"$@\"\n";
  return s;
}

}  // namespace zentu::gendocs
