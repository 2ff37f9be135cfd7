# Shared pieces of the application tests under Xvfb, sourced by them after setting `build`
# (the build folder) and `out` (the artefact folder): tool paths, a scratch root with the
# registry files and the service configuration, the X server, the tray host and the service.
app=$build/manager/Tallyrook
xclose=$build/tests/tallyrook_xclose
xprobe=$build/tests/tallyrook_xprobe
requests=$build/tests/tallyrook_service_requests
service=$build/packagedownloadservice/Wayfarel
for tool in Xvfb trayer import; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
mkdir -p "$out"
root=$(mktemp -d "${TMPDIR:-/tmp}/tallyrook-xvfb.XXXXXX")
pids=()
connected_check=0

cleanup() {
    # A stopped process (the service in some steps) takes its signal only once continued.
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null && kill -CONT "$pid" 2> /dev/null; done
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

# Whether a thread of process $1 sleeps in a short pause right now (as a send waiting for room
# in a full queue does between its looks), read from the kernel's wait channel.
pauses_now() {
    local task
    for task in /proc/"$1"/task/*; do
        [ "$(cat "$task/wchan" 2>/dev/null)" = hrtimer_nanosleep ] && return 0
    done
    return 1
}

. "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"
. "$(dirname "${BASH_SOURCE[0]}")/x_display.sh"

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

# log_count <file> <text>; log_grew <file> <text> <count>: more lines with the text than that
log_count() { grep -c "$2" "$1" 2> /dev/null || true; }
log_grew() { [ "$(log_count "$1" "$2")" -gt "$3" ]; }

mkdir -p "$root"/{ipc,maps,config,logs,applogs,xdg,state,temp,jobs}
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
      <forcePresent>true</forcePresent>
      <username></username>
      <password></password>
      <SSL>false</SSL>
      <VerifyPeer>false</VerifyPeer>
      <CertificatePath></CertificatePath>
    </server>
  </servers>
  <directories>
    <tempfolder>$root/temp</tempfolder>
    <persistedjobsfolder>$root/jobs</persistedjobsfolder>
  </directories>
</configuration>
EOF2

# Starts an X server (as $xvfb_pid) and points DISPLAY at it.
# Starts Xvfb on a free display (as $xvfb_pid) and sets DISPLAY. Servers started at the same
# moment by other tests may race for a display number: the display counts only when this
# server still runs and answers there, and a start that lost is tried again.
try_xvfb() {
    launch_xvfb 800x480x24 "$root" || return 1
    wait_for 100 xvfb_serves "${DISPLAY#:}"
}
xvfb_serves() {
    kill -0 "$xvfb_pid" 2> /dev/null && xdpyinfo -display ":$1" > /dev/null 2>&1
}
start_xvfb() {
    local attempt
    for attempt in 1 2 3; do
        try_xvfb && return 0
        kill "$xvfb_pid" 2> /dev/null
        wait "$xvfb_pid" 2> /dev/null
    done
    fail "Xvfb did not start: $(tail -3 "$root/xvfb.out")"
}

# Starts the trayer tray host (as $tray_pid) on the display. Under a heavily loaded machine
# it may be slow to take the tray, or end at start: it gets 30 s and one more start.
try_tray_host() {
    trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
        --transparent false --tint 0x606060 --SetDockType true >> "$root/trayer.out" 2>&1 &
    tray_pid=$!
    pids+=($tray_pid)
    wait_for 300 "$xclose" --tray
}
start_tray_host() {
    if ! try_tray_host; then
        echo "tray host not up (running: $(kill -0 $tray_pid 2> /dev/null && echo yes || echo no))"
        kill $tray_pid 2> /dev/null
        try_tray_host || fail "the tray host did not start: $(cat "$root/trayer.out")"
    fi
}

# Starts the openbox window manager (as $wm_pid) on the display and waits until it has taken
# the screen; tests that need a window manager skip without it. An X server that lost its
# display to another one started at the same moment is started again, and so is openbox.
start_window_manager() {
    command -v openbox > /dev/null || { echo "SKIP: openbox missing"; exit 77; }
    local attempt
    for attempt in 1 2 3; do
        kill -0 "$xvfb_pid" 2> /dev/null || start_xvfb
        openbox --sm-disable >> "$root/openbox.out" 2>&1 &
        wm_pid=$!
        pids+=($wm_pid)
        await_window_manager "$wm_pid" "$xvfb_pid" && return 0
        kill "$wm_pid" "$xvfb_pid" 2> /dev/null
        wait "$xvfb_pid" 2> /dev/null
    done
    fail "the window manager did not start: $(cat "$root/openbox.out")"
}

start_service() {
    "$service" --configpath "$root/config" --logpath "$root/logs" --loglevel TRACE \
        >> "$root/service.out" 2>&1 &
    service_pid=$!
    pids+=($service_pid)
    wait_for 100 test -e "$root/ipc/HV_KessvarServerV1" || fail "the service did not start"
}

# Starts the application (as $first, with its reply queue $queue), waits for its window and,
# when $connected_check is 1 (the service runs), for its connection.
start_app() {
    env ASAN_OPTIONS="$app_asan" "$app" --logpath "$root/applogs" --loglevel TRACE &
    first=$!
    pids+=($first)
    wait_for 150 has_windows $first || fail "$1: the window did not appear"
    queue=
    if [ $connected_check -eq 1 ]; then
        wait_for 100 find_app_queue || fail "$1: the application did not connect"
    fi
}

# Sets $queue to the reply queue the application made: its name is chosen at random, and the
# file was made unnamed, so it is found by the inode of a file the application maps.
find_app_queue() {
    local mapped candidate
    mapped=$(awk '{print $5}' "/proc/$first/maps" 2> /dev/null | sort -u)
    for candidate in "$root"/ipc/HV_[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]; do
        [ -e "$candidate" ] || continue
        if grep -qx "$(stat -c %i "$candidate")" <<< "$mapped"; then
            queue=$candidate
            return 0
        fi
    done
    return 1
}
