#!/usr/bin/env bash
# The end-to-end tests (the plugin in the emulated host with the libcurl
# client, against the loopback server) under valgrind memcheck: any invalid
# access, use of uninitialised memory, or definite or possible leak fails.
# Builds in BUILD_DIR (default build, shared with scripts/test.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target end_to_end_tests >/dev/null
# --keep-debuginfo: leaks are reported after the tests unloaded the plugin,
# and their stacks must still name its functions.
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,possible \
  --errors-for-leak-kinds=definite,possible --keep-debuginfo=yes --track-origins=yes \
  --suppressions="$root/scripts/valgrind-e2e.supp" -q "$build/tests/end_to_end_tests"
