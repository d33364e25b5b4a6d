#!/usr/bin/env bash
# Installs what the build needs, then builds and tests: the native module and the Windows DLL
# (under Wine), the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# parallel raw-mode tests under ThreadSanitizer, each fuzzer for a bounded time, and a
# `vesperine key` run under valgrind. Any finding fails the run.
# Run as root on Debian 12: bash tools/test-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${VESPERINE_FUZZ_SECONDS:-60}

bash tools/install-deps.sh

leg() { echo; echo "== $* ($(date +%T))"; }

# Every leg's count of tests, for the closing line.
passed=0
count() { passed=$((passed + $1)); }
run_ctest() {
  local log
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log"
  count "$(grep -o 'tests failed out of [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)"
  rm -f "$log"
}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVESPERINE_WERROR=ON "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" --parallel "$jobs"
}

mkdir -p build

# The native and the Windows trees make their packages in build/packages/ and test them.
leg "native build and tests"
configure_and_build build/native -DVESPERINE_PACKAGE_DIR="$PWD/build/packages"
run_ctest --test-dir build/native --output-on-failure --parallel "$jobs"

# The same tests again as a chroot or container without /dev/pts sees them: those that need a
# terminal skip, every other one passes. Counted once, in the leg above.
leg "native tests without a pseudo-terminal"
if bash tools/without-terminal.sh true 2> /dev/null; then
  bash tools/without-terminal.sh ctest --test-dir build/native --output-on-failure --parallel "$jobs"
else
  echo "skipped: needs root and unshare(1) to give the tests a /dev without pseudo-terminals"
fi

leg "Windows build, tests under Wine against vesperine.dll"
configure_and_build build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVESPERINE_PACKAGE_DIR="$PWD/build/packages"
run_ctest --test-dir build/windows --output-on-failure --parallel "$jobs"

leg "AddressSanitizer and UndefinedBehaviorSanitizer: every test"
configure_and_build build/asan -DVESPERINE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest --test-dir build/asan --output-on-failure --parallel "$jobs"

leg "ThreadSanitizer: the parallel raw-mode tests"
cmake -S . -B build/tsan -G Ninja -DVESPERINE_WERROR=ON -DVESPERINE_SANITIZE=thread \
  > build/tsan.configure.log 2>&1 || { cat build/tsan.configure.log; exit 1; }
cmake --build build/tsan --parallel "$jobs" --target vesperine vesperine-cli command_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/command_tests --gtest_filter='*Raw*:*Ffmpeg*:BandedFrames.*'
count "$(build/tsan/bin/command_tests --gtest_list_tests --gtest_filter='*Raw*:*Ffmpeg*:BandedFrames.*' | grep -c '^  ')"

leg "ThreadSanitizer: sequences keyed with --jobs, and a run killed and resumed"
cmake --build build/tsan --parallel "$jobs" --target sequence_tests no_unnamed_files
tsan_sequences='*Jobs*:*ResumeAfterAStop*:*RawRanges*'
# A run stopped by a signal ends from the handler with its jobs' threads unjoined, by design.
TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0 build/tsan/bin/sequence_tests \
  --gtest_filter="$tsan_sequences"
count "$(build/tsan/bin/sequence_tests --gtest_list_tests --gtest_filter="$tsan_sequences" | grep -c '^  ')"

leg "ThreadSanitizer: bands of one frame rendering at once, against the oracle"
cmake --build build/tsan --parallel "$jobs" --target stage_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/stage_tests --gtest_filter='OnePassRender.BandsRenderingAtOnce*'
count 1

leg "ThreadSanitizer: frei0r instances rendering at once"
cmake --build build/tsan --parallel "$jobs" --target frei0r_tests
# ThreadSanitizer cannot start threads in a forked child; the other legs run that test.
tsan_frei0r='-*ChildForked*'
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/frei0r_tests --gtest_filter="$tsan_frei0r"
count "$(build/tsan/bin/frei0r_tests --gtest_list_tests --gtest_filter="$tsan_frei0r" | grep -c '^  ')"

leg "ThreadSanitizer: the OpenFX plug-in rendering on the host's threads"
cmake --build build/tsan --parallel "$jobs" --target vesperine_ofx ofx_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/ofx_tests --gtest_filter='*Thread*:*Tiling*'
count "$(build/tsan/bin/ofx_tests --gtest_list_tests --gtest_filter='*Thread*:*Tiling*' | grep -c '^  ')"

leg "ThreadSanitizer: matte keys of the command in bands through the render library"
cmake --build build/tsan --parallel "$jobs" --target vesperine-cli vesperine_frei0r matte_command_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/matte_command_tests --gtest_filter='Settings/MatteRender.*'
count "$(build/tsan/bin/matte_command_tests --gtest_list_tests --gtest_filter='Settings/MatteRender.*' | grep -c '^  ')"

leg "ThreadSanitizer: a frame's bands on the pool's threads"
cmake --build build/tsan --parallel "$jobs" --target band_pool_tests
# The frame that streams takes minutes under ThreadSanitizer; the native legs render it.
tsan_bands='-*FrameThatStreams*'
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/band_pool_tests --gtest_filter="$tsan_bands"
count "$(build/tsan/bin/band_pool_tests --gtest_list_tests --gtest_filter="$tsan_bands" | grep -c '^  ')"

leg "fuzzers, ${fuzz_seconds} s each from their corpus"
CC=clang CXX=clang++ configure_and_build build/fuzz -DVESPERINE_FUZZ=ON -DVESPERINE_TESTS=OFF
fuzzers=(render lifecycle input ofx)
pids=()
for name in "${fuzzers[@]}"; do
  work=build/fuzz/corpus-$name
  rm -rf "$work" && mkdir -p "$work"
  # New inputs go to the work folder; the seed corpus in the repository stays as it is.
  build/fuzz/bin/${name}_fuzzer -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/$name-" "$work" "fuzz/corpus/$name" > "build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for name in "${fuzzers[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "build/fuzz/$name.log" | grep -o '[0-9]*$' || echo 0)
  echo "$name fuzzer: $runs executions, corpus $(ls "build/fuzz/corpus-$name" "fuzz/corpus/$name" | grep -vc ':$\|^$') inputs"
done
if [ "$failed" -ne 0 ]; then
  for name in "${fuzzers[@]}"; do grep -B5 -A30 -E 'ERROR|runtime error|deadly' "build/fuzz/$name.log" || true; done
  echo "a fuzzer found a fault"; exit 1
fi
count "${#fuzzers[@]}"

leg "valgrind memcheck: vesperine key"
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/native/bin/vesperine key samples/greenscreen.png build/valgrind-keyed.png \
  --pick 4,160 --similarity 10 --smoothing high --drop-shadow --preview build/valgrind-preview.png
# With no option: the colour picked from the picture, the matte keyed by the render library.
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/native/bin/vesperine key samples/greenscreen.png build/valgrind-matte.png --feather 2
count 2

leg "all tests passed"
ls -l build/packages
echo "total: $passed passed, 0 failed"
