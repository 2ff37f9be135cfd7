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
. "$(dirname "$0")/x_display.sh"

# Xvfb and openbox, both started again when openbox ends at once (an X server started at the
# same moment by another test may have taken the display).
start_display() {
    launch_xvfb 1024x768x24 "$root" || return 1
    XDG_CONFIG_HOME=$root openbox --sm-disable >> "$root/openbox.out" 2>&1 &
    local wm=$!
    pids+=($wm)
    await_window_manager "$wm" "$xvfb_pid" && return 0
    kill "$wm" "$xvfb_pid" 2> /dev/null
    wait "$xvfb_pid" 2> /dev/null
    return 1
}
started=
for attempt in 1 2 3; do
    start_display && { started=1; break; }
done
[ -n "$started" ] || { echo "FAIL: no display with openbox: $(cat "$root/xvfb.out" "$root/openbox.out")"; exit 1; }

# The X libraries keep caches until exit, and the keyboard library reads a string as strict
# string checks forbid: neither is reported.
QT_QPA_PLATFORM=xcb HV_WINDOW_MANAGER=openbox \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:strict_string_checks=0" "$@"
