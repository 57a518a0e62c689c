#!/usr/bin/env bash
# Installs what is missing, builds and opens the viewer on PICTURE (or on the
# bundled sample). Without a display it runs under Xvfb, saves a screenshot
# of the window to build/screenshots/run.png and closes it.
#   scripts/run.sh [PICTURE]
set -euo pipefail
picture=""
if [ $# -ge 1 ]; then
  # Named from where the script was called, before it changes folder.
  picture="$(realpath -m -- "$1")"
fi
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
picture="${picture:-$PWD/viewer/sample/sample.png}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/lumet "$picture"
fi
mkdir -p build/screenshots
xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/lumet --screenshot "$PWD/build/screenshots/run.png" "$picture"
echo "No display: saved a screenshot of the window to build/screenshots/run.png"
