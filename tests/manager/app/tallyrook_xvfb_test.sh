#!/bin/bash
# Runs Tallyrook under Xvfb: without a tray host it is refused; with the trayer tray host it
# starts, connects to the service (when the service binary is built) and is photographed; a
# second instance of the same user is refused (also after an --ignorelock instance quit), one
# of another user runs; a command-line error exits 3. While downloads run, the service
# is stopped (SIGSTOP), ended (SIGTERM) and killed with its queue full (SIGKILL): the window
# answers _NET_WM_PING within 500 ms plus four times its answer time at rest throughout, says Disconnected within seconds, and
# connects again from its toolbar once the service is back. After a kill of the application
# the next start runs; closing the window, SIGTERM, SIGINT or SIGHUP quit cleanly, and within
# a second even while a request waits for a stopped service's full queue.
# usage: tallyrook_xvfb_test.sh <build folder> <artefact folder>
set -u
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
rm -f "$out"/*.png
. "$(dirname "$0")/xvfb_common.sh"
start_xvfb
cd "$root"

# The single-instance lock of this user, in its runtime folder.
lock=$root/xdg/TallyrookMutex
lock_free() { flock -n "$lock" true; }

# show_and_close <pid> <failure text> [<screenshot> [<settle seconds>]]: waits until the
# instance shows a window (else fails with the text), photographs the screen when asked, closes
# the instance and returns its exit code.
show_and_close() {
    local pid=$1 failure=$2 screenshot=${3:-} settle=${4:-0}
    wait_for 150 has_windows "$pid" || fail "$failure"
    if [ -n "$screenshot" ]; then
        sleep "$settle"
        import -window root "$out/$screenshot"
    fi
    close_and_wait "$pid"
}
first_runs() { kill -0 "$first" 2> /dev/null || fail "the first instance ended"; }

# 1. No tray host: the message, then exit 1 and the lock free.
env ASAN_OPTIONS="$app_asan" "$app" --logpath "$root/applogs" &
first=$!
show_and_close $first "no message box without a tray host" no-tray-host.png 0.5
rc=$?
[ $rc -eq 1 ] || fail "without a tray host the exit code is $rc, expected 1"
lock_free || fail "the lock stayed held after the refusal"

# 2. With trayer (and the service when it is built): start, connect, screenshot.
start_tray_host

connected_check=0
if [ -x "$service" ]; then
    start_service
    connected_check=1
else
    echo "note: no service binary in $build; the connection is not checked"
fi

applog=$root/applogs/TallyrookLog.txt
servicelog=$root/logs/serviceLog.txt

start_app "first start"
if [ $connected_check -eq 1 ]; then
    # The service's version, which the tray shows as a message, has come.
    wait_for 150 grep -q "Version" "$applog" || fail "the first start got no version"
fi
import -window root "$out/window.png"
lock_free && fail "the lock is not held while running"
if [ $connected_check -eq 1 ]; then
    [ -e "$queue" ] || fail "the connection was lost"
fi

# 3. A second instance is refused with exit 1; the first keeps running.
expect_refused() {
    env ASAN_OPTIONS="$app_asan" "$app" &
    show_and_close $! "$1 showed no message" second-instance.png
    rc=$?
    [ $rc -eq 1 ] || fail "$1 exited with $rc, expected 1"
    first_runs
}
expect_refused "the second instance"

# 3b. With --ignorelock it runs; its quit leaves the first instance's lock alone, so a normal
# start is still refused.
env ASAN_OPTIONS="$app_asan" "$app" --ignorelock --logpath "$root/applogs-second" &
show_and_close $! "the --ignorelock instance showed no window"
rc=$?
[ $rc -eq 0 ] || fail "the --ignorelock instance exited with $rc, expected 0"
[ -e "$lock" ] || fail "the --ignorelock instance removed the lock file"
lock_free && fail "the --ignorelock instance freed the lock"
first_runs
expect_refused "a start after the --ignorelock instance"

# 3c. Another user runs an instance of its own beside the first (as root only: it runs as
# nobody, with a runtime folder and settings of its own).
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
    other=$root/other
    mkdir -p "$other"/{xdg,state,applogs}
    chmod 711 "$root"
    chmod 644 "$HV_REGISTRY_HKLM"
    chown -R nobody:nogroup "$other"
    chmod 700 "$other/xdg"
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME="$other" \
        XDG_RUNTIME_DIR="$other/xdg" XDG_CONFIG_HOME="$other" XDG_STATE_HOME="$other/state" \
        HV_REGISTRY_HKCU="$other/registry-user.ini" ASAN_OPTIONS="$app_asan" \
        "$app" --logpath "$other/applogs" > "$root/other-user.out" 2>&1 &
    show_and_close $! "the other user's instance showed no window" other-user.png 1
    rc=$?
    [ $rc -eq 0 ] || fail "the other user's instance exited with $rc, expected 0 (refused: 1)"
    first_runs
fi

# 4. A command-line error exits 3.
env ASAN_OPTIONS="$app_asan" "$app" --no-such-option > "$root/badoption.out" 2>&1
rc=$?
[ $rc -eq 3 ] || fail "a command-line error exited with $rc, expected 3"

# 5. The service stops, ends or is killed while downloads run. Each time the window answers
# pings within 500 ms plus four times its answer time at rest, says Disconnected (its log tells), and its Connect button connects
# again once the service is back.

lose_service() {
    local name=$1 n=$2
    local lost connected started
    lost=$(log_count "$applog" "Disconnected from the service")
    connected=$(log_count "$applog" "Connected to the service")
    started=$(log_count "$servicelog" "Downloading base package")
    "$requests" --download "11111111-0000-4000-8000-0000000000${n}1" \
        "11111111-0000-4000-8000-0000000000${n}2" > "$root/requests-$name.out" 2>&1 ||
        fail "$name: the downloads were not requested"
    # The query takes three seconds; then the downloads report progress.
    wait_for 150 log_grew "$servicelog" "Downloading base package" $((started + 1)) ||
        fail "$name: the downloads did not start"
    sleep 2
    # The same window's answer time at rest sets the limit, so that a busy machine or a
    # sanitizer build slowing every answer alike does not count as a hang.
    "$xprobe" --ping $first 1500 > "$root/ping-rest-$name.out" ||
        fail "$name: the window answered no ping at rest"
    local rest limit
    rest=$(tail -1 "$root/ping-rest-$name.out")
    limit=$((500 + 4 * rest))
    "$xprobe" --ping $first 12000 > "$root/ping-$name.out" &
    local probe=$!
    wait_for 100 grep -q answering "$root/ping-$name.out" || fail "$name: the window answered no ping"
    case $name in
        stop) kill -STOP $service_pid ;;
        term) kill -TERM $service_pid && wait $service_pid ;;
        kill)
            kill -KILL $service_pid && wait $service_pid
            "$requests" --fill > "$root/fill.out" 2>&1 || fail "the dead service's queue is not full"
            ;;
    esac
    wait_for 150 log_grew "$applog" "Disconnected from the service" "$lost" ||
        fail "$name: the window did not show Disconnected"
    import -window root "$out/disconnected-$name.png"
    wait $probe
    local longest
    longest=$(tail -1 "$root/ping-$name.out" | grep -v answering)
    [ -n "$longest" ] && [ "$longest" -le "$limit" ] ||
        fail "$name: the window took ${longest:-?} ms to answer a ping (limit $limit ms, $rest ms at rest)"
    echo "$name: longest ping answer $longest ms (limit $limit ms, $rest ms at rest)"
    case $name in
        stop) kill -CONT $service_pid ;;
        *) start_service ;;
    esac
    sleep 1
    "$xprobe" --click $first 30 31 || fail "$name: no Connect button to click"
    wait_for 100 log_grew "$applog" "Connected to the service" "$connected" ||
        fail "$name: Connect did not connect again"
}

if [ $connected_check -eq 1 ]; then
    lose_service stop 1
    lose_service term 2
    lose_service kill 3
    # The window polls the service it connected to again.
    polls=$(log_count "$servicelog" "QueryServerStats")
    wait_for 100 log_grew "$servicelog" "QueryServerStats" "$polls" ||
        fail "no poll after the reconnection"
    import -window root "$out/reconnected.png"
fi

# 6. A killed instance leaves its lock file, which blocks nothing: the next start runs.
kill -KILL $first
wait $first 2> /dev/null
[ -e "$lock" ] || fail "the killed instance left no lock file"
start_app "start after the kill"
wait_for 100 grep -q "Version" "$applog" || fail "the start after the kill was refused"

# Checks that the application ended as its Quit action ends it: exit code 0, the lock free,
# no reply queue, "Done" logged, geometry saved.
check_quit() {
    local how=$1 rc=$2
    [ $rc -eq 0 ] || fail "the application exited with $rc after $how"
    lock_free || fail "the lock is held after $how"
    [ ! -e "$queue" ] || fail "the reply queue stayed after $how"
    grep -q "Done" "$applog" || fail "no \"Done\" in the log after $how"
    grep -q "Geometry=REG_BINARY:" "$HV_REGISTRY_HKCU" || fail "the geometry was not saved at $how"
}

# 7. Closing the window quits (close-to-tray is off by default) and cleans up.
close_and_wait $first
check_quit "closing the window" $?

# 8. SIGTERM (a logout), SIGINT and SIGHUP quit as Quit does.
for signal in TERM INT HUP; do
    sed -i '/^Geometry=/d' "$HV_REGISTRY_HKCU"
    start_app "start before SIG$signal"
    kill -$signal $first
    wait $first
    check_quit "SIG$signal" $?
done

# 9. The service is stopped (SIGSTOP) with its queue full, so the next poll waits for room:
# a quit still ends within a second and cleans up.
if [ $connected_check -eq 1 ]; then
    sed -i '/^Geometry=/d' "$HV_REGISTRY_HKCU"
    start_app "start before the stuck quit"
    polls=$(log_count "$servicelog" "QueryServerStats")
    wait_for 100 log_grew "$servicelog" "QueryServerStats" "$polls" ||
        fail "the application does not poll the service"
    kill -STOP $service_pid
    "$requests" --fill > "$root/fill-stopped.out" 2>&1 || fail "the stopped service's queue is not full"
    # The application's next poll finds the queue full and waits for room in short pauses.
    wait_for 100 pauses_now $first || fail "no send of the application waits for room"
    started=$(date +%s%N)
    kill -TERM $first
    wait $first
    rc=$?
    took=$((($(date +%s%N) - started) / 1000000))
    kill -CONT $service_pid
    check_quit "a quit with a send waiting for the stopped service" $rc
    echo "quit with a stuck send: $took ms"
    [ $took -lt 1000 ] || fail "the quit with a send waiting for the stopped service took $took ms"
fi
keep_logs
echo "PASS"
