#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: only what is missing is installed.
set -euo pipefail

PACKAGES=(
  cmake make g++ pkg-config
  zlib1g-dev libisal-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-documentation-tools
  qt6-translations-l10n libgl-dev
  fonts-ipafont-gothic fonts-liberation
  libgtest-dev
  libpng-dev libspng-dev liblodepng-dev libstb-dev
  pngcheck desktop-file-utils appstream man-db bash-completion nlohmann-json3-dev
  xvfb xauth
  clang libclang-rt-14-dev
)
if [ "${LUMET_WITH_BENCH_DATA:-0}" = 1 ]; then
  PACKAGES+=(mate-backgrounds)
fi

"$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
