#!/bin/bash
# An idle Tallyrook and the real service: the service is stopped, and later restarted at once.
# Each time the window says Disconnected within a few seconds (its log tells), and its Connect
# button connects to the service that runs then.
# usage: tallyrook_idle_service_test.sh <build folder> <artefact folder>
set -u
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
. "$(dirname "$0")/xvfb_common.sh"
[ -x "$service" ] || { echo "SKIP: no service binary in $build"; exit 77; }
cd "$root"
applog=$root/applogs/TallyrookLog.txt
servicelog=$root/logs/serviceLog.txt
start_xvfb
start_tray_host
start_service
connected_check=1
start_app "first start"
wait_for 100 grep -q "Connected to the service" "$applog" || fail "the window did not connect"

# lose_service <stop|restart>: the service goes (and comes back at once for a restart) while
# nothing runs; the window says so within five seconds.
lose_service() {
    local name=$1
    local lost connected started took
    lost=$(log_count "$applog" "Disconnected from the service")
    connected=$(log_count "$applog" "Connected to the service")
    # Two polls on: the second came from the timer, which a poll of an idle window slows to
    # its idle pace.
    local polls
    polls=$(log_count "$servicelog" "QueryServerStats")
    wait_for 200 log_grew "$servicelog" "QueryServerStats" $((polls + 1)) ||
        fail "$name: the window does not poll the service"
    kill -TERM $service_pid && wait $service_pid
    started=$(date +%s%N)
    [ "$name" = restart ] && start_service
    wait_for 100 log_grew "$applog" "Disconnected from the service" "$lost" ||
        fail "$name: the window did not show Disconnected"
    took=$((($(date +%s%N) - started) / 1000000))
    echo "$name: Disconnected after $took ms"
    [ $took -lt 5000 ] || fail "$name: Disconnected only after $took ms"
    import -window root "$out/disconnected-$name.png"
    [ "$name" = stop ] && start_service
    "$xprobe" --click $first 30 31 || fail "$name: no Connect button to click"
    wait_for 100 log_grew "$applog" "Connected to the service" "$connected" ||
        fail "$name: Connect did not connect again"
}

lose_service stop
lose_service restart
# The connection to the restarted service stays.
lost=$(log_count "$applog" "Disconnected from the service")
polls=$(log_count "$servicelog" "QueryServerStats")
wait_for 200 log_grew "$servicelog" "QueryServerStats" $((polls + 1)) ||
    fail "the window does not poll the restarted service"
log_grew "$applog" "Disconnected from the service" "$lost" &&
    fail "the connection to the restarted service was lost"
kill -0 $first || fail "the application ended"
close_and_wait $first
rc=$?
[ $rc -eq 0 ] || fail "the application exited with $rc"
keep_logs
echo "PASS"
