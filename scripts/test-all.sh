#!/bin/bash
# Sets up, builds and runs every test: once in a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Build folders: build/ and build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

# run_suite <build dir> [ctest arguments...] -- <cmake arguments...>
run_suite() {
  local dir=$1; shift
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do ctest_args+=("$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && ctest --output-on-failure --parallel "$jobs" --timeout 600 "${ctest_args[@]}")
}

run_suite build -- -DCMAKE_BUILD_TYPE=RelWithDebInfo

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

(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build-asan -- -DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=ON
)

# The threaded parts of the service and the client library under ThreadSanitizer.
(
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
  run_suite build-tsan -L "packagedownloadservice|client" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHV_TSAN=ON -DHV_BUILD_MANAGER=OFF
)

# Every reader of untrusted bytes under libFuzzer with ASan and UBSan, HV_FUZZ_SECONDS (default
# 60) seconds each, several at once; any finding fails the run (fuzz/run-fuzzers.sh).
(
  export CC=clang-14 CXX=clang++-14
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_FUZZ=ON
  cmake --build build-fuzz --parallel "$jobs"
  fuzz/run-fuzzers.sh build-fuzz mrf metadata zip savedjobs request reply config registry queuefile
)
