#!/usr/bin/env bash
# Builds the effect and the vesperine command, keys the sample frame and writes pictures to
# look at. Run as root on Debian 12: bash tools/main-job.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --main-job
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERINE_TESTS=OFF > /dev/null
cmake --build build/release --parallel "$(nproc)"

out=build/pictures
mkdir -p "$out"
vesperine=build/release/bin/vesperine
sample=samples/greenscreen.png
# The key colour is picked from the green screen at the left edge of the frame.
key=(--pick 4,160 --similarity 10)

"$vesperine" info
"$vesperine" sheet "$sample" "$out/sheet.png" "${key[@]}"
"$vesperine" key "$sample" "$out/keyed.png" "${key[@]}" --smoothing high \
  --preview "$out/preview.png" --stats

echo
echo "Pictures written:"
echo "  $(pwd)/$out/sheet.png    input and result for each smoothing, the shadow and the matte"
echo "  $(pwd)/$out/keyed.png    the keyed frame, RGBA with straight alpha"
echo "  $(pwd)/$out/preview.png  the keyed frame over a checkerboard"
