#!/usr/bin/env bash
# Frames per second of `vesperine key` over a 4K PNG sequence, on one processor and on all of
# them, beside ffmpeg decoding the same PNG sequence and encoding it again as PNG (the floor of
# any tool that reads and writes the same files). hyperfine runs each command five times; the
# table gives the median and the slowest run. Outputs go to a folder on the same file system as
# the inputs; the command syncs each frame before its rename, ffmpeg does not.
# Run as root: bash tools/bench-sequence.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
if ! dpkg-query -W -f='${Status}' hyperfine 2>/dev/null | grep -q 'install ok installed'; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends hyperfine
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERINE_TESTS=OFF \
  -DVESPERINE_BENCH=ON > /dev/null
cmake --build build/bench --parallel "$(nproc)" --target vesperine vesperine-cli

frames=${1:-24}
processors=$(nproc)
# One processor: the last this script may run on, which is there on any machine.
allowed=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //') || allowed=
last=${allowed##*[,-]}
cpu=${VESPERINE_BENCH_CPU:-${last:-$((processors - 1))}}
work=$(mktemp -d "${TMPDIR:-/tmp}/vesperine-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
ffmpeg -v error -f lavfi -i "testsrc2=size=3840x2160:rate=24,colorkey=black:0.01,format=rgba" \
  -frames:v "$frames" -start_number 1 "$work/in/plate.%04d.png"

vesperine="build/bench/bin/vesperine key $work/in/plate.%04d.png $work/out/k.%04d.png \
  --color 000000 --similarity 20 --smoothing high --drop-shadow"
# ffmpeg's PNG decoder and encoder thread by frames; -threads 1 keeps each to one thread.
ffmpeg_line() {
  echo "ffmpeg -v error -y $1 -start_number 1 -i $work/in/plate.%04d.png $1 -start_number 1 $work/out/f.%04d.png"
}
hyperfine --style none --warmup 1 --runs 5 --export-json "$work/runs.json" \
  -n "ffmpeg PNG to PNG, 1 processor" "taskset -c $cpu $(ffmpeg_line '-threads 1')" \
  -n "ffmpeg PNG to PNG, $processors processors" "$(ffmpeg_line '')" \
  -n "vesperine, 1 processor" "taskset -c $cpu $vesperine --jobs 1" \
  -n "vesperine --jobs $processors, $processors processors" "$vesperine --jobs $processors" \
  > /dev/null
python3 - "$work/runs.json" "$frames" <<'FPS'
import json, sys
from statistics import median
results = {r['command']: r['times'] for r in json.load(open(sys.argv[1]))['results']}
frames = int(sys.argv[2])
print('\n| 3840x2160 PNG sequence, %d frames | frames per second | slowest of 5 | over ffmpeg on as many processors |' % frames)
print('|---|---|---|---|')
names = list(results)
for i, name in enumerate(names):
    fps, worst = frames / median(results[name]), frames / max(results[name])
    peer = names[i - 2] if i >= 2 else name
    print('| %s | %.2f | %.2f | %s |' % (name, fps, worst,
          '%.2f' % (fps / (frames / median(results[peer]))) if i >= 2 else ''))
FPS
