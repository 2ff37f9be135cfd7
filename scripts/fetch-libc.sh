#!/bin/bash
# Unpacks the newest Debian C library package that the package sources offer into <folder>,
# without installing it: the wake-up tests run the service on it (HV_TEST_LIBC_DIR), so that
# the layout of its conditions is tested beside the installed library's. Fails loudly when the
# package cannot be fetched.
# usage: fetch-libc.sh <folder>
set -euo pipefail
folder=$1
mkdir -p "$folder"
cd "$folder"
SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO apt-get update -qq || { echo "fetch-libc.sh: apt-get update failed" >&2; exit 1; }
rm -f libc6_*.deb
# apt's own user may not write here; the download then runs as the caller, which is fine.
apt-get download libc6 2> >(grep -v 'Download is performed unsandboxed' >&2) ||
  { echo "fetch-libc.sh: apt-get download libc6 failed" >&2; exit 1; }
dpkg-deb -x libc6_*.deb .
[ -x lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 ] ||
  { echo "fetch-libc.sh: no loader in the unpacked package" >&2; exit 1; }
echo "C library $(dpkg-deb -f libc6_*.deb Version) unpacked in $folder"
