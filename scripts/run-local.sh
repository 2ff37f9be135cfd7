#!/bin/bash
# Sets up and runs the system on a local default, everything under one folder
# (default ~/.harrowvane-local, or the folder argument):
#   maps/    the map package folder          ipc/    the message-queue files
#   config/  the service's config.xml        logs/   the log files of both programs
#   shares/  the Windows share root: \\localhost\packages\ is shares/localhost/packages/
#   registry-machine.ini, registry-user.ini  the registry files of both programs
#   sample-packages.txt  role, UUID and name of each sample package
# Two servers are configured: the simulated dummy://localhost and the share
# \\localhost\packages\, which holds a sample base package "Sample" with its delta
# "Sample winter", written and packed by SamplePackages as uploads pack packages. The map
# package folder holds "Sample copy", the sample base under a new UUID, to upload.
# The service runs in the foreground; with a display, the tray application starts too and
# closing it (Quit in its tray menu) stops the service. Without a display, Ctrl-C stops it.
#
# Usage: run-local.sh [--setup-only] [folder]
#   --setup-only  set the folder up and print the sample packages, but start nothing
# With HV_BUILD_DIR naming a build folder that holds the programs already, nothing is
# installed or built. HV_LOGLEVEL sets the service's log level (default INFO; TRACE logs
# every step of every transfer).
set -euo pipefail
cd "$(dirname "$0")/.."
setup_only=false
if [ "${1:-}" = --setup-only ]; then
  setup_only=true
  shift
fi
build=${HV_BUILD_DIR:-build}
if [ -z "${HV_BUILD_DIR:-}" ]; then
  ./scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  targets=(Wayfarel SamplePackages)
  if [ -n "${DISPLAY:-}" ] && ! $setup_only; then
    targets+=(Tallyrook)
  fi
  cmake --build build --parallel "$(nproc)" --target "${targets[@]}"
fi
root=$(mkdir -p "${1:-$HOME/.harrowvane-local}" && cd "${1:-$HOME/.harrowvane-local}" && pwd)
mkdir -p "$root"/{maps,ipc,config,logs,tmp,jobs,shares/localhost/packages}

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
# shellcheck disable=SC1003  # the backslashes are the share address itself
share_url='\\localhost\packages\'
if ! grep -qF "<url>$share_url</url>" "$root/config/config.xml"; then
  server="    <server>
      <name>Local share</name>
      <description>The sample packages, on the share root of this folder</description>
      <url>$share_url</url>
      <username></username>
      <password></password>
      <SSL>false</SSL>
      <VerifyPeer>false</VerifyPeer>
      <CertificatePath></CertificatePath>
    </server>"
  SERVER=$server awk '/<\/servers>/ { print ENVIRON["SERVER"] } { print }' \
    "$root/config/config.xml" > "$root/config/config.xml.new"
  mv "$root/config/config.xml.new" "$root/config/config.xml"
fi
# The sample packages are made once per folder.
if [ ! -f "$root/sample-packages.txt" ]; then
  "$build/tools/samplepackages/SamplePackages" "$root/shares/localhost/packages" "$root/maps" \
    > "$root/sample-packages.txt.new"
  mv "$root/sample-packages.txt.new" "$root/sample-packages.txt"
fi
sample() { awk -v role="$1" '$1 == role { print $2 }' "$root/sample-packages.txt"; }

cat <<TEXT
Local system under $root
  service log: $root/logs/serviceLog.txt
Servers: dummy://localhost (simulated) and the share $share_url
  ($root/shares/localhost/packages/), which holds
  $(sample base)  Sample         a base package
  $(sample delta)  Sample winter  a delta of Sample
To try it in Tallyrook:
  1. Query $(sample delta).
  2. Download it: the base comes first; both are installed under maps/Sample/.
  3. Upload maps/Sample copy/ (its metadata.mrf), protocol SMB, URL $share_url:
     the share then holds it under its own UUID $(sample copy).
TEXT
if $setup_only; then
  exit 0
fi

service=("$build/packagedownloadservice/Wayfarel" --configpath "$root/config" --logpath "$root/logs"
         --loglevel "${HV_LOGLEVEL:-INFO}")
if [ -n "${DISPLAY:-}" ] && [ -x "$build/manager/Tallyrook" ]; then
  "${service[@]}" & service_pid=$!
  trap 'kill -TERM $service_pid 2>/dev/null; wait $service_pid' EXIT
  # From the build folder, where its translations are ("./languages/").
  (cd "$build" && ./manager/Tallyrook --logpath "$root/logs" --loglevel INFO)
else
  echo "Service running; stop it with Ctrl-C."
  exec "${service[@]}"
fi
