#!/usr/bin/env bash
# Fuzzing of the readers: PNG decoder, BMP stream reader, CF_DIB clipboard
# reader, and the PNG decode-encode-decode round trip. Run it for a few
# minutes whenever you change a reader; scripts/test.sh only replays.
#
#   fuzz.sh SECONDS [TARGET...]   fuzz each target (default: all; png bmp
#                                 clipboard roundtrip inflate) for SECONDS
#                                 with libFuzzer (clang), one per core,
#                                 growing the corpus build-fuzz/corpus/TARGET;
#                                 then executions, coverage and findings
#   fuzz.sh replay [FILE...]      no fuzzing: every target over its seeds, its
#                                 corpus and the crash files under the
#                                 sanitizers (g++), or the files given through
#                                 every target; scripts/test.sh runs this
#   fuzz.sh long TARGET SECONDS   one background run (nice) with the persistent
#                                 corpus build-fuzz/corpus/TARGET
#   fuzz.sh rounds SECONDS [TARGET...]
#                                 each target (default: all) in turn for
#                                 SECONDS, one job, nice -n 19, in the
#                                 foreground, then executions, coverage and
#                                 findings per target
#   fuzz.sh status                the running long run, if any, and its last stats
#
# Seeds are made at run time, never copied into the repository: the
# pictures of ../shared/testdata, the inputs that make_fuzz_seeds
# (fuzz/SeedMaker.cpp) writes, every format and every chunk and header at
# its limits, and small pictures of Pillow and ImageMagick
# (fuzz/other_writers.py). Crash files live in tests/data/crashers/ and are named
# <target>-<what>.<ext>.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

TARGETS=(png bmp clipboard roundtrip inflate)
FUZZ_DIR=${FUZZ_DIR:-$ROOT/build-fuzz}
REPLAY_DIR=${FUZZ_REPLAY_DIR:-$FUZZ_DIR/replay-gcc}
TESTDATA=${LUMET_TESTDATA:-$ROOT/../shared/testdata}
CRASHERS=$ROOT/tests/data/crashers
JOBS=${JOBS:-$(nproc)}

# Limits: big enough for every picture the harness lets through, small
# enough that a runaway allocation is reported instead of swapping.
LIBFUZZER_LIMITS=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=30)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

die() { echo "fuzz.sh: $*" >&2; exit 2; }

dict_for() {
  case $1 in
    png|roundtrip|inflate) echo "$ROOT/fuzz/png.dict" ;;
    *) echo "$ROOT/fuzz/bmp.dict" ;;
  esac
}

