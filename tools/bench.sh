#!/usr/bin/env bash
# Measures the pixel stages and the whole render on one thread, then a frame in bands on 4
# threads and on every processor (the band pool and the frei0r module), each figure as a ratio
# to the copy limit measured in the same run: the faster of memcpy and a streaming-store copy
# between plain buffers of the frame's size, on one thread, or for the threaded figures split
# into the same bands on as many threads. OpenCV is the peer. Then the frames per second of
# `vesperine key --raw` beside ffmpeg copying the same raw frames, at 1080p and 4K, with
# hyperfine; and `vesperine key` on a 4K PNG beside ffmpeg. Run as root: bash tools/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
for package in libopencv-dev hyperfine; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$package"
  fi
done
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERINE_TESTS=OFF \
  -DVESPERINE_BENCH=ON > /dev/null
cmake --build build/bench --parallel "$(nproc)"

# The median of five runs for every figure, with the worst run beside it.
table() {
  python3 - "$@" <<'TABLE'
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
}

# Five runs, each on one core and each with its own copy limit; each run reports the median of
# its repetitions. The table gives, for every figure, the median of the five runs and beside it the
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
table "$runs"/[1-5].txt

# A frame in bands: five runs on every processor this script may use.
for run in 1 2 3 4 5; do
  build/bench/bin/threaded_bench --benchmark_min_time=0.3 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true "$@" > "$runs/threaded-$run.txt"
done
echo
grep '^selected stages' "$runs/threaded-1.txt"
table "$runs"/threaded-[1-5].txt
rm -rf "$runs"

# `vesperine key` on a 4K PNG as a process, read, key and write at both compressions, beside
# ffmpeg decoding and re-encoding the same PNG; with VESPERINE_BASELINE naming another build's
# vesperine, that one too. Five repetitions on one core.
echo
taskset -c "$cpu" build/bench/bin/png_bench --benchmark_min_time=0.01 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true | sed -n '/^| benchmark/,$p'

# The command from a raw file to /dev/null, High with the shadow, on one job and on a job a
# processor, beside ffmpeg copying the same raw frames: hyperfine runs each five times, one
# after the other in one run.
processors=$(nproc)
clips=$(mktemp -d)
trap 'rm -rf "$clips"' EXIT
for size in 1920x1080:240 3840x2160:60; do
  frame=${size%%:*}
  frames=${size##*:}
  clip=$clips/$frame.raw
  ffmpeg -v error -f lavfi -i "testsrc2=size=$frame:rate=30,colorkey=black:0.01,format=bgra" \
    -frames:v "$frames" -f rawvideo -pix_fmt bgra -y "$clip"
  key="build/bench/bin/vesperine key --raw $frame --color 000000 --similarity 20 --smoothing high --drop-shadow"
  hyperfine --style none --warmup 1 --runs 5 --export-json "$clips/$frame.json" \
    -n "ffmpeg copy" "ffmpeg -v error -f rawvideo -pix_fmt bgra -s $frame -i $clip -f rawvideo -y /dev/null" \
    -n "vesperine --jobs 1" "$key --jobs 1 $clip /dev/null" \
    -n "vesperine --jobs $processors" "$key --jobs $processors $clip /dev/null" > /dev/null
  python3 - "$clips/$frame.json" "$frame" "$frames" <<'FPS'
import json, sys
from statistics import median
results = json.load(open(sys.argv[1]))['results']
frames = int(sys.argv[3])
# The worst ratio sets the slowest run against ffmpeg's fastest.
copy, fastestCopy = (frames / median(results[0]['times']), frames / min(results[0]['times']))
print('\n| %s, %d frames | frames per second | worst of 5 | over ffmpeg copy | worst |'
      % (sys.argv[2], frames))
print('|---|---|---|---|---|')
for r in results:
    fps, worst = frames / median(r['times']), frames / max(r['times'])
    print('| %s | %.1f | %.1f | %.2f | %.2f |' % (r['command'], fps, worst, fps / copy,
                                               worst / fastestCopy))
FPS
done
