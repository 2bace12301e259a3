#!/usr/bin/env bash
# Runs every fuzz target of a build from its committed corpus, with a fixed seed and a fixed
# number of inputs per target (bounded in time as well), so that a run tries the same inputs
# on a fast machine as on a slow one: CI fails on code changes, not on machine speed.
# Usage: tests/fuzz/run_all.sh <build-dir> [seconds-per-target]
# New inputs go to a scratch directory, never into tests/fuzz/corpus; a crash, leak, timeout
# or oversized allocation fails the run and leaves the input in <build-dir>/fuzz-artifacts/.
# To keep one as a regression input: copy it into tests/fuzz/corpus/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-20}

# shellcheck source=tests/fuzz/targets.sh
. "$here/targets.sh"

# Inputs per target: about 20 s each on the 2-core CI machine.
declare -A runs=(
  [control_line]=30000 [stream_header]=140000 [yamux_session]=70000 [http_forward]=1500
  [config_yaml]=80000 [state_json]=40000 [update_manifest]=180000 [addr_text]=380000
  [mask_query]=400000 [format]=5900
)

artifacts="$build/fuzz-artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

failed=()
for name in "${names[@]}"; do
  bin="$build/tests/fuzz/fuzz_$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin is missing" >&2
    failed+=("$name")
    continue
  fi
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  echo "fuzz: $name (${seconds}s)"
  if ! "$bin" -seed=1 -runs="${runs[$name]}" -max_total_time="$seconds" -max_len="${max_len[$name]}" -timeout=25 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$scratch/$name" "$here/corpus/$name" \
      >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
