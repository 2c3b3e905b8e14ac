#!/usr/bin/env bash
# Remakes docs/screenshot.png: the window with the sample archive open, drawn
# on a virtual X server (xvfb-run) and captured with ImageMagick's import.
set -euo pipefail
KREVAN_SETUP_EXTRA="imagemagick" bash "$(dirname "$0")/setup.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${1:-$root/docs/screenshot.png}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" -j2 qsk-krevan make-sample-archive

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/backups"
"$build/tests/support/make-sample-archive" "$work/backups/Mail.qsk"
mkdir -p "$(dirname "$out")"

# No window manager runs, so the window sits exactly where it places itself
# (191, 115) at its designed size, and the capture is cropped to it.
xvfb-run -a -s "-screen 0 1024x680x24" bash -c '
  "$1" "$2" &
  pid=$!
  sleep 3
  import -window root -crop 696x449+191+115 +repage "$3"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
' _ "$build/src/ui/qsk-krevan" "$work/backups/Mail.qsk" "$out"
echo "wrote $out"
