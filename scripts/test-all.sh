#!/bin/bash
# Sets up, builds and runs every test: once in a normal build, once more in that build beside
# one busy loop per CPU, once under AddressSanitizer and UndefinedBehaviorSanitizer and, for the
# threaded parts, under ThreadSanitizer. Build folders: build/, build-asan/, build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

# The one time limit of a test, in seconds. No test sets a limit of its own: a TIMEOUT test
# property would silently override this one.
test_timeout=900
if git ls-files -- '*CMakeLists.txt' '*.cmake' | xargs grep -nw TIMEOUT; then
  echo "a TIMEOUT test property is set above: the limit is --timeout in scripts/test-all.sh"
  exit 1
fi

# The other build of the C library that the wake-up tests run the service on (the newest
# Debian package, unpacked only): fetched here unless the caller gave one.
if [ -z "${HV_TEST_LIBC_DIR:-}" ]; then
  HV_TEST_LIBC_DIR=$(mktemp -d)
  trap 'rm -rf "$HV_TEST_LIBC_DIR"' EXIT
  ./scripts/fetch-libc.sh "$HV_TEST_LIBC_DIR"
  export HV_TEST_LIBC_DIR
fi

# Tests that may skip in a run as root, each with why; "step|test|reason", step "*" for all.
# In a run as root every other skipped test fails the run: ctest counts a skip as a pass.
skips_allowed=(
  "*|ClientDefaultIPCFolder.Child|a child process of the IPC-folder tests, run by them only"
  "*|WayfarelWakeUpProbe.ReceivesOneReply|the receiver of the other-C-library test, run by it only"
  "*|ServerConfigurationSave.ReadOnlyFileIsRefusedAndKept|the super-user may write read-only files"
  "tsan|QueueFileTest.AFileCutShortUnderItsMappingFailsTheOperationNotTheProcess|ThreadSanitizer does not hand SIGBUS to the program"
  "tsan|QueueFileFaults.AFaultOnAFullFileSystemLeavesTheQueueAsItWas|ThreadSanitizer does not hand SIGBUS to the program"
  "tsan|QueueFileFaults.ASigbusFromElsewhereKeepsItsDefaultEffect|ThreadSanitizer does not hand SIGBUS to the program"
)

# check_skips <step> <ctest log>: fails on a skipped test not allowed for the step (as root).
check_skips() {
  [ "$(id -u)" = 0 ] || return 0
  local step=$1 log=$2 test entry allowed bad=0
  while read -r test; do
    allowed=
    for entry in "${skips_allowed[@]}"; do
      IFS='|' read -r s t _ <<<"$entry"
      if [ "$t" = "$test" ] && { [ "$s" = "*" ] || [ "$s" = "$step" ]; }; then allowed=1; fi
    done
    [ -n "$allowed" ] || { echo "skipped in the $step run as root: $test"; bad=1; }
  done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \((Skipped|Disabled)\)$/\1/p' "$log")
  return "$bad"
}

# run_ctest <step> <build dir> [ctest arguments...]: a step that selects no test fails.
run_ctest() {
  local step=$1 dir=$2; shift 2
  local log status=0
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout "$test_timeout" "$@") |
    tee "$log" || status=$?
  check_skips "$step" "$log" || status=1
  rm -f "$log"
  if [ "$status" != 0 ]; then echo "the $step tests failed"; exit 1; fi
}

# build <build dir> <cmake arguments...>
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$jobs"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest normal build --parallel "$jobs"

# The group-access tests again as an unprivileged user, from copies that "nobody" can reach.
if [ "$(id -u)" = 0 ]; then
  unprivileged=$(mktemp -d) && chmod 755 "$unprivileged" && status=0
  cp build/tests/common_tests build/tests/grant_access_helper "$unprivileged"
  out=$(cd "$unprivileged" && HV_GRANT_ACCESS_HELPER="$unprivileged/grant_access_helper" runuser \
    -u nobody --preserve-environment -- ./common_tests --gtest_filter='GrantUsersFullAccessTest.*') ||
    status=$?
  echo "$out"; rm -rf "$unprivileged"
  if [ "$status" != 0 ] || grep -q SKIPPED <<<"$out"; then echo "group access failed as nobody"; exit 1; fi
fi

# The same suite once more on a busy machine: one busy loop per CPU beside twice as many tests
# at once as there are CPUs, so that a test which only passes on an idle machine fails here.
# The slow-labelled tests (gigabytes through the codec) ran above; they only add time here.
(
  busy=()
  trap 'kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null || true' EXIT
  for _ in $(seq "$jobs"); do
    yes > /dev/null &
    busy+=($!)
  done
  run_ctest load build --parallel $((2 * jobs)) -LE slow
)

(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=ON
  run_ctest asan build-asan --parallel "$jobs"
)

# The threaded parts of the service and the client library under ThreadSanitizer.
(
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
  build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_TSAN=ON -DHV_BUILD_MANAGER=OFF
  run_ctest tsan build-tsan --parallel "$jobs" -L "packagedownloadservice|client"
)

# Every reader of untrusted bytes under libFuzzer with ASan and UBSan, HV_FUZZ_SECONDS (default
# 60) seconds each, several at once; any finding fails the run (fuzz/run-fuzzers.sh).
(
  export CC=clang-14 CXX=clang++-14
  build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_FUZZ=ON
  fuzz/run-fuzzers.sh build-fuzz mrf metadata zip savedjobs request reply config registry queuefile
)
