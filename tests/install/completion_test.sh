#!/usr/bin/env bash
# The generated completions: bash completes command words, sub-commands, flags, flag values and
# names read from the configuration and project files; the zsh function loads in zsh.
# Usage: completion_test.sh <directory with zentu.bash and _zentu>
set -uo pipefail
docs=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

mkdir -p "$tmp/cfg" "$tmp/project" "$tmp/other"
cat >"$tmp/cfg/config.yml" <<'YAML'
default_remote: home
remotes:
  home:
    server: 127.0.0.1:7000
  "lab-2":
    server: 127.0.0.1:7001
tunnels:
  web:
    proto: http
    addr: "3000"
  ssh:
    proto: tcp
    addr: "22"
log:
  level: info
YAML
cat >"$tmp/project/zentu.yml" <<'YAML'
tunnels:
  api:
    proto: http
    addr: "8080"
YAML
cat >"$tmp/other/alt.yml" <<'YAML'
remotes:
  alt:
    server: 127.0.0.1:7002
YAML

# complete <dir> <expected words, space-separated, exact> <words of the line...>; the last
# word is the one being completed.
complete_case() {
  local dir=$1 want=$2
  shift 2
  local got
  got=$(cd "$dir" && HOME=$tmp ZENTU_CONFIG_DIR="$tmp/cfg" bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _zentu
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$docs/zentu.bash" "$@")
  got=${got% }
  if [[ $got != "$want" ]]; then
    echo "FAIL: [$*] -> [$got], want [$want]"
    failures=$((failures + 1))
  fi
}

o=$tmp/other p=$tmp/project
complete_case "$o" "http" zentu ht
complete_case "$o" "remote" zentu remot
complete_case "$o" "add default list remove test" zentu remote ""
complete_case "$o" "--subdomain" zentu http --subd
complete_case "$o" "--log-file --log-format --log-level --log-requests" zentu tcp --log-
complete_case "$o" "plain" zentu http --ui p
complete_case "$o" "json" zentu http --ui = j
complete_case "$o" "home lab-2" zentu remote remove ""
complete_case "$o" "home lab-2" zentu http 3000 --remote ""
complete_case "$o" "alt" zentu remote test --config "$o/alt.yml" ""
complete_case "$o" "ssh web" zentu start ""
complete_case "$p" "api" zentu start ""
complete_case "$p" "ssh web" zentu start -f "$tmp/cfg/config.yml" ""
complete_case "$o" "de" zentu lang set d
complete_case "$p" "ssh web" zentu profile push mine ""
complete_case "$o" "" zentu http --global ""

if command -v zsh >/dev/null; then
  # The function must parse and define itself when loaded the way compinit loads it.
  if ! zsh -f -c 'autoload -Uz compinit && compinit -u -d "$1/zcompdump" && source "$2" 2>&1; whence -w _zentu _zentu_remotes >/dev/null' _ "$tmp" "$docs/_zentu" </dev/null >"$tmp/zsh.out" 2>&1; then
    echo "FAIL: zsh could not load _zentu:"; cat "$tmp/zsh.out"
    failures=$((failures + 1))
  fi
  names=$(ZENTU_CONFIG_DIR="$tmp/cfg" zsh -f -c 'source "$1" 2>/dev/null; _zentu_names "$(_zentu_default_config)" remotes | tr "\\n" " "' _ "$docs/_zentu" </dev/null)
  [[ $names == "home lab-2 " ]] || { echo "FAIL: zsh remote names [$names]"; failures=$((failures + 1)); }

  # Real completion in an interactive zsh inside a private tmux server: type, press Tab, read
  # the screen until the expected text shows.
  if command -v tmux >/dev/null; then
    mkdir -p "$tmp/zdot/fn"
    cp "$docs/_zentu" "$tmp/zdot/fn/"
    cat >"$tmp/zdot/.zshrc" <<ZRC
fpath=($tmp/zdot/fn \$fpath)
autoload -Uz compinit && compinit -u -d $tmp/zdot/zcompdump
zentu() { :; }
PS1='%% '
ZRC
    sock="$tmp/tmux.sock"
    tmux -S "$sock" -f /dev/null new-session -d -s z -x 160 -y 30 \
      "cd $tmp/other && env -i HOME=$tmp TERM=xterm ZDOTDIR=$tmp/zdot ZENTU_CONFIG_DIR=$tmp/cfg zsh -i"
    trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
    zsh_case() {  # zsh_case <typed line> <text expected on the screen>
      tmux -S "$sock" send-keys -t z C-u C-l  # an empty screen, so nothing earlier can match
      sleep 0.2
      tmux -S "$sock" send-keys -t z "$1" Tab
      for _ in $(seq 50); do
        tmux -S "$sock" capture-pane -p -t z | grep -qF -- "$2" && return
        sleep 0.1
      done
      echo "FAIL: zsh [$1<Tab>] did not show [$2]:"; tmux -S "$sock" capture-pane -p -t z | sed '/^$/d'
      failures=$((failures + 1))
    }
    zsh_case "zentu remo" "% zentu remote"
    zsh_case "zentu remote remove " "home   lab-2"
    zsh_case "zentu http --subd" "--subdomain  -- desired subdomain (http)"
    zsh_case "zentu http --ui=" "json   none   plain  tui"
    zsh_case "zentu lang set " "de  en  fr  ja  ko  ru  vi"
    zsh_case "zentu start " "ssh  web"
  fi
else
  echo "zsh is not installed; its completion was not checked"
fi

[[ $failures -eq 0 ]] || exit 1
echo "ok"
