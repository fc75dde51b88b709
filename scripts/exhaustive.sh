#!/usr/bin/env bash
# Every 32-bit float through the plugin's conversions (tests/exhaustive_float_test.cpp):
# its shortest text read back, its double and the doubles at and beside each
# midpoint narrowed. A leg of .ci/run of its own, not part of
# scripts/test.sh: about 8 minutes of one core, spread over every core the
# process may use (taskset limits them). Builds as the release does (Release, i386) in
# BUILD_DIR (default build-exhaustive); extra arguments go to the configure
# step, e.g. -DVELMORA_FAST_PATHS=OFF.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-exhaustive}

bash "$root/scripts/install_deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=OFF "$@"
cmake --build "$build" --parallel "$(nproc)" --target exhaustive_float_tests
# The check is registered for the Exhaustive configuration alone, so that a
# plain ctest leaves it out.
cd "$build"
ctest -C Exhaustive -L exhaustive --output-on-failure
