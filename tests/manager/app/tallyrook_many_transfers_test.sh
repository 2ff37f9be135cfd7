#!/bin/bash
# Tallyrook and the real service with many transfers ending together: another client asks the
# service for 60 downloads at once from the dummy server, which queries each for the same time
# and counts each from 0 to 100 percent at the same pace, so their finished messages come
# within moments of each other among the last progress reports. The window, subscribed to all
# transfers, makes one row per download (its log tells at TRACE), and every row ends with the
# same result and stays ended; the window keeps polling and quits cleanly.
# usage: tallyrook_many_transfers_test.sh <build folder> <artefact folder>
set -u
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
# The artefacts of an earlier run go: keep_logs copies the service logs into a folder it makes.
rm -rf "$out"/*.png "$out"/applogs "$out"/service-logs
. "$(dirname "$0")/xvfb_common.sh"
[ -x "$service" ] || { echo "SKIP: no service binary in $build"; exit 77; }
cd "$root"
applog=$root/applogs/TallyrookLog.txt
servicelog=$root/logs/serviceLog.txt
count=60
uids=()
for ((n = 1; n <= count; n++)); do
    uids+=("$(printf '22222222-0000-4000-8000-%012d' $n)")
done

start_xvfb
start_tray_host
start_service
connected_check=1
start_app "start"
wait_for 100 grep -q "Connected to the service" "$applog" || fail "the window did not connect"

"$requests" --download "${uids[@]}" > "$root/requests.out" 2>&1 ||
    fail "the downloads were not requested: $(cat "$root/requests.out")"
# Each download takes its query's 3 s and 20 s of steps; a loaded machine gets ample time.
wait_for 600 log_grew "$applog" "Row added" $((count - 1)) ||
    fail "only $(log_count "$applog" "Row added") of $count rows appeared"
wait_for 1800 log_grew "$applog" "Row ended" $((count - 1)) ||
    fail "only $(log_count "$applog" "Row ended") of $count rows ended"
import -window root "$out/ended.png"

# rows_final: one row per download, each ended last with the first row's result, no other row.
rows_final() {
    local uid last result=
    [ "$(log_count "$applog" "Row added")" -eq $count ] ||
        { echo "$(log_count "$applog" "Row added") rows for $count downloads"; return 1; }
    for uid in "${uids[@]}"; do
        [ "$(log_count "$applog" "Row added $uid")" -eq 1 ] || { echo "$uid: not one row"; return 1; }
        last=$(grep "Row [a-z]* $uid" "$applog" | tail -1)
        [[ $last == *"Row ended $uid: "* ]] || { echo "$uid: not ended last: $last"; return 1; }
        result=${result:-${last#*"$uid: "}}
        [ "${last#*"$uid: "}" = "$result" ] || { echo "$uid: ended with ${last#*"$uid: "}"; return 1; }
    done
    echo "every row ended: $result"
}
rows_final > "$root/rows.out" || fail "$(cat "$root/rows.out")"
cat "$root/rows.out"
# The reports still queued behind the finished messages change no row: the rows are the same
# after two more polls of the window.
polls=$(log_count "$servicelog" "QueryServerStats")
wait_for 300 log_grew "$servicelog" "QueryServerStats" $((polls + 1)) ||
    fail "the window does not poll the service after the transfers"
rows_final > "$root/rows.out" || fail "after two polls: $(cat "$root/rows.out")"
ended=$(log_count "$applog" "Row ended")
[ "$ended" -eq $count ] || fail "$ended row ends for $count downloads"
grep -q "Disconnected from the service" "$applog" && fail "the connection to the service was lost"
import -window root "$out/final.png"
close_and_wait $first
rc=$?
[ $rc -eq 0 ] || fail "the application exited with $rc"
keep_logs
echo "PASS"
