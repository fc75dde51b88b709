#!/usr/bin/env bash
# Builds the benchmark suite (Release, i386), runs it and prints the table of
# ratios against RapidJSON, nlohmann::json, yyjson and the host floors, the
# table of each fast path against its plain form (the plugin built once more
# for each, with just that path off), then what one frame with a 20 MiB body
# costs, and a frame by body size and shape.
# BUILD_DIR picks the build directory; BENCH_REPETITIONS (default 5) how many
# times each benchmark runs (the tables use the medians); BENCH_CPU the core
# it runs on (default the last). Extra arguments go to the benchmark binary.
# yyjson is built from ../shared/peers/yyjson, where its sources lie (cmake
# -DVELMORA_YYJSON_DIR=... in BUILD_DIR points elsewhere); without them its
# rows read "not run" and a note under the table says why.
#
# The parse rows of the three files run in two heap states, the last part of
# their names: warm_heap (trimming off, blocks below 32 MiB kept in the heap)
# and default_heap (glibc's thresholds as a process starts); every row that
# names no state runs warm, except the frames and the resident set, which run
# in the default heap as a server does.
#
# --benchmark_filter=PATTERN runs the benchmarks whose name PATTERN matches
# in whole parts: a name is parts between slashes
# (parse/plugin/twitter/warm_heap), and the regular expression must match one
# part or several in a row, from a slash or the start to a slash or the end.
# parse runs parse/plugin/twitter/warm_heap and the other parse/... benchmarks
# but not tiny_parse/10; twitter runs every benchmark of twitter.json;
# default_heap the parse rows in the C library's default heap; yyjson.* every
# row of that peer; script_job the script's whole job; resident the resident
# set after a 300 MB body; parse/plugin/.*_string the two 20 MiB strings;
# fast_path the table of fast paths (fast_path/NAME/INPUT), and STRING_SCAN
# its row of that fast path. -PATTERN runs all the others. Rows left out read
# "not run", and so does a table none of whose benchmarks ran.
# --benchmark_list_tests lists the names.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
repetitions="${BENCH_REPETITIONS:-5}"
jobs="$(nproc 2>/dev/null || echo 2)"

bash "$root/scripts/install_deps.sh" libbenchmark-dev:i386 rapidjson-dev nlohmann-json3-dev >&2
echo "bench.sh: configuring and building velmora_bench and the plain forms in $build (Release, i386)" >&2
cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target velmora_bench velmora_plain_plugins --parallel "$jobs" >&2

# One core, when taskset is there: less noise from migrations.
pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}"); fi

# Google Benchmark searches its filter anywhere in a name; anchored to the
# parts, a pattern takes no part of a longer one.
arguments=()
for argument in "$@"; do
  case $argument in
    --benchmark_filter= | --benchmark_filter=all) arguments+=("$argument") ;;
    --benchmark_filter=-*) arguments+=("--benchmark_filter=-(^|/)(${argument#--benchmark_filter=-})(/|\$)") ;;
    --benchmark_filter=*) arguments+=("--benchmark_filter=(^|/)(${argument#--benchmark_filter=})(/|\$)") ;;
    *) arguments+=("$argument") ;;
  esac
done

# Debian's Google Benchmark is built without NDEBUG and says so at start-up;
# that concerns only the library's own bookkeeping around the timed loops.
debug_note='note: "Library was built as DEBUG" concerns Debian'"'"'s Google Benchmark package only; the plugin and the peers it times are built in Release'
out="$build/bench_results.json"
rm -f "$out"
echo "bench.sh: running $repetitions repetitions of each benchmark (a few minutes)" >&2
"${pin[@]}" "$build/bench/velmora_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "${arguments[@]}" 2>&1 |
  sed -u "s|^\*\*\*WARNING\*\*\* Library was built as DEBUG.*|$debug_note|" >&2
if [ ! -s "$out" ]; then
  # --benchmark_list_tests lists the names and runs nothing.
  case " $* " in *" --benchmark_list_tests "* | *" --benchmark_list_tests=true "*) exit 0 ;; esac
  echo "bench.sh: no benchmark ran: the filter matched none (scripts/bench.sh --benchmark_list_tests lists them)" >&2
  exit 1
fi
python3 "$root/bench/format_results.py" "$out"
