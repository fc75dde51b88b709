#!/usr/bin/env bash
# The whole test suite against a second build of the plugin and the tests,
# i386, with AddressSanitizer (leak checking included) and
# UndefinedBehaviorSanitizer: any report fails the test it happens in.
# SANITIZE_BUILD_DIR picks the build directory (default build-sanitize);
# extra arguments go to the configure step, e.g. -DVELMORA_SMALL_LIMITS=ON.
# The tests' own code is compiled at -O1 -g1, which keeps function names and
# lines in reports and takes a fraction of the time the plugin's flags would;
# the plugin's objects keep the flags they ship with.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Reports abort the process, so a test cannot pass over one.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
BUILD_DIR=${SANITIZE_BUILD_DIR:-$root/build-sanitize} exec bash "$root/scripts/test.sh" -DVELMORA_SANITIZE=ON \
  -DVELMORA_BUILD_BENCH=OFF "-DVELMORA_TEST_COMPILE_OPTIONS=-O1;-g1" "$@"
