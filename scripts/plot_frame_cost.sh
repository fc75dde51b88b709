#!/usr/bin/env bash
# Draws the plot of the README's "Large bodies and the frame": the time of
# the frame in which a JSON body arrives, for bodies from 1 KB to 20 MB of
# six shapes, against the frame budgets at 20 and 60 frames a second. It runs
# the frame/size benchmarks through scripts/bench.sh, prints their table (the
# plot's figures) and draws the plot with gnuplot, installed when missing.
# The plot names the machine and the date it ran on.
#
# Usage: scripts/plot_frame_cost.sh [--update-docs]
#   --update-docs  draw the README's copy, docs/frame_cost.svg; without it the
#                  plot goes to the build folder and the source tree stays as it is
#   -h, --help     this text
#
# Environment: BUILD_DIR (default build-bench), BENCH_REPETITIONS and BENCH_CPU
# as for scripts/bench.sh; SVG=FILE draws the plot there instead.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
update_docs=0
for argument in "$@"; do
  case $argument in
    --update-docs) update_docs=1 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "plot_frame_cost.sh: unknown argument '$argument' (try --help)" >&2; exit 2 ;;
  esac
done

build="${BUILD_DIR:-$root/build-bench}"
if [ "$update_docs" = 1 ]; then default_svg="$root/docs/frame_cost.svg"; else default_svg="$build/frame_cost.svg"; fi
svg="${SVG:-$default_svg}"
cpu="${BENCH_CPU:-$(($(nproc) - 1))}"

bash "$root/scripts/install_deps.sh" gnuplot-nox >&2
# Only the table the plot draws: bench.sh's own tables would say "not run".
BUILD_DIR="$build" BENCH_CPU="$cpu" bash "$root/scripts/bench.sh" --benchmark_filter=frame/size >/dev/null

results="$build/bench_results.json"
data="$build/frame_cost.dat"
python3 "$root/bench/format_results.py" --frame-sizes "$results"
python3 "$root/bench/format_results.py" --plot-data "$results" >"$data"

model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1)
# The compiler CMake found for the bench, e.g. GCC 12.2.0.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_\(ID\|VERSION\) "\(.*\)")$/\2/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake |
  head -n 2 | paste -sd ' ' | sed 's/^GNU /GCC /')
# Two lines: the machine, and the run.
{ read -r machine; read -r run; } < <(python3 - "$results" "${model:-unknown processor}" "$cpu" "${compiler:-unknown compiler}" <<'PYTHON'
import json, sys
path, model, cpu, compiler = sys.argv[1:]
data = json.load(open(path))
context = data["context"]
repetitions = max(b.get("repetitions", 1) for b in data["benchmarks"])
origin = "generated" if context.get("input.twitter", "").startswith("generated") else "from the files"
print(f"{model} at {context['mhz_per_cpu'] / 1000:.1f} GHz, {context['num_cpus']} cores (run on core {cpu}); "
      f"i386 Release build, {compiler}")
print(f"{context['date'][:10]}, load average {context['load_avg'][0]:.1f} at the start; "
      f"medians of {repetitions} runs; twitter and canada {origin}")
PYTHON
)

mkdir -p "$(dirname "$svg")"
gnuplot -e "data='$data'; output='$svg'; machine='${machine//\'/}'; run='${run//\'/}'" "$root/bench/frame_cost.gp"
echo "plot_frame_cost.sh: wrote $svg ($machine; $run)" >&2
