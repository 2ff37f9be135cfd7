#!/bin/bash
# Runs a test program on an X display under Xvfb with the openbox window manager, with
# HV_WINDOW_MANAGER set, so that the tests can wait for the window manager's frames.
# usage: under_window_manager.sh <test program> [arguments...]
set -u
command -v Xvfb > /dev/null || { echo "SKIP: Xvfb missing"; exit 77; }
command -v openbox > /dev/null || { echo "SKIP: openbox missing"; exit 77; }
root=$(mktemp -d "${TMPDIR:-/tmp}/tallyrook-wm.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$root"
}
trap cleanup EXIT

. "$(dirname "$0")/wait_for.sh"

exec 3> "$root/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$root/xvfb.out" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 100 test -s "$root/displayfd" || { echo "FAIL: Xvfb did not start: $(cat "$root/xvfb.out")"; exit 1; }
export DISPLAY=:$(head -1 "$root/displayfd")
XDG_CONFIG_HOME=$root openbox --sm-disable > "$root/openbox.out" 2>&1 &
pids+=($!)
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"; }
wait_for 300 wm_runs || { echo "FAIL: openbox did not start: $(cat "$root/openbox.out")"; exit 1; }

# The X libraries keep caches until exit, and the keyboard library reads a string as strict
# string checks forbid: neither is reported.
QT_QPA_PLATFORM=xcb HV_WINDOW_MANAGER=openbox \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:strict_string_checks=0" "$@"
