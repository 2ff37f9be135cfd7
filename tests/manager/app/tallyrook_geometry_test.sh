#!/bin/bash
# Runs Tallyrook under Xvfb with the openbox window manager and the trayer tray host: the window
# is moved and resized on the first start, then quit by closing it, by SIGTERM and by closing it again; each
# next start opens it where it was, with the same size (within a pixel).
# usage: tallyrook_geometry_test.sh <build folder> <artefact folder>
set -u
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
rm -f "$out"/*.png
. "$(dirname "$0")/xvfb_common.sh"
start_xvfb
start_window_manager
start_tray_host
cd "$root"

# Sets $placed to the window's inner area and frame once the window manager has framed it and
# it has stayed in place for a moment (a restore may still move it after the frame came).
settled() {
    local now
    now=$("$xprobe" --geometry $first 2> /dev/null) || return 1
    [[ $now != *-* ]] || return 1
    if [ "$now" = "${last_seen:-}" ]; then
        placed=$now
        return 0
    fi
    last_seen=$now
    sleep 0.4
    return 1
}
await_settled() {
    last_seen=
    wait_for 150 settled || fail "$1: the window was not framed and still"
    echo "$1: $placed"
}

# near <geometry a> <geometry b>: the same place and size within one pixel.
near() {
    local a=($1) b=($2) i
    for i in 0 1 2 3; do
        local d=$((${a[i]} - ${b[i]}))
        [ ${d#-} -le 1 ] || return 1
    done
}

start_app "start 1"
await_settled "start 1"
"$xprobe" --move $first 150 120 560 260 || fail "the window cannot be moved"
wait_for 100 eval '[[ "$("$xprobe" --geometry $first)" == "150 120 560 260 "* ]]' ||
    fail "the window manager did not move the window: $("$xprobe" --geometry $first)"
await_settled "moved"
expected=$placed

quit_by=(close term close)
for start in 2 3 4; do
    case ${quit_by[start - 2]} in
        close) close_and_wait $first ;;
        term) kill -TERM $first && wait $first ;;
    esac
    rc=$?
    [ $rc -eq 0 ] || fail "the quit before start $start exited with $rc"
    start_app "start $start"
    await_settled "start $start"
    import -window root "$out/start-$start.png"
    near "$placed" "$expected" ||
        fail "start $start opened the window at $placed, closed at $expected"
done
close_and_wait $first
keep_logs
echo "PASS"
