#!/usr/bin/env bash
# Measures the pixel stages and the whole render against memcpy (and OpenCV), one thread, then
# the frames per second of `vesperine key --raw` at 1080p. Run as root: bash tools/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
if ! dpkg-query -W -f='${Status}' libopencv-dev 2>/dev/null | grep -q 'install ok installed'; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libopencv-dev
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERINE_TESTS=OFF \
  -DVESPERINE_BENCH=ON > /dev/null
cmake --build build/bench --parallel "$(nproc)"

# Five runs, each on one core and each with its own memcpy; each run reports the median of its
# repetitions. The table gives, for every figure, the median of the five runs and beside it the
# worst run. The machine is shared, so a figure counts only as far as it holds in the worst
# column.
# By default the last CPU this script may run on, which is there on any machine.
allowed=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //') || allowed=
last=${allowed##*[,-]}
cpu=${VESPERINE_BENCH_CPU:-${last:-$(($(nproc) - 1))}}
runs=$(mktemp -d)
for run in 1 2 3 4 5; do
  taskset -c "$cpu" build/bench/bin/stage_bench --benchmark_min_time=0.3 \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@" > "$runs/$run.txt"
done
grep '^selected stages' "$runs/1.txt"
python3 - "$runs"/[1-5].txt <<'TABLE'
import sys
from statistics import median
tables = []
for path in sys.argv[1:]:
    rows = {}
    for line in open(path):
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) >= 4 and cells[1].count('/') == 1:
            rows[(cells[0], cells[1])] = [float(c) for c in cells[2:] if c]
    tables.append(rows)
print('\n| benchmark | frame | ms | ratio | worst of 5 | minus fill | worst of 5 |')
print('|---|---|---|---|---|---|---|')
for key, values in tables[0].items():
    runs = [t[key] for t in tables if key in t]
    middle = [median(r[i] for r in runs) for i in range(len(values))]
    worst = [max(r[i] for r in runs) for i in range(len(values))]
    cells = ['%.3f' % middle[0], '%.2f' % middle[1], '%.2f' % worst[1]]
    if len(values) > 2:
        cells += ['%.2f' % middle[2], '%.2f' % worst[2]]
    print('| %s | %s | %s |' % (key[0], key[1], ' | '.join(cells)))
# How many times as long the peer takes as the key stage; here the worst is the smallest.
for frame in sorted({f for (name, f) in tables[0] if name == 'OpenCvInRange'}):
    factors = [t[('OpenCvInRange', frame)][0] / t[('KeyPixelsSimilar', frame)][0] for t in tables]
    print('\nOpenCV peer / KeyPixelsSimilar (%s): median %.2f, worst of 5 %.2f'
          % (frame, median(factors), min(factors)))
TABLE
rm -rf "$runs"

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
