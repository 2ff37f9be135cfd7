# Starting an X display for the tests (after wait_for.sh, with `pids` collecting the processes
# to end).

# launch_xvfb <screen> <folder>: starts Xvfb on a free display (as $xvfb_pid, its output in
# <folder>/xvfb.out) and points DISPLAY at it; fails when it named no display within 10 s.
launch_xvfb() {
    rm -f "$2/displayfd"
    exec 3> "$2/displayfd"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >> "$2/xvfb.out" 2>&1 &
    xvfb_pid=$!
    pids+=($xvfb_pid)
    exec 3>&-
    wait_for 100 test -s "$2/displayfd" || return 1
    export DISPLAY=:$(head -1 "$2/displayfd")
}

# await_window_manager <openbox pid> <X server pid>: waits up to 30 s until the window manager
# has taken the screen of $DISPLAY; fails at once when either process ended (openbox ends when
# it cannot open the display, as when another X server started at the same moment took it).
await_window_manager() {
    local try
    for ((try = 0; try < 300; try++)); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && return 0
        kill -0 "$1" 2> /dev/null && kill -0 "$2" 2> /dev/null || return 1
        sleep 0.1
    done
    return 1
}
