#!/bin/bash
# Sets up and runs the system on a local default, everything under one folder
# (default ~/.harrowvane-local, or the first argument):
#   maps/    the map package folder          ipc/    the message-queue files
#   config/  the service's config.xml        logs/   the log files of both programs
#   registry-machine.ini, registry-user.ini  the registry files of both programs
# The service runs in the foreground; with a display, the tray application starts too and
# closing it (Quit in its tray menu) stops the service. Without a display, Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
root=$(mkdir -p "${1:-$HOME/.harrowvane-local}" && cd "${1:-$HOME/.harrowvane-local}" && pwd)
mkdir -p "$root"/{maps,ipc,config,logs,tmp,jobs,shares}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "$(nproc)" --target Wayfarel $( [ -n "${DISPLAY:-}" ] && echo Tallyrook )

export HV_REGISTRY_HKLM="$root/registry-machine.ini"
export HV_REGISTRY_HKCU="$root/registry-user.ini"
export HV_SHARE_ROOT="$root/shares"
if [ ! -f "$HV_REGISTRY_HKLM" ]; then
  cat > "$HV_REGISTRY_HKLM" <<INI
[SOFTWARE\\Brannoc Games\\Configuration\\4.1]
MapPackagePath=REG_SZ:$root/maps
IPCFolder=REG_SZ:$root/ipc
INI
fi
# The map package folder of an installation always holds the simulation's default map.
if [ ! -e "$root/maps/Default" ]; then
  cp -r packaging/default-map/Default "$root/maps/"
fi
if [ ! -f "$root/config/config.xml" ]; then
  sed -e "s|<tempfolder>.*</tempfolder>|<tempfolder>$root/tmp</tempfolder>|" \
      -e "s|<persistedjobsfolder>.*</persistedjobsfolder>|<persistedjobsfolder>$root/jobs/</persistedjobsfolder>|" \
      packaging/config.xml > "$root/config/config.xml"
fi

service=(build/packagedownloadservice/Wayfarel --configpath "$root/config" --logpath "$root/logs"
         --loglevel INFO)
echo "Local system under $root; service log: $root/logs/serviceLog.txt"
if [ -n "${DISPLAY:-}" ] && [ -x build/manager/Tallyrook ]; then
  "${service[@]}" & service_pid=$!
  trap 'kill -TERM $service_pid 2>/dev/null; wait $service_pid' EXIT
  # From the build folder, where its translations are ("./languages/").
  (cd build && ./manager/Tallyrook --logpath "$root/logs" --loglevel INFO)
else
  echo "Service running; stop it with Ctrl-C."
  exec "${service[@]}"
fi
