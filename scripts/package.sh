#!/usr/bin/env bash
# Builds the Debian package build/package/lumet_VERSION_ARCH.deb with
# debhelper (debian/), from a clean copy of the source tree, in Release,
# without the tests, the benchmark and the fuzz targets. The version is the
# one of project() in CMakeLists.txt; debian/changelog must have an entry
# for it.
#   scripts/package.sh           build the package
#   scripts/package.sh --check   build it, then lint it, install it with apt,
#                                use it, remove it and look for leftovers
# The check installs into this machine (as root) and always removes the
# package again. It ends with one line "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  -h | --help)
    sed -n '2,11s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    echo "package.sh: unknown argument '$1' (use --check or nothing)" >&2
    exit 2
    ;;
esac

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

passed=0
failed=0
summarised=0
installed=0
tmp=$(mktemp -d)
# However the script ends: the package is removed again, and a check that
# stopped early still ends with its closing line (the step that stopped it
# counted as failed).
finish() {
  local status=$?
  if [ $installed = 1 ]; then $SUDO apt-get remove --purge -y -q lumet >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
  if [ $check = 1 ] && [ $summarised = 0 ]; then
    [ $status = 0 ] || failed=$((failed + 1))
    echo "$passed passed, $failed failed"
  fi
}
trap finish EXIT

# What building and checking a package takes; the build dependencies of the
# programs themselves come from debian/control.
PACKAGES=(dpkg-dev debhelper fakeroot lintian appstream desktop-file-utils man-db)
./scripts/install-packages.sh "${PACKAGES[@]}"
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  echo "Installing the build dependencies of debian/control"
  $SUDO apt-get update -qq
  $SUDO apt-get build-dep -y -qq --no-install-recommends "$root"
fi

version=$(sed -nE 's/^project\(lumet VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
if [ -z "$version" ]; then
  echo "package.sh: no 'project(lumet VERSION ...)' in CMakeLists.txt" >&2
  exit 1
fi
if [ "$version" != "$changelog_version" ]; then
  echo "package.sh: the project's version is $version (CMakeLists.txt) but debian/changelog's" \
    "latest entry is $changelog_version: add an entry for $version (dch -v $version)" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
out="$root/build/package"
deb="$out/lumet_${version}_${arch}.deb"

# A clean copy: what git tracks plus new files not ignored (so nothing of
# build/ comes along); a tree without git is copied without its build folders.
rm -rf "$out"
src="$out/lumet-$version"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build' --exclude='./build-*' -cf - . | tar -xf - -C "$src"
fi

# debhelper points HOME at a scratch folder while it builds; a compiler
# launcher such as ccache keeps its own cache all the same.
if [[ "${CMAKE_CXX_COMPILER_LAUNCHER:-}" == *ccache* ]] && [ -z "${CCACHE_DIR:-}" ]; then
  CCACHE_DIR=$(ccache -k cache_dir)
  export CCACHE_DIR
fi

echo "== building lumet $version ($arch): log in build/package/build.log =="
start=$SECONDS
build_status=0
(cd "$src" && dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1 || build_status=$?
if [ $build_status != 0 ] || [ ! -f "$deb" ]; then
  tail -n 40 "$out/build.log"
  echo "package.sh: the package did not build (status $build_status); see build/package/build.log" >&2
  exit 1
fi
echo "built ${deb#"$root"/} in $((SECONDS - start)) s"
[ $check = 1 ] || exit 0

passed=1 # the build above
pass() {
  echo "PASS: $1"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $1"
  failed=$((failed + 1))
}
# expect NAME COMMAND...: runs the command with its output shown.
expect() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

echo "== lintian =="
# Errors and warnings fail; informational and pedantic tags are listed in
# the README with the reason they stay.
lintian_out=$(lintian --info --display-info --pedantic "$out"/*.changes 2>&1) || true
[ -z "$lintian_out" ] || printf '%s\n' "$lintian_out"
if grep -qE '^[EW]: ' <<<"$lintian_out"; then fail "lintian: no error or warning"; else pass "lintian: no error or warning"; fi

echo "== apt-get install =="
# Slim container images tell dpkg to leave out manual pages and documents.
if excludes=$(grep -ls '^path-exclude.*/usr/share/\(man\|doc\)' /etc/dpkg/dpkg.cfg.d/* 2>/dev/null); then
  echo "note: dpkg leaves out manual pages or documents here ($(echo $excludes)): their checks cannot pass"
fi
if $SUDO apt-get install -y -q "$deb"; then
  installed=1
  pass "apt-get install"
else
  echo "FAIL: apt-get install" # counted as it stops the check
  exit 1
fi

echo "== the installed package =="
appid=example.corvane.lumet
says_version() {
  local said
  said=$(/usr/bin/lumet-convert --version) || return 1
  echo "$said"
  [[ "$said" == *" $version"* ]]
}
expect "lumet-convert --version says $version" says_version
converts() {
  /usr/bin/lumet-convert "$root/viewer/sample/sample.png" "$tmp/sample.bmp" &&
    [ "$(head -c 2 "$tmp/sample.bmp")" = BM ]
}
expect "lumet-convert converts a PNG picture to BMP" converts
starts() {
  # The viewer keeps running on a picture until it is closed (here: by the timeout).
  local status=0
  QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/lumet "$root/viewer/sample/sample.png" || status=$?
  [ $status = 124 ]
}
expect "lumet starts and shows a picture" starts
expect "desktop-file-validate" desktop-file-validate "/usr/share/applications/$appid.desktop"
expect "appstreamcli validate --no-net" appstreamcli validate --no-net "/usr/share/metainfo/$appid.metainfo.xml"
expect "man -w lumet-convert" man -w lumet-convert
expect "man -w lumet" man -w lumet
completes() {
  bash -c 'source /usr/share/bash-completion/completions/lumet-convert && complete -p lumet-convert'
}
expect "bash completion of lumet-convert" completes
expect "copyright and changelog" test -f /usr/share/doc/lumet/copyright -a -f /usr/share/doc/lumet/changelog.gz

echo "== apt-get remove --purge =="
if $SUDO apt-get remove --purge -y -q lumet; then
  installed=0
  pass "apt-get remove --purge"
else
  fail "apt-get remove --purge"
fi
# Folders may be shared with other packages; every file and link of the
# package and its own documentation folder must be gone.
leftovers() {
  local left=0 path
  while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      echo "left behind: $path"
      left=1
    fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
  [ ! -e /usr/share/doc/lumet ] || { echo "left behind: /usr/share/doc/lumet"; left=1; }
  if dpkg-query -W -f='${db:Status-Status}\n' lumet 2>/dev/null | grep -qv '^not-installed$'; then
    echo "dpkg still knows lumet: $(dpkg-query -W -f='${db:Status-Status}' lumet)"
    left=1
  fi
  [ $left = 0 ]
}
expect "nothing of the package is left" leftovers

summarised=1
echo "$passed passed, $failed failed"
[ $failed = 0 ]
