#!/usr/bin/env bash
# The layering, checked: includes point down only, platform <- imagecore <-
# png <- viewer and tools, and only platform/qt/ and viewer/ use Qt.
#
#   check-layers.sh [ROOT]   checks the source folders under ROOT (default:
#                            this tree); prints each include that breaks the
#                            rules as FILE:LINE: reason, and ends with
#                            status 1 if there was any
set -uo pipefail
ROOT=${1:-$(dirname "$0")/..}
cd "$ROOT" || exit 2

# The folders a folder's files may include from (their own among them).
allowed_for() {
  case $1 in
    platform) echo "platform" ;;
    platform/qt) echo "platform platform/qt" ;;
    imagecore) echo "platform imagecore" ;;
    png) echo "platform imagecore png" ;;
    tools) echo "platform imagecore png tools" ;;
    viewer) echo "platform platform/qt imagecore png viewer" ;;
  esac
}
uses_qt() { [ "$1" = platform/qt ] || [ "$1" = viewer ]; }

# The project folder an include names: "platform/qt/X.h" is platform/qt.
folder_of_include() {
  case $1 in
    platform/qt/*) echo platform/qt ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

PROJECT_FOLDERS=" platform platform/qt imagecore png tools viewer bench fuzz tests "
bad=0
for dir in platform platform/qt imagecore png tools viewer; do
  [ -d "$dir" ] || continue
  allowed=" $(allowed_for "$dir") "
  for file in "$dir"/*.h "$dir"/*.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      lineno=${line%%:*} line=${line#*:}
      [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
      kind=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
      if [ "$kind" = "<" ]; then
        # Qt's headers: <QWidget>, <QtGui/QImage>, <qglobal.h>.
        if [[ $name =~ ^(Q[A-Za-z]|q[a-z0-9_]+\.h$) ]] && ! uses_qt "$dir"; then
          echo "$file:$lineno: Qt ($name) below the viewer"
          bad=1
        fi
        continue
      fi
      target=$(folder_of_include "$name")
      [ -n "$target" ] || continue
      [[ $PROJECT_FOLDERS == *" $target "* ]] || continue
      if [[ $allowed != *" $target "* ]]; then
        echo "$file:$lineno: $dir includes $name, from a layer it may not use"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
  done
done
exit $bad
