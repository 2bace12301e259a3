#!/usr/bin/env bash
# The generated zentu(1) page renders without warnings and shows the commands, sub-commands,
# flags and sections a reader looks for. Usage: man_page_test.sh <zentu.1>
set -uo pipefail
page=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! groff -man -Tutf8 -ww -z "$page" 2>"$tmp/warnings" || [[ -s $tmp/warnings ]]; then
  echo "FAIL: groff warnings:"; cat "$tmp/warnings"; exit 1
fi
if command -v man >/dev/null; then
  MANWIDTH=100 man -l "$page" >"$tmp/text" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
else
  groff -man -Tascii "$page" | col -b >"$tmp/text"
fi

failures=0
for want in "ZENTU(1)" "zentu http <port|addr>" "zentu remote" "remove <name>" "--subdomain value" \
            "--remote-port n" "--tls-passthrough" "--log-level value" "-f value" "zentu version" \
            "CONFIGURATION" "tunnels.<name>.remote_port" "ENVIRONMENT" "ZENTU_CONFIG_DIR" "FILES" "EXIT STATUS" "EXAMPLES"; do
  grep -qF -- "$want" "$tmp/text" || { echo "FAIL: rendered page lacks [$want]"; failures=$((failures + 1)); }
done
# Help texts other than ASCII reach the page as characters, not bytes.
groff -man -Tutf8 "$page" | grep -qF "—" || { echo "FAIL: the em dash of a help text is lost"; failures=$((failures + 1)); }
[[ $failures -eq 0 ]] || exit 1
echo "ok"
