#!/usr/bin/env bash
# Installs Debian's packages that the build, the tests and the command need. With --main-job,
# only what tools/main-job.sh uses: the native build of the modules and the command.
set -euo pipefail
packages=(build-essential cmake ninja-build libpng-dev libcli11-dev frei0r-plugins-dev)
if [ "${1:-}" != --main-job ]; then
  packages+=(
    pkg-config clang libclang-rt-14-dev valgrind bc
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
    libxml2-utils ffmpeg python3-skimage
    melt gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad
    dpkg-dev lintian unzip
    strace
    slurmctld slurmd slurm-client munge
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
