#!/bin/bash
# Runs Tallyrook under Xvfb: without a tray host it is refused; with the trayer tray host it
# starts, connects to the service (when the service binary is built) and is photographed; a
# second instance is refused; a command-line error exits 3; closing the window quits cleanly.
# usage: tallyrook_xvfb_test.sh <build folder> <artefact folder>
set -u
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
rm -f "$out"/*.png
app=$build/manager/Tallyrook
xclose=$build/tests/tallyrook_xclose
service=$build/packagedownloadservice/Wayfarel
for tool in Xvfb trayer import; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
mkdir -p "$out"
root=$(mktemp -d "${TMPDIR:-/tmp}/tallyrook-xvfb.XXXXXX")
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
    wait 2> /dev/null
    rm -rf "$root"
}
trap cleanup EXIT

keep_logs() {
    cp -r "$root/applogs" "$out/" 2> /dev/null
    cp -r "$root/logs" "$out/service-logs" 2> /dev/null
    cp "$root"/*.out "$out/" 2> /dev/null
}

fail() {
    echo "FAIL: $*"
    import -window root "$out/failure.png" 2> /dev/null
    keep_logs
    exit 1
}

wait_for() {
    local tries=$1
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Closes the process's windows until it ends (a window that has just appeared may not take a close
# yet), then reaps it and returns its exit code; a process still there after about 30 s is killed.
close_and_wait() {
    local pid=$1
    for ((try = 0; try < 100 && ${#pid} > 0; try++)); do
        "$xclose" "$pid" > /dev/null 2>&1
        sleep 0.3
        kill -0 "$pid" 2> /dev/null || break
    done
    kill -0 "$pid" 2> /dev/null && kill -KILL "$pid"
    wait "$pid"
}

has_windows() { "$xclose" --count "$1" > /dev/null 2>&1; }

mkdir -p "$root"/{ipc,maps,config,logs,applogs,xdg,state}
chmod 700 "$root/xdg"
export XDG_RUNTIME_DIR=$root/xdg XDG_CONFIG_HOME=$root XDG_STATE_HOME=$root/state
export HV_REGISTRY_HKLM=$root/registry-machine.ini HV_REGISTRY_HKCU=$root/registry-user.ini
# For the application only: Qt and the X libraries keep caches until exit, and the keyboard
# library reads strings with strndup past their end by design.
app_asan="${ASAN_OPTIONS:-}:detect_leaks=0:strict_string_checks=0"
cat > "$HV_REGISTRY_HKLM" << EOF2
[SOFTWARE\\Brannoc Games\\Configuration\\4.1]
IPCFolder=REG_SZ:$root/ipc
MapPackagePath=REG_SZ:$root/maps
EOF2
cat > "$root/config/config.xml" << EOF2
<?xml version="1.0" encoding="utf-8"?>
<configuration version="1">
  <servers>
    <server>
      <name>Simulated</name>
      <description>local test server</description>
      <url>dummy://local</url>
      <username></username>
      <password></password>
      <SSL>false</SSL>
      <VerifyPeer>false</VerifyPeer>
      <CertificatePath></CertificatePath>
    </server>
  </servers>
</configuration>
EOF2

exec 3> "$root/displayfd"
Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp > "$root/xvfb.out" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 100 test -s "$root/displayfd" || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$root/displayfd")
cd "$root"

# 1. No tray host: the message, then exit 1 and no lock file left.
env ASAN_OPTIONS="$app_asan" "$app" --logpath "$root/applogs" &
first=$!
wait_for 150 has_windows $first || fail "no message box without a tray host"
sleep 0.5
import -window root "$out/no-tray-host.png"
close_and_wait $first
rc=$?
[ $rc -eq 1 ] || fail "without a tray host the exit code is $rc, expected 1"
[ ! -e "$root/ipc/TallyrookMutex" ] || fail "the lock file stayed after the refusal"

# 2. With trayer (and the service when it is built): start, connect, screenshot.
trayer --edge top --align right --widthtype pixel --width 120 --height 32 --transparent false \
    --tint 0x606060 --SetDockType true > "$root/trayer.out" 2>&1 &
pids+=($!)
wait_for 100 "$xclose" --tray || fail "the tray host did not start"
connected_check=0
if [ -x "$service" ]; then
    "$service" --configpath "$root/config" --logpath "$root/logs" --loglevel TRACE \
        > "$root/service.out" 2>&1 &
    pids+=($!)
    wait_for 100 test -e "$root/ipc/HV_KessvarServerV1" || fail "the service did not start"
    connected_check=1
else
    echo "note: no service binary in $build; the connection is not checked"
fi
env ASAN_OPTIONS="$app_asan" "$app" --logpath "$root/applogs" --loglevel TRACE &
first=$!
pids+=($first)
wait_for 150 has_windows $first || fail "the window did not appear"
queue=$root/ipc/$(printf 'HV_%08d' $first)
if [ $connected_check -eq 1 ]; then
    wait_for 100 test -e "$queue" || fail "the application did not connect"
fi
sleep 2 # the version's tray message
import -window root "$out/window.png"
[ -e "$root/ipc/TallyrookMutex" ] || fail "no lock file while running"
if [ $connected_check -eq 1 ]; then
    [ -e "$queue" ] || fail "the connection was lost"
fi

# 3. A second instance is refused with exit 1; the first keeps running.
env ASAN_OPTIONS="$app_asan" "$app" &
second=$!
wait_for 150 has_windows $second || fail "the second instance showed no message"
import -window root "$out/second-instance.png"
close_and_wait $second
rc=$?
[ $rc -eq 1 ] || fail "the second instance exited with $rc, expected 1"
kill -0 $first 2> /dev/null || fail "the first instance ended"

# 3b. With --ignorelock it runs, and its quit removes the lock file of the first instance.
env ASAN_OPTIONS="$app_asan" "$app" --ignorelock --logpath "$root/applogs-second" &
second=$!
wait_for 150 has_windows $second || fail "the --ignorelock instance showed no window"
close_and_wait $second
rc=$?
[ $rc -eq 0 ] || fail "the --ignorelock instance exited with $rc, expected 0"
[ ! -e "$root/ipc/TallyrookMutex" ] || fail "the --ignorelock instance left the lock file"
kill -0 $first 2> /dev/null || fail "the first instance ended"

# 4. A command-line error exits 3.
env ASAN_OPTIONS="$app_asan" "$app" --no-such-option > "$root/badoption.out" 2>&1
rc=$?
[ $rc -eq 3 ] || fail "a command-line error exited with $rc, expected 3"

# 5. Closing the window quits (close-to-tray is off by default) and cleans up.
close_and_wait $first
rc=$?
[ $rc -eq 0 ] || fail "the application exited with $rc after closing its window"
[ ! -e "$root/ipc/TallyrookMutex" ] || fail "the lock file is there after quitting"
[ ! -e "$queue" ] || fail "the reply queue stayed after quitting"
grep -q "Done" "$root/applogs/TallyrookLog.txt" || fail "no \"Done\" in the log"
grep -q "Geometry=REG_BINARY:" "$HV_REGISTRY_HKCU" || fail "the geometry was not saved"
keep_logs
echo "PASS"
