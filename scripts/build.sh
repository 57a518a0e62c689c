#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/).
set -euo pipefail
cd "$(dirname "$0")/.."
# The viewer is always part of this build, whatever an earlier configure left
# in the cache; further options may be given.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMET_GUI=ON -DLUMET_SANITIZE=OFF "$@" >/dev/null
cmake --build build -j"$(nproc)"
