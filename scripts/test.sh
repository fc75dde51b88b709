#!/usr/bin/env bash
# Installs what is missing, configures the i386 build, builds the plugin with the emulated host and the
# tests, and runs them. Extra arguments go to the configure step, e.g.
# -DVELMORA_SANITIZE=ON. BUILD_DIR picks the build directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

bash "$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" "$@"
cmake --build "$build" --parallel "$jobs"
cd "$build"
ctest --output-on-failure --parallel "$jobs"
