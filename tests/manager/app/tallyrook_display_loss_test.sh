#!/bin/bash
# The X server goes away under a running Tallyrook (connected to the service when its binary is
# built), a few times: each time the application ends within a few seconds, leaves no reply
# queue behind, logs why it ended, and the next start on a new display is not refused.
# usage: tallyrook_display_loss_test.sh <build folder> <artefact folder>
set -u
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
. "$(dirname "$0")/xvfb_common.sh"
cd "$root"
applog=$root/applogs/TallyrookLog.txt

if [ -x "$service" ]; then
    start_service
    connected_check=1
else
    echo "note: no service binary in $build; the connection is not checked"
fi

for trial in 1 2 3 4; do
    start_xvfb
    start_tray_host
    start_app "start $trial"
    ! flock -n "$XDG_RUNTIME_DIR/TallyrookMutex" true || fail "start $trial: the lock is not held while running"
    sleep 0.$((RANDOM % 9 + 1))
    kill -KILL $xvfb_pid
    wait $xvfb_pid 2> /dev/null
    started=$(date +%s%N)
    wait_for 50 eval '! kill -0 $first 2> /dev/null' || {
        gdb -p $first -batch -ex "thread apply all bt" > "$root/hang.out" 2>&1
        fail "trial $trial: the application still runs 5 s after its display went away"
    }
    took=$((($(date +%s%N) - started) / 1000000))
    wait $first
    rc=$?
    echo "trial $trial: ended with $rc after $took ms"
    [ $rc -ne 0 ] || fail "trial $trial: the application ended with 0 without its display"
    # Each start begins a new log file.
    grep -q "Ending on an exit from inside the event loop" "$applog" ||
        fail "trial $trial: the log does not tell why the application ended"
    [ ! -e "$queue" ] || fail "trial $trial: the reply queue stayed"
    kill $tray_pid 2> /dev/null
    wait $tray_pid 2> /dev/null
done

# The last start on a display still running quits normally.
start_xvfb
start_tray_host
start_app "start after the losses"
close_and_wait $first
rc=$?
[ $rc -eq 0 ] || fail "the start after the losses exited with $rc"
grep -q "Done" "$applog" || fail "no \"Done\" after the start after the losses"
keep_logs
echo "PASS"
