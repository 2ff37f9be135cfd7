#!/bin/bash
# Runs Tallyrook under Xvfb with the openbox window manager and the trayer tray host: the window
# is moved and resized on the first start, then quit by closing it, by SIGTERM and by closing it again; each
# next start opens it where it was, with the same size (within a pixel); so does a start after
# the window was hidden to the tray and the program quit from there.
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
    sleep 0.4 # paces the looks: the place counts once two looks agree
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

# With close-to-tray on, closing only hides the window; a quit while it is hidden (SIGTERM, as
# the tray menu's Quit) keeps the place it had when it was shown.
close_and_wait $first || fail "the quit after start 4 failed"
grep -q '^\[SOFTWARE.*Tallyrook\]$' "$HV_REGISTRY_HKCU" || fail "no settings key: $(cat "$HV_REGISTRY_HKCU")"
sed -i '/^\[SOFTWARE.*Tallyrook\]$/a CloseToTray=REG_DWORD:1\nHideCloseToTrayNotification=REG_DWORD:1' \
    "$HV_REGISTRY_HKCU"
start_app "start with close-to-tray"
await_settled "start with close-to-tray"
# The largest window of the program is the main window while it shows, else the tray icon.
main_window_shown() {
    local now
    now=($("$xprobe" --geometry $first 2> /dev/null)) && [ "${now[2]:-0}" -ge 200 ]
}
"$xclose" $first > /dev/null 2>&1
wait_for 100 eval '! main_window_shown' || fail "closing did not hide the window to the tray"
kill -TERM $first && wait $first
rc=$?
[ $rc -eq 0 ] || fail "the quit from the tray exited with $rc"
start_app "start after a quit from the tray"
await_settled "start after a quit from the tray"
near "$placed" "$expected" ||
    fail "after a quit from the tray the window opened at $placed, closed at $expected"
kill -TERM $first && wait $first
keep_logs
echo "PASS"
