#!/bin/bash
# Sets up and runs the system on a local default under one folder (default ~/.harrowvane-local):
# a registry file naming a local map package folder and IPC folder, the service's
# configuration, its logs. When a display is available the tray application starts too,
# against this local service. Stop with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
root=${1:-$HOME/.harrowvane-local}
mkdir -p "$root"/{maps,ipc,config,logs,shares}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"

export HV_REGISTRY_HKLM=${HV_REGISTRY_HKLM:-$root/registry-machine.ini}
export HV_REGISTRY_HKCU=${HV_REGISTRY_HKCU:-$root/registry-user.ini}
if [ ! -e "$HV_REGISTRY_HKLM" ]; then
    printf '[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\nMapPackagePath=REG_SZ:%s\nIPCFolder=REG_SZ:%s\n' \
        "$root/maps" "$root/ipc" > "$HV_REGISTRY_HKLM"
fi
if [ ! -e "$root/config/config.xml" ]; then
    cat > "$root/config/config.xml" << 'EOF2'
<?xml version="1.0" encoding="utf-8"?>
<configuration version="1">
  <!-- a list of available servers. the child elements to be used are protocol-dependent! -->
  <servers>
    <server>
      <name>Simulated</name>
      <description>simulated local server</description>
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
fi

pids=()
trap 'kill "${pids[@]}" 2> /dev/null || true; wait' EXIT
if [ -x build/packagedownloadservice/Wayfarel ]; then
    build/packagedownloadservice/Wayfarel --configpath "$root/config" --logpath "$root/logs" &
    pids+=($!)
else
    echo "The service is not built yet."
fi
if [ -n "${DISPLAY:-}" ]; then
    # From the build folder, where the translations are ("./languages/").
    (cd build && exec ./manager/Tallyrook --logpath "$root/logs") &
    pids+=($!)
fi
if [ ${#pids[@]} -gt 0 ]; then
    wait
fi
