#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the library tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded code
# (the converter's folder form, decoding on two threads, saving on several)
# under ThreadSanitizer, the replay of every fuzz corpus and crash file under
# the sanitizers, then the full build with the Qt tests (offscreen). Only what
# gives the same result on every run: fuzzing for a time is scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
JOBS=$(nproc)

echo "== sanitizer build (library tests, fuzz replay) =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMET_SANITIZE=ON -DLUMET_FUZZ=ON -DLUMET_GUI=OFF -DLUMET_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS"

echo "== thread sanitizer build (the converter's workers, decoding on two threads, saving on several, the viewer's read-ahead) =="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMET_TSAN=ON -DLUMET_GUI=OFF -DLUMET_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$JOBS" --target lumet-convert lumet_lib_tests
# A report ends the converter with another status, which the tests see.
TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
  ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -R '^(Threads\.|ConvertBatch\.|ConvertRules\.|ConvertOutput\.|Decode|Modes/PngSuite|PngSuite\.|Regression\.|EncodeParallel\.|EncodeErrors\.|ReadAhead\.)'

echo "== fuzz replay (every corpus and crash file, sanitizers) =="
# The replay programs share the sanitizer build above.
FUZZ_REPLAY_DIR="$PWD/build-asan" ./scripts/fuzz.sh replay

echo "== full build =="
./scripts/build.sh
ctest --test-dir build --output-on-failure -j"$JOBS"
