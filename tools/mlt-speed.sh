#!/usr/bin/env bash
# Frames per second of melt at 4K with no filter, the frei0r module and the OpenFX plug-in, in
# turn, repeated: a still picture through the filter to raw RGBA frames thrown away, with the
# given frame threads (melt's real_time=-N) and MLT_SLICES_COUNT set to the processors given.
#
#   tools/mlt-speed.sh MLT_PREFIX BUILD_DIR PICTURE PROCESSORS FRAMES THREADS REPEATS
#
# MLT_PREFIX is an installed MLT 7.38 or later with its frei0r and openfx modules (bin/melt,
# lib/, share/mlt-7/); BUILD_DIR a build of this tree (its vesperine.ofx.bundle and frei0r-1/);
# PROCESSORS a taskset list such as 0-5.
set -euo pipefail
if [ $# -ne 7 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
prefix=$1 build=$2 picture=$3 processors=$4 frames=$5 threads=$6 repeats=$7
export LD_LIBRARY_PATH="$prefix/lib" MLT_REPOSITORY="$prefix/lib/mlt-7"
export MLT_DATA="$prefix/share/mlt-7" MLT_PROFILES_PATH="$prefix/share/mlt-7/profiles"
export OFX_PLUGIN_PATH="$build" FREI0R_PATH="$build/frei0r-1"
export MLT_SLICES_COUNT="$(taskset -c "$processors" nproc)"

# Frames per second of one melt run with the filter arguments given.
fps() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$processors" "$prefix/bin/melt" -silent -profile uhd_2160p_25 "$picture" \
    in=0 out=$((frames - 1)) "$@" -consumer avformat:/dev/null f=rawvideo vcodec=rawvideo \
    pix_fmt=rgba an=1 real_time=-"$threads" terminate_on_pause=1 2>/dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$frames / ($end - $start):.1f}')"
}

for _ in $(seq "$repeats"); do
  none=$(fps)
  frei0r=$(fps -filter frei0r.vesperine Color=#20B040 Smoothing=1 'Drop Shadow=1')
  openfx=$(fps -filter openfx.org.vesperine.keyer color=#20B040 smoothing=2 dropShadow=1)
  python3 -c "print(f'no filter $none  frei0r $frei0r  OpenFX $openfx  OpenFX/frei0r {$openfx / $frei0r:.2f}')"
done
