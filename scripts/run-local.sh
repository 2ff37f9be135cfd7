#!/bin/bash
# Sets up and runs the system on a local default under one folder (default ~/.harrowvane-local):
# a registry file naming a local map package folder and IPC folder, the service's
# configuration, its logs. Stop with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
root=${1:-$HOME/.harrowvane-local}
mkdir -p "$root"/{maps,ipc,config,logs,shares}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
echo "Built into build/. The service and the tray application are not runnable yet."
