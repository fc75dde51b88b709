#!/usr/bin/env bash
# Draws docs/frame_cost.svg, the plot in the README's "Large bodies and the
# frame": the time of the frame in which a JSON body arrives, for bodies from
# 1 KB to 20 MB of five shapes, against the frame budgets at 20 and 60 frames
# a second. It runs the frame/size benchmarks through scripts/bench.sh
# (BUILD_DIR, BENCH_REPETITIONS and BENCH_CPU as there; the table it prints
# holds the same figures), then gnuplot, installed when missing. The plot
# names the machine and the date it ran on; running the script again redraws
# it from a new run. SVG=FILE writes the plot elsewhere.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
svg="${SVG:-$root/docs/frame_cost.svg}"
cpu="${BENCH_CPU:-$(($(nproc) - 1))}"

bash "$root/scripts/install_deps.sh" gnuplot-nox >&2
BUILD_DIR="$build" BENCH_CPU="$cpu" bash "$root/scripts/bench.sh" --benchmark_filter=frame/size

results="$build/bench_results.json"
data="$build/frame_cost.dat"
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
