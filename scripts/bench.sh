#!/usr/bin/env bash
# Builds and runs lumet-bench (decode, encode and draw sections, or those
# named), installing the wallpapers of mate-backgrounds as sample photos.
#   ./scripts/bench.sh [decode|encode|draw ...] [-- FILE|FOLDER ...]
set -euo pipefail
cd "$(dirname "$0")/.."
LUMET_WITH_BENCH_DATA=1 ./scripts/setup.sh
./scripts/build.sh
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} exec build/bin/lumet-bench "$@"
