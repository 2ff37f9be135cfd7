#!/bin/bash
# Runs the window's first-run tests (the real service on the local default of run-local.sh:
# download of the sample delta with its base, upload of the sample copy, a frozen service)
# on an X display under Xvfb instead of the offscreen platform.
# usage: firstrun_xvfb_test.sh <window test program>
set -u
tests=$1
command -v Xvfb > /dev/null || { echo "SKIP: Xvfb missing"; exit 77; }
root=$(mktemp -d "${TMPDIR:-/tmp}/tallyrook-firstrun.XXXXXX")
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$root"
}
trap cleanup EXIT

exec 3> "$root/displayfd"
Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp > "$root/xvfb.out" 2>&1 &
xvfb=$!
exec 3>&-
for ((i = 0; i < 100; i++)); do
    [ -s "$root/displayfd" ] && break
    sleep 0.1
done
[ -s "$root/displayfd" ] || { echo "FAIL: Xvfb did not start: $(cat "$root/xvfb.out")"; exit 1; }

# The X libraries keep caches until exit, and the keyboard library reads a string as strict
# string checks forbid: neither is reported.
DISPLAY=:$(head -1 "$root/displayfd") QT_QPA_PLATFORM=xcb \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:strict_string_checks=0" \
    "$tests" --gtest_filter='ManagerFirstRun.*'
