#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the README's screenshots of the desktop program: starts it in an X server of its
# own (Xvfb, with xcompmgr when installed, so the window's shadow shows), walks through its
# pages with xdotool and saves each page as a PNG.
#
#   tools/make-screenshots.sh [BUILD_DIR] [OUT_DIR]      (defaults: build, docs/screenshots)
#
# Needs: xvfb, xdotool, imagemagick (tools/setup-deps.sh installs them), a built
# BUILD_DIR/app/pellucan. Run as root, it also attaches the FAT disk image of the test
# fixtures (BUILD_DIR/fixtures/fat_images/disk_fat32.img) read-only to a loop device, so
# that the volume and drive lists have an entry and the recovery and partition pages show
# a real scan and search; the loop device is detached at the end. Without root those two
# pages are left out. A page that cannot be reached is reported and skipped; the others
# are still taken.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/docs/screenshots}"
program="$build/app/pellucan"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (tools/setup-deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"

work="$(mktemp -d)"
pids=()
loop=""
loop2=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Detached once the program has let go of it.
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  [ -n "$loop2" ] && losetup -d "$loop2" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# An X server on a free display (Xvfb writes the number it took to the descriptor).
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1000x760x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
if command -v xcompmgr >/dev/null; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
fi

fixture="$build/fixtures/fat_images/disk_fat32.img"
if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null && [ -f "$fixture" ]; then
  cp "$fixture" "$work/disk.img"
  loop="$(losetup --find --show --read-only "$work/disk.img")" || loop=""
  # A second disk whose partition table was wiped, for the partition page's search.
  wiped="$build/fixtures/partition_images/wiped.img"
  if [ -n "$loop" ] && [ -f "$wiped" ]; then
    cp "$wiped" "$work/wiped.img"
    loop2="$(losetup --find --show --read-only "$work/wiped.img")" || loop2=""
  fi
fi

mkdir -p "$work/run" "$work/xdg"
chmod 700 "$work/xdg"
cp "$root/resources/language.ini" "$work/run/"
(cd "$work/run" && XDG_RUNTIME_DIR="$work/xdg" PELLUCAN_NO_ELEVATE=1 QT_QPA_PLATFORM=xcb \
  exec "$program" >/dev/null 2>&1) &
pids+=($!)

window=""
for _ in $(seq 200); do
  window="$(xdotool search --onlyvisible --name '^Quenfield$' 2>/dev/null | head -n1)" && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the program's window did not appear" >&2; exit 1; }
xdotool windowmove "$window" 20 20
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$window")"   # X, Y, WIDTH, HEIGHT

click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep "${3:-1}"; }
# The window with a margin for its shadow; the pointer parked outside it.
shot() {
  xdotool mousemove $((X + WIDTH + 10)) $((Y + HEIGHT + 10))
  sleep 1
  import -window root -crop $((WIDTH + 24))x$((HEIGHT + 24))+$((X - 12))+$((Y - 12)) +repage "$out/$1.png"
  echo "wrote $out/$1.png"
}
# A fingerprint of the top of the page (below the title band: a page's heading and the
# head of its list, which neither focus nor a selection changes), to tell whether a click
# led to another page.
page_sum() {
  import -window root -crop $((WIDTH - 40))x72+$((X + 20))+$((Y + 112)) +repage rgb:- | md5sum
}
# Saves page $1 when the page differs from fingerprint $2, else says it was not reached.
shot_if_changed() {
  if [ "$(page_sum)" = "$2" ]; then
    echo "$1 page skipped: the click did not lead to it (not built yet, or nothing to show)" >&2
  else
    shot "$1"
  fi
}
# A message box (another window of the program) answered with Return; true when one was up.
dismiss_box() {
  local boxes
  boxes="$(xdotool search --onlyvisible --name '^Pellucan$|^Quenfield$' 2>/dev/null | grep -vx "$window" || true)"
  [ -n "$boxes" ] || return 1
  xdotool key Return
  sleep 0.5
}

shot home
before="$(page_sum)"

# Home -> volume page; discovery may still be running (its warning is answered).
for _ in 1 2 3 4 5; do
  click 200 268
  dismiss_box || break
done
shot_if_changed volumes "$before"

if [ -n "$loop" ]; then
  # The first volume of the list, then Scan; the FAT scan of the fixture takes a moment.
  click 130 195 0.5
  before="$(page_sum)"
  click 572 557 6
  dismiss_box || true
  # "/" in the tree: the table lists the files found at the volume's top level.
  click 66 189 1
  shot_if_changed recovery "$before"
else
  echo "recovery page skipped: needs root to attach the fixture image to a loop device" >&2
fi

# The top button of the partition tool -> drive page.
before="$(page_sum)"
click 160 60
dismiss_box && click 160 60 || true
shot_if_changed drives "$before"

if [ -n "$loop" ]; then
  rows="$(cd "$work/run" && "$build/cli/pellucan-cli" drives 2>/dev/null | awk 'NR>1' | wc -l || echo 0)"
  # The last loop device (the wiped disk, when attached) is the last drive in the list; its row, then the page's start button.
  click 130 $((176 + 20 * rows - 10)) 0.5
  before="$(page_sum)"
  click 572 557 6
  dismiss_box || true
  shot_if_changed partitions "$before"
else
  echo "partition page skipped: needs root to attach the fixture image to a loop device" >&2
fi
