#!/usr/bin/env bash
# The release script's answers to a machine that cannot make the root, a
# checkout without the JSON test suite beside it, or ctest arguments that
# leave tests out: it must say what is wrong, exit non-zero, and leave no
# artifact behind (not even an older one). Each case gets its own root and
# dist directory.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d /tmp/velmora-release-failures.XXXXXX)
trap 'rm -rf --one-file-system "$tmp"' EXIT
passed=0 failed=0

# run_case NAME EXPECTED_TEXTS VAR=VALUE...   (the release script: $release)
# EXPECTED_TEXTS: one text a line, each of which the answer must contain.
release=$here/release.sh
run_case() {
  local name=$1 expected=$2; shift 2
  local dist="$tmp/$name/dist" out status text problems=()
  mkdir -p "$dist"
  echo "older build" >"$dist/libvelmora_http_plugin.so"
  echo "older sum" >"$dist/libvelmora_http_plugin.so.sha256"
  echo "older debug information" >"$dist/libvelmora_http_plugin.so.debug"
  out=$(env VELMORA_RELEASE_ROOT="$tmp/$name/root" VELMORA_DIST_DIR="$dist" "$@" "$release" 2>&1 </dev/null)
  status=$?
  [ "$status" -ne 0 ] || problems+=("exited 0")
  while IFS= read -r text; do
    grep -qF -- "$text" <<<"$out" || problems+=("did not say: $text")
  done <<<"$expected"
  [ ! -e "$dist/libvelmora_http_plugin.so" ] || problems+=("left $dist/libvelmora_http_plugin.so")
  [ ! -e "$dist/libvelmora_http_plugin.so.sha256" ] || problems+=("left the .sha256")
  [ ! -e "$dist/libvelmora_http_plugin.so.debug" ] || problems+=("left the .debug")
  [ ! -e "$tmp/$name/root" ] || problems+=("left a root at $tmp/$name/root")
  if compgen -G "$tmp/$name/root.new.*" >/dev/null; then problems+=("left a half-made root"); fi
  if [ "${#problems[@]}" -eq 0 ]; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    text=$(printf '%s; ' "${problems[@]}")
    printf 'FAIL: %s: %s\n' "$name" "${text%; }"
    printf '%s\n' "$out" | sed 's/^/  | /'
    failed=$((failed + 1))
  fi
}

# These cases get past the check for the test suite wherever it is missing.
run_case no-debootstrap "apt-get install debootstrap" VELMORA_RELEASE_ALLOW_SKIPS=1 \
  VELMORA_DEBOOTSTRAP=/nonexistent/debootstrap
# Port 9 on loopback (discard) has no archive: the same answer as no network.
run_case unreachable-archive "needs network access" VELMORA_RELEASE_ALLOW_SKIPS=1 \
  VELMORA_DEBIAN_MIRROR=http://127.0.0.1:9/debian
# Reached through a symbolic link, so only the resolved path shows where it is.
ln -s "$here/.." "$tmp/source-link"
run_case root-inside-source-tree "inside the source tree" VELMORA_RELEASE_ALLOW_SKIPS=1 \
  VELMORA_RELEASE_ROOT="$tmp/source-link/velmora-root"

# Tests left out: the refusal comes before any root is made; allowed, the
# run goes on to the root, which debootstrap cannot make here.
run_case narrowed-tests "leaves tests out (-R)
VELMORA_RELEASE_ALLOW_SKIPS=1 as well" VELMORA_RELEASE_ALLOW_SKIPS=0 VELMORA_RELEASE_CTEST_ARGS="-R Integration" \
  VELMORA_DEBOOTSTRAP=/nonexistent/debootstrap
run_case narrowed-tests-long-form "leaves tests out (--exclude-regex=Soak --stop-on-failure)" \
  VELMORA_RELEASE_ALLOW_SKIPS=0 VELMORA_RELEASE_CTEST_ARGS="--output-on-failure --exclude-regex=Soak --stop-on-failure" \
  VELMORA_DEBOOTSTRAP=/nonexistent/debootstrap
run_case narrowed-tests-allowed "allowed by VELMORA_RELEASE_ALLOW_SKIPS=1
apt-get install debootstrap" VELMORA_RELEASE_ALLOW_SKIPS=1 VELMORA_RELEASE_CTEST_ARGS="-R Integration" \
  VELMORA_DEBOOTSTRAP=/nonexistent/debootstrap

# A clone with nothing beside it: the answer comes before any root is made,
# here before debootstrap is looked for. Allowed skips go on to the root.
mkdir -p "$tmp/alone/clone/scripts"
cp "$here/release.sh" "$tmp/alone/clone/scripts/"
release=$tmp/alone/clone/scripts/release.sh
run_case no-test-suite "the JSON test suite is not at ../shared/data/json-test-suite
JSONTestSuite
VELMORA_RELEASE_ALLOW_SKIPS=1 to accept the skips" VELMORA_RELEASE_ALLOW_SKIPS=0 \
  VELMORA_DEBOOTSTRAP=/nonexistent/debootstrap
run_case no-test-suite-allowed "apt-get install debootstrap" VELMORA_RELEASE_ALLOW_SKIPS=1 \
  VELMORA_DEBOOTSTRAP=/nonexistent/debootstrap

echo "release failures: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
