#!/bin/bash
# Installs every Debian package the build, the programs and the tests use.
set -euo pipefail
packages=(
  libboost1.74-dev libboost-program-options1.74-dev libboost-filesystem1.74-dev
  libboost-system1.74-dev libboost-serialization1.74-dev libboost-date-time1.74-dev
  libboost-stacktrace1.74-dev liblog4cxx-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libminizip-dev libzip-dev libtinyxml2-dev qtbase5-dev qttools5-dev qttools5-dev-tools
  qttranslations5-l10n libgtest-dev libgmock-dev cmake ninja-build g++ pkg-config
  xvfb xauth trayer openbox imagemagick x11-utils libx11-dev libxtst-dev fonts-dejavu-core nginx openssl
  curl python3-pyftpdlib python3-openssl unzip zip util-linux procps systemd
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
