#!/usr/bin/env bash
# Every source file is named in a CMakeLists.txt. The lists are written by
# hand, and a file left out of them is silently not built: a test file that
# never runs, or a link error only in the build that needs it.
#   check-sources.sh [ROOT]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2
status=0
while IFS= read -r f; do
  name=${f##*/}
  # The fuzz targets are listed by name: Fuzz_<name>.cpp.
  if [[ $f == fuzz/Fuzz_*.cpp ]]; then
    target=${name#Fuzz_}
    target=${target%.cpp}
    grep -qE "^set\(LUMET_FUZZ_TARGETS( [a-z]+)* $target( [a-z]+)*\)" fuzz/CMakeLists.txt && continue
    echo "not among the fuzz targets in fuzz/CMakeLists.txt: $f"
    status=1
    continue
  fi
  if ! find . -name CMakeLists.txt -not -path './build*' -exec grep -qwF "$name" {} + 2>/dev/null; then
    echo "not in any CMakeLists.txt: ${f#./}"
    status=1
  fi
done < <(find platform imagecore png viewer tools tests bench fuzz -name '*.cpp' -not -path 'tests/data/*' 2>/dev/null | sort)
exit $status
