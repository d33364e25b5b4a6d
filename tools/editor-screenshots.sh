#!/usr/bin/env bash
# Makes docs/kdenlive.png and docs/shotcut.png: Debian's Kdenlive and Shotcut, under Xvfb, with
# the package installed, showing the keyer's panel and the keyed sample in the monitor; and
# docs/kdenlive-search.png, docs/kdenlive-search-vesperine.png and docs/kdenlive-search-chroma.png,
# Kdenlive's effect search finding the keyer by its name ("color key"), by its id ("vesperine"),
# and its presets by theirs ("chroma").
#
# The package is not installed on the machine: each editor runs in a mount namespace of its
# own in which the unpacked package lies over /usr, so the editors see it where dpkg would put
# it while every other program on the machine keeps the system's /usr. Each editor starts
# with an empty home, so no saved layout of an earlier run shows.
#
# Needs root (for the namespace), kdenlive, shotcut, xvfb, xdotool and imagemagick; not run by
# the tests (the editors are large). Usage: bash tools/editor-screenshots.sh PACKAGE.deb
set -euo pipefail
cd "$(dirname "$0")/.."
package=$(realpath "$1")
repo=$PWD
work=$(mktemp -d /tmp/vesperine-screenshots-XXXXXX)
trap 'rm -rf "$work"' EXIT

dpkg-deb -x "$package" "$work/package"
cp samples/greenscreen.png "$work/"

# The committed projects, whole clips again and with the sample beside them. Shotcut's gets a
# plain colour on a track below the keyed clip, so that its monitor shows what the key
# removed (Kdenlive's shows the black background track there).
sed -e 's/00:00:00.080/00:00:03.960/g; s/00:00:00.120/00:00:04.000/g' \
    -e 's|<property name="shotcut:name">V1</property>|<property name="shotcut:name">V2</property>|' \
    -e 's|../../samples/greenscreen.png|greenscreen.png|' \
    tests/fixtures/shotcut-keyer.mlt > "$work/shotcut-single.mlt"
python3 - "$work/shotcut-single.mlt" "$work/shotcut.mlt" <<'EOF'
import sys
text = open(sys.argv[1]).read()
colour = '''  <producer id="colour" in="00:00:00.000" out="00:00:03.960">
    <property name="length">00:00:04.000</property>
    <property name="eof">pause</property>
    <property name="resource">#ff2a3f66</property>
    <property name="aspect_ratio">1</property>
    <property name="mlt_service">color</property>
    <property name="mlt_image_format">rgba</property>
  </producer>
  <playlist id="lower">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="colour" in="00:00:00.000" out="00:00:03.960"/>
  </playlist>
'''
blend = '''    <transition id="upper_blend">
      <property name="a_track">1</property>
      <property name="b_track">2</property>
      <property name="version">0.1</property>
      <property name="mlt_service">frei0r.cairoblend</property>
      <property name="threads">0</property>
      <property name="disable">0</property>
    </transition>
  </tractor>'''
text = text.replace('  <producer id="producer0"', colour + '  <producer id="producer0"', 1)
text = text.replace('    <track producer="playlist0"/>',
                    '    <track producer="lower"/>\n    <track producer="playlist0"/>', 1)
text = text.replace('  </tractor>', blend, 1)
open(sys.argv[2], 'w').write(text)
EOF

sed -e 's|../../samples/greenscreen.png|greenscreen.png|' tests/fixtures/kdenlive-keyer.kdenlive \
  > "$work/keyer.kdenlive"

# Runs an editor on a project in the namespace, on the Xvfb display given, with a home of its
# own, in a process group of its own (Kdenlive's D-Bus session starts more processes); prints
# the group's id.
start_editor() {
  local display=$1 home=$2; shift 2
  mkdir -p -m 700 "$home"
  setsid unshare -m bash -c 'mount -t overlay overlay -o lowerdir="$0/package/usr:/usr" /usr &&
    cd "$0" && exec env HOME="$1" DISPLAY="$2" XDG_RUNTIME_DIR="$1" "${@:3}"' \
    "$work" "$home" "$display" "$@" > "$home.log" 2>&1 &
  echo $!
}

shoot() {
  local display=$1 editor=$2 out=$3; shift 3
  Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp > "$work/xvfb$display.log" 2>&1 &
  local xvfb=$!
  sleep 2
  local pid
  pid=$(start_editor "$display" "$work/home-$(basename "$out" .png)" "$@")
  local status=0
  DISPLAY=$display "shoot_$editor" || status=$?
  # Captured from the root window: the editors' monitors are OpenGL windows of their own, which
  # a capture of the main window alone shows black.
  local WIDTH HEIGHT X Y SCREEN WINDOW
  if [ "$status" -eq 0 ]; then
    eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
    DISPLAY=$display import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out" ||
      status=$?
  fi
  kill -9 -- "-$pid" 2> /dev/null || true
  kill "$xvfb" 2> /dev/null || true
  wait "$xvfb" 2> /dev/null || true
  return "$status"
}

# Each sets `window` to the editor's main window, which shoot captures.
# Shotcut: select the keyed clip on V2 and show its filters, the keyer's panel open.
shoot_shotcut() {
  window=$(xdotool search --sync --onlyvisible --name 'shotcut\.mlt' | head -1)
  sleep 8
  xdotool windowsize "$window" 1600 900
  xdotool windowmove "$window" 0 0
  sleep 4
  xdotool mousemove 190 758 click 1   # the clip on V2
  sleep 1
  xdotool mousemove 103 609 click 1   # the Filters tab
  sleep 2
  xdotool mousemove 150 165 click 1   # the keyer in the clip's list
  sleep 4
}

# Kdenlive: select the keyed clip on V1, which brings up its effect stack. Kdenlive lays out
# its window again while it loads, so it keeps the size it chose.
shoot_kdenlive() {
  window=$(xdotool search --sync --onlyvisible --name '^keyer / ' | head -1)
  sleep 20
  xdotool mousemove 200 550 click 1    # the clip on V1
  sleep 4
}

# Kdenlive's Effects panel searching for the words in $search, the keyed clip selected.
shoot_kdenlive_search() {
  shoot_kdenlive
  xdotool mousemove 137 392 click 1    # the Effects tab
  sleep 2
  xdotool mousemove 140 77 click 1     # its search field
  xdotool type --delay 80 "$search"
  sleep 2
}

shoot :72 kdenlive "$repo/docs/kdenlive.png" dbus-run-session kdenlive keyer.kdenlive
echo "wrote docs/kdenlive.png"
search="color key"
shoot :72 kdenlive_search "$repo/docs/kdenlive-search.png" dbus-run-session kdenlive keyer.kdenlive
echo "wrote docs/kdenlive-search.png"
search=vesperine
shoot :72 kdenlive_search "$repo/docs/kdenlive-search-vesperine.png" \
  dbus-run-session kdenlive keyer.kdenlive
echo "wrote docs/kdenlive-search-vesperine.png"
search=chroma
shoot :72 kdenlive_search "$repo/docs/kdenlive-search-chroma.png" \
  dbus-run-session kdenlive keyer.kdenlive
echo "wrote docs/kdenlive-search-chroma.png"
shoot :71 shotcut "$repo/docs/shotcut.png" shotcut --noupgrade shotcut.mlt
echo "wrote docs/shotcut.png"
