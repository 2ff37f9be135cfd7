#!/bin/bash
# Runs fuzz targets of a fuzz build (-DHV_FUZZ=ON) for a bounded time each, several at once,
# and fails when any of them finds a crash, a sanitizer report, a leak, an out-of-memory or a
# timeout. A failing input is left in <build>/fuzz-artifacts/<target>/: copy it into
# fuzz/regressions/<target>/ together with the fix, so the ordinary suite replays it.
#   fuzz/run-fuzzers.sh <fuzz build folder> <target>...
# HV_FUZZ_SECONDS: seconds per target (default 60). HV_FUZZ_JOBS: targets at once (default:
# the number of processors).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd); shift
seconds=${HV_FUZZ_SECONDS:-60}
parallel=${HV_FUZZ_JOBS:-$(nproc)}
[ $# -gt 0 ] || { echo "usage: $0 <fuzz build folder> <target>..." >&2; exit 2; }

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/fuzz/hv_fuzz_seeds" "$seeds" || exit 1

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets write their inputs to files: a memory file system keeps that fast. A target that
# fails leaves its scratch folder behind; all of them go at the end.
scratch_parent=${TMPDIR:-/tmp}
[ -w /dev/shm ] && scratch_parent=/dev/shm
HV_FUZZ_SCRATCH=$(mktemp -d "$scratch_parent/hv-fuzz-run-XXXXXX") || exit 1
export HV_FUZZ_SCRATCH
trap 'rm -rf "$HV_FUZZ_SCRATCH"' EXIT

# run_target <name>: 0 when the target ran its time without a finding.
run_target() {
  local name=$1
  local corpus=$build/fuzz-corpus/$name artifacts=$build/fuzz-artifacts/$name/
  local log=$build/fuzz-logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")" "$seeds/$name"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
                 -use_value_profile=1 -artifact_prefix="$artifacts" -print_final_stats=1)
  [ -f "$here/dictionaries/$name.dict" ] && options+=(-dict="$here/dictionaries/$name.dict")
  # A kept regression input starts the corpus too, so a fix that no longer holds shows at once.
  [ -d "$here/regressions/$name" ] && cp -n "$here/regressions/$name"/* "$corpus"/ 2>/dev/null
  if timeout --kill-after=30 $((seconds + 120)) "$build/fuzz/fuzz_$name" "${options[@]}" \
      "$corpus" "$seeds/$name" > "$log" 2>&1; then
    echo "fuzz_$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
                         grep -o '[0-9]*$') inputs, no finding"
    return 0
  fi
  echo "fuzz_$name: FAILED (log $log, inputs in $artifacts)"
  grep -E -A12 'ERROR: |runtime error|fuzz check failed' "$log" | head -40
  grep 'Test unit written' "$log"
  return 1
}

failed=0
running=0
for name in "$@"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "fuzz_$name: no such target in $build" >&2; failed=1; continue
  fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
