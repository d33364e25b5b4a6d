#!/usr/bin/env bash
# Installs what the build needs, then builds and tests the native module and the Windows DLL
# (under Wine). Run as root on Debian 12: bash tools/test-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/install-deps.sh

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVESPERINE_WERROR=ON "$@"
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

echo "== native build"
build_and_test build/native
echo "== Windows build, tests under Wine"
build_and_test build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
echo "== all tests passed"
