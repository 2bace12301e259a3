/*
 * Holds the pieces both completion generators share: a command's flag list, a flag's spelling on
 * the command line, and shell helpers that locate the configuration file and read names from it.
 */
#include "tools/gendocs/generators.h"

namespace zentu::gendocs {

std::vector<DocFlag> FlagsOf(const DocModel& m, const DocCommand& c) {
  std::vector<DocFlag> out;
  if (c.common) out = m.commonFlags;
  out.insert(out.end(), c.flags.begin(), c.flags.end());
  return out;
}

// "f" gives "-f" and "config" gives "--config".
std::string DashName(const std::string& name) { return (name.size() == 1 ? "-" : "--") + name; }

// In the awk, the first indented line under the section fixes the key indent. Lines at any other
// indent are skipped, and each key loses its colon, its value and surrounding quotes.
std::string ShellHelpers() {
  // Mirrors the program's directory rules; names are read from the file with awk at completion
  // time, so completing never runs zentu.
  return R"SH(# The default configuration file, by the same rules as the program.
_zentu_default_config() {
  if [ -n "${ZENTU_CONFIG_DIR:-}" ]; then printf '%s\n' "$ZENTU_CONFIG_DIR/config.yml"
  elif [ -n "${XDG_CONFIG_HOME:-}" ]; then printf '%s\n' "$XDG_CONFIG_HOME/zentu/config.yml"
  else printf '%s\n' "$HOME/.config/zentu/config.yml"; fi
}

# Keys of the top-level mapping $2 (remotes, tunnels) in the YAML file $1, one per line.
_zentu_names() {
  [ -r "$1" ] || return 0
  awk -v sec="$2:" -v q="'" '
    /^[^ \t#]/ { insec = ($1 == sec); ind = 0; next }
    insec && /^ +[^ #]/ {
      match($0, /^ +/)
      if (ind == 0) ind = RLENGTH
      if (RLENGTH != ind) next
      k = substr($0, ind + 1)
      sub(/:([ \t].*)?$/, "", k)
      gsub("^[\"" q "]|[\"" q "]$", "", k)
      if (k != "") print k
    }' "$1" 2>/dev/null
}
)SH";
}

}  // namespace zentu::gendocs