# Seed folders: the generated seeds plus the suites and other programs'
# pictures, rebuilt when missing or older than either generator. $1: the
# build folder that holds the generator.
make_seeds() {
  local seeds=$FUZZ_DIR/seeds gen=$1/bin/make_fuzz_seeds
  [ -x "$gen" ] || die "no seed generator at $gen"
  if [ -f "$seeds/.done" ] && [ "$seeds/.done" -nt "$gen" ] && [ "$seeds/.done" -nt "$ROOT/fuzz/other_writers.py" ]; then return; fi
  rm -rf "$seeds"
  mkdir -p "$seeds"/{png,roundtrip,inflate,bmp,clipboard}
  "$gen" "$seeds" >/dev/null || die "the seed generator failed"
  if [ -d "$TESTDATA" ]; then
    cp "$TESTDATA"/pngsuite/*.png "$seeds/png/"
    cp "$TESTDATA"/pngsuite/*.png "$seeds/roundtrip/"
    local f base
    for f in "$TESTDATA"/bmpsuite/{g,q,b,x}/*.bmp; do
      [ -f "$f" ] || continue
      base=$(basename "$(dirname "$f")")-$(basename "$f")
      cp "$f" "$seeds/bmp/$base"
      # A clipboard DIB is a BMP file without its 14-byte file header.
      tail -c +15 "$f" > "$seeds/clipboard/$base"
    done
  else
    echo "fuzz.sh: no test data at $TESTDATA; generated seeds only" >&2
  fi
  # Small pictures that other programs write (Pillow, ImageMagick where
  # installed): faults hide where our own writer never goes.
  if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    /usr/bin/python3 "$ROOT/fuzz/other_writers.py" "$seeds/png" || echo "fuzz.sh: other programs' seeds failed" >&2
    cp "$seeds"/png/other-* "$seeds/roundtrip/" 2>/dev/null || true
  else
    echo "fuzz.sh: no Pillow (python3-pil); no seeds from other programs" >&2
  fi
  # The two-inflater target reads PNG files too.
  cp "$seeds"/png/* "$seeds/inflate/"
  touch "$seeds/.done"
}

crashers_for() {
  local t=$1
  compgen -G "$CRASHERS/$t-*" || true
}

build_replay() {
  echo "== replay programs (g++, AddressSanitizer + UndefinedBehaviorSanitizer) in $REPLAY_DIR =="
  CC=${REPLAY_CC:-gcc} CXX=${REPLAY_CXX:-g++} cmake -S "$ROOT" -B "$REPLAY_DIR" -DCMAKE_BUILD_TYPE=Debug \
    -DLUMET_SANITIZE=ON -DLUMET_FUZZ=ON -DLUMET_GUI=OFF -DLUMET_BENCH=OFF >/dev/null || return 1
  cmake --build "$REPLAY_DIR" -j"$JOBS" --target "${TARGETS[@]/#/replay_}" make_fuzz_seeds >/dev/null || return 1
}

build_fuzzers() {
  echo "== libFuzzer targets (clang) in $FUZZ_DIR =="
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMET_SANITIZE=ON -DLUMET_FUZZ=ON -DLUMET_GUI=OFF -DLUMET_BENCH=OFF -DLUMET_TESTS=OFF >/dev/null || return 1
  cmake --build "$FUZZ_DIR" -j"$JOBS" --target "${TARGETS[@]/#/fuzz_}" make_fuzz_seeds >/dev/null || return 1
}

SUMMARY=()
FAILED=0

# Replays seeds and crash files (or the given files) through every target.
replay_all() {
  local t bin files
  for t in "${TARGETS[@]}"; do
    bin=$REPLAY_DIR/bin/replay_$t
    if [ $# -gt 0 ]; then
      files=("$@")
    else
      mapfile -t files < <(crashers_for "$t")
      files=("$FUZZ_DIR/seeds/$t" "${files[@]}")
      # What fuzzing here has found so far, where it has run.
      [ -d "$FUZZ_DIR/corpus/$t" ] && files+=("$FUZZ_DIR/corpus/$t")
    fi
    if out=$("$bin" "${files[@]}" 2>&1); then
      SUMMARY+=("replay   $t: ok, $(echo "$out" | tail -n1 | sed 's/.*: //')")
    else
      echo "$out" | tail -n 40
      SUMMARY+=("replay   $t: FAILED")
      FAILED=1
    fi
  done
}

fuzz_args() {
  local t=$1
  echo -dict="$(dict_for "$t")" -artifact_prefix="$FUZZ_DIR/artifacts/$t/" "${LIBFUZZER_LIMITS[@]}" -print_final_stats=1
}

# $3: the log's name (run), $4: the nice level (10).
run_fuzzer() {
  local t=$1 secs=$2 log=$FUZZ_DIR/logs/$t-${3:-run}.log
  mkdir -p "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/artifacts/$t" "$FUZZ_DIR/logs"
  # shellcheck disable=SC2046
  nice -n "${4:-10}" "$FUZZ_DIR/bin/fuzz_$t" $(fuzz_args "$t") -max_total_time="$secs" \
    "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/seeds/$t" >"$log" 2>&1
  local rc=$?
  local execs cov ft corpus
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  corpus=$(find "$FUZZ_DIR/corpus/$t" -type f | wc -l)
  if [ $rc -eq 0 ]; then
    SUMMARY+=("fuzz     $t: ok, ${secs}s, ${execs:-?} runs, cov ${cov:-?}, ft ${ft:-?}, corpus $corpus")
  else
    grep -E 'ERROR|SUMMARY|round trip|Test unit written' "$log" | head -n 10
    SUMMARY+=("fuzz     $t: FINDING (exit $rc), see $log and $FUZZ_DIR/artifacts/$t/")
    FAILED=1
  fi
}

# $1: seconds per target; then the targets. They go side by side, one per core.
run_fuzzers_parallel() {
  local secs=$1 t running=0
  shift
  mkdir -p "$FUZZ_DIR/logs"
  for t in "$@"; do
    rm -f "$FUZZ_DIR/logs/$t.result"
    ( SUMMARY=(); run_fuzzer "$t" "$secs"; printf '%s\n' "${SUMMARY[@]}" > "$FUZZ_DIR/logs/$t.result" ) &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then wait -n || true; running=$((running - 1)); fi
  done
  wait
  for t in "$@"; do
    if [ -f "$FUZZ_DIR/logs/$t.result" ]; then
      SUMMARY+=("$(cat "$FUZZ_DIR/logs/$t.result")")
      grep -q FINDING "$FUZZ_DIR/logs/$t.result" && FAILED=1
    else
      SUMMARY+=("fuzz     $t: no result"); FAILED=1
    fi
  done
}

print_summary() {
  echo "== fuzz summary =="
  printf '%s\n' "${SUMMARY[@]}"
  [ $FAILED -eq 0 ] && echo "no findings" || echo "FINDINGS: see above"
}

check_targets() {
  local t
  for t in "$@"; do
    [[ " ${TARGETS[*]} " == *" $t "* ]] || die "unknown target '$t' (${TARGETS[*]})"
  done
}

[ $# -gt 0 ] || die "give a duration in seconds (fuzz.sh SECONDS [TARGET...]), or replay, long, rounds, status"
mode=$1
shift
if [[ $mode =~ ^[0-9]+$ ]]; then
  secs=$mode
  mode=fuzz
  [ "$secs" -gt 0 ] || die "the duration must be at least one second"
fi
case $mode in
  fuzz)
    [ $# -gt 0 ] || set -- "${TARGETS[@]}"
    check_targets "$@"
    command -v clang++ >/dev/null || die "clang++ not found (scripts/setup.sh installs it)"
    start=$(date +%s)
    build_fuzzers || die "libFuzzer build failed"
    make_seeds "$FUZZ_DIR"
    run_fuzzers_parallel "$secs" "$@"
    SUMMARY+=("time     $(( $(date +%s) - start ))s")
    print_summary
    exit $FAILED
    ;;
  replay)
    build_replay || die "replay build failed"
    make_seeds "$REPLAY_DIR"
    replay_all "$@"
    print_summary
    exit $FAILED
    ;;
  long)
    t=${1:-}; secs=${2:-3600}
    [[ " ${TARGETS[*]} " == *" $t "* ]] || die "unknown target '$t' (${TARGETS[*]})"
    pidfile=$FUZZ_DIR/long.pid
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      die "a long run is already active (pid $(cat "$pidfile")); one at a time"
    fi
    build_fuzzers || die "libFuzzer build failed"
    make_seeds "$FUZZ_DIR"
    mkdir -p "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/artifacts/$t" "$FUZZ_DIR/logs"
    log=$FUZZ_DIR/logs/$t-long-$(date +%Y%m%d-%H%M%S).log
    # shellcheck disable=SC2046
    nohup nice -n 19 "$FUZZ_DIR/bin/fuzz_$t" $(fuzz_args "$t") -max_total_time="$secs" \
      "$FUZZ_DIR/corpus/$t" "$FUZZ_DIR/seeds/$t" >"$log" 2>&1 &
    echo $! >"$pidfile"
    echo "started fuzz_$t for ${secs}s: pid $!, log $log"
    ;;
  rounds)
    secs=${1:-900}
    shift || true
    [ $# -gt 0 ] || set -- "${TARGETS[@]}"
    check_targets "$@"
    build_fuzzers || die "libFuzzer build failed"
    make_seeds "$FUZZ_DIR"
    for t in "$@"; do
      echo "== fuzz_$t for ${secs}s from $(find "$FUZZ_DIR/seeds/$t" -type f | wc -l) seeds, $(date -u +%H:%M:%S) UTC =="
      run_fuzzer "$t" "$secs" "rounds" 19
      echo "${SUMMARY[-1]}"
    done
    print_summary
    exit $FAILED
    ;;
  status)
    pidfile=$FUZZ_DIR/long.pid
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      echo "running: pid $(cat "$pidfile")"
    else
      echo "no long run active"
    fi
    for log in "$FUZZ_DIR"/logs/*-long-*.log; do
      [ -f "$log" ] || continue
      echo "$(basename "$log"): $(grep -E '^#[0-9]+' "$log" | tail -n1)"
      grep -h -E '^stat::number_of_executed_units|ERROR:|round trip mismatch' "$log" | head -n 3
    done
    ;;
  *)
    die "unknown mode '$mode' (SECONDS, replay, long, rounds, status)"
    ;;
esac
