#!/usr/bin/env bash
# Builds the fuzz targets (clang, i386 like the plugin, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the kept regressions and every seed,
# then fuzzes each target for FUZZ_SECONDS (default 60), all targets at once.
# A crash, leak, timeout or out-of-memory fails the run; its input is copied
# to fuzz/regressions/<target>/ and printed in base64, so that it can be
# committed from a CI log.
#
#   FUZZ_SECONDS     time per target (0: replay only)
#   FUZZ_BUILD_DIR   build directory (default build-fuzz)
#   FUZZ_CMAKE_ARGS  extra configure arguments, e.g. "-DVELMORA_SMALL_LIMITS=ON
#                    -DVELMORA_FAST_PATHS=OFF" for the build where small inputs
#                    reach every threshold and every plain form runs (the
#                    cache keeps them: give such a build a FUZZ_BUILD_DIR of
#                    its own)
#   VELMORA_SHARED   directory holding the conformance and benchmark corpora,
#                    used as extra seeds when present (default ../shared)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
read -r -a extra_cmake_args <<<"${FUZZ_CMAKE_ARGS:-}"
shared=${VELMORA_SHARED:-$root/../shared}
work=$build/fuzz-work
# twin: the plugin against its plain twin, both loaded, on any difference.
targets=(reader accessor sequence twin)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S "$root" -B "$build" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_FUZZERS=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF \
  "${extra_cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

# Seed directories of a target: shipped seeds, then the shared corpora. The
# differential target reads bodies and accessor inputs too; the bench's large
# bodies it leaves to the twin tests, which read every path of them.
seeds() {
  echo "$root/fuzz/seeds/$1"
  local d
  if [ "$1" = reader ]; then
    for d in "$shared/data/json-test-suite/test_parsing" "$shared/data/json-benchmark" \
             "$shared/data/json-benchmark/jsonchecker" "$shared/data/json-benchmark/roundtrip"; do
      [ -d "$d" ] && echo "$d"
    done
  elif [ "$1" = twin ]; then
    echo "$root/fuzz/seeds/reader"
    echo "$root/fuzz/seeds/accessor"
    for d in "$shared/data/json-test-suite/test_parsing" "$shared/data/json-benchmark/jsonchecker"; do
      [ -d "$d" ] && echo "$d"
    done
  fi
  return 0
}

# Keeps a failing input as a regression and shows it in the log.
keep() {
  local target=$1 input=$2 dest="$root/fuzz/regressions/$1"
  mkdir -p "$dest"
  cp "$input" "$dest/"
  echo "FAIL: $target: input kept as fuzz/regressions/$target/$(basename "$input"); base64:"
  base64 -w 76 "$input"
}

status=0

# Replay: every kept regression and every seed file, once each, whole.
for t in "${targets[@]}"; do
  files=()
  [ -d "$root/fuzz/regressions/$t" ] && while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(find "$root/fuzz/regressions/$t" -type f -print0 | sort -z)
  while IFS= read -r d; do
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$d" -maxdepth 1 -type f -print0 | sort -z)
  done < <(seeds "$t")
  log=$work/$t-replay.log
  mkdir -p "$work"
  if ! "$build/fuzz/${t}_fuzzer" -rss_limit_mb=4096 -timeout=60 "${files[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    bad=$(sed -n 's/^Running: //p' "$log" | tail -n 1)
    [ -n "$bad" ] && case "$bad" in "$root"/fuzz/regressions/*) echo "FAIL: $t: regression $bad" ;; *) keep "$t" "$bad" ;; esac
    status=1
  else
    echo "$t: replayed ${#files[@]} inputs"
  fi
done
[ "$status" -eq 0 ] || exit 1
[ "$seconds" -gt 0 ] || exit 0

# Fuzzing, all targets in parallel.
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  rm -f "$work/artifacts/$t"/*
  mapfile -t dirs < <(seeds "$t")
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=3072 \
    -dict="$root/fuzz/$t.dict" -print_final_stats=1 -artifact_prefix="$work/artifacts/$t/" \
    "$work/corpus/$t" "${dirs[@]}" >"$work/$t-fuzz.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/$t-fuzz.log" | sed 's/.*: //') runs in ${seconds}s, no failure"
  else
    tail -n 60 "$work/$t-fuzz.log"
    for f in "$work/artifacts/$t"/*; do [ -f "$f" ] && keep "$t" "$f"; done
    status=1
  fi
done
exit "$status"
