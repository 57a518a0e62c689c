#!/usr/bin/env bash
# Renders the viewer's windows into build/screenshots/scale1/ and
# build/screenshots/scale2/ (the desktop scaled by 1 and by 2): the main window
# with a picture, its popup menu with submenus, the open and save dialogs on a
# folder of sample pictures, the zoom dialog, the error boxes beside the main
# window, the information dialog, the About box, a pasted picture and the
# help window (contents, keyword search, a search). Runs under Xvfb; without
# it, Qt's offscreen platform renders each window on its own (no popup menus
# then).
#   scripts/screenshots.sh [BUILD_DIR] [PICTURE]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
picture="${2:-$PWD/viewer/sample/sample.png}"
if [ ! -x "$build/bin/lumet-screenshots" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target lumet-screenshots
fi
status=0
for scale in 1 2; do
  out="$PWD/build/screenshots/scale$scale"
  mkdir -p "$out"
  if command -v xvfb-run >/dev/null; then
    QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 1280x1024x24" \
      "$build/bin/lumet-screenshots" "$out" "$picture" || status=1
  else
    QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=offscreen "$build/bin/lumet-screenshots" "$out" "$picture" || status=1
  fi
done
exit $status
