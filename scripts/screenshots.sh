#!/usr/bin/env bash
# Renders the viewer's windows into build/screenshots/: the main window with a
# picture, its popup menu with submenus, the zoom dialog, the refused-extension
# box, the information dialog, the About box and the help window (contents and
# index). Runs under Xvfb; without it, Qt's offscreen platform renders each
# window on its own (no popup menus then).
#   scripts/screenshots.sh [BUILD_DIR] [PICTURE]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
picture="${2:-$PWD/viewer/sample/sample.png}"
if [ ! -x "$build/bin/lumet-screenshots" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target lumet-screenshots
fi
out="$PWD/build/screenshots"
mkdir -p "$out"
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/lumet-screenshots" "$out" "$picture"
else
  QT_QPA_PLATFORM=offscreen "$build/bin/lumet-screenshots" "$out" "$picture"
fi
