#!/usr/bin/env bash
# Measures the pixel stages and the whole render against memcpy (and OpenCV), one thread, then
# the frames per second of `vesperine key --raw` at 1080p. Run as root: bash tools/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
dpkg-query -W -f='${Status}' libopencv-dev 2>/dev/null | grep -q 'install ok installed' ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libopencv-dev
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERINE_TESTS=OFF \
  -DVESPERINE_BENCH=ON > /dev/null
cmake --build build/bench --parallel "$(nproc)"

build/bench/bin/stage_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@" | grep -v -E '_(mean|stddev|cv)'

frames=60
clip=$(mktemp -d)/clip.raw
trap 'rm -rf "$(dirname "$clip")"' EXIT
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30,colorkey=black:0.01,format=bgra" \
  -frames:v "$frames" -f rawvideo -pix_fmt bgra -y "$clip"
echo
echo "| vesperine key --raw 1920x1080, Smoothing High with drop shadow | frames per second |"
echo "|---|---|"
for jobs in 1 4; do
  start=$(date +%s.%N)
  build/bench/bin/vesperine key --raw 1920x1080 --color 000000 --similarity 20 \
    --smoothing high --drop-shadow --jobs "$jobs" "$clip" - > /dev/null
  end=$(date +%s.%N)
  echo "| --jobs $jobs | $(echo "$frames / ($end - $start)" | bc -l | xargs printf '%.1f') |"
done
