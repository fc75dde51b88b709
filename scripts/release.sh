#!/usr/bin/env bash
# Builds the portable release of libvelmora_http_plugin.so.
#
# The plugin carries its C++ runtime statically, so the glibc it is built
# against decides which servers can load it. Built in a Debian 11 (bullseye)
# i386 root with GCC 10 and glibc 2.31 it needs nothing newer than
# GLIBC_2.18; built on a current system it needs the newest glibc there.
#
# Steps: make (or reuse) the bullseye root, build the plugin there in Release
# mode with debug information and the project's own toolchain file, split the
# debug information into a file of its own and strip the plugin, build it a
# second time in another directory and require the same bytes, check the
# stripped artifact (tools/check_release_artifact.py), run the emulated-host
# test suite in the root against it, and only then publish:
#   dist/libvelmora_http_plugin.so          stripped; names the commit it is from
#   dist/libvelmora_http_plugin.so.debug    its debug information (.gnu_debuglink)
#   dist/libvelmora_http_plugin.so.sha256   sums of both (sha256sum -c format)
#   dist/LICENSE
#
# Usage: scripts/release.sh [--rebuild-root]    (as root: debootstrap and chroot need it)
#
# Environment:
#   VELMORA_RELEASE_ROOT    the bullseye root; default /var/cache/velmora/bullseye-i386.
#                           Made when missing, reused when complete.
#   VELMORA_DEBIAN_MIRROR   Debian archive to make the root from; default: the Debian
#                           archive in this machine's apt sources, else debootstrap's own.
#   VELMORA_DIST_DIR        where the artifact goes; default <source tree>/dist
#   VELMORA_FAST_FLOAT_INCLUDE_DIR  directory holding fast_float/fast_float.h, copied into
#                           the root because bullseye's archive has no libfast-float-dev;
#                           default /usr/include (this machine's libfast-float-dev)
#   VELMORA_RELEASE_JOBS    parallel build and test jobs; default nproc
#   VELMORA_RELEASE_CTEST_ARGS  extra ctest arguments, for trying things (e.g. -R Integration);
#                           one that narrows the tests (-R, -E, -L, -LE, -I, -U, -N,
#                           --rerun-failed, --stop-on-failure and their long forms) makes
#                           the script refuse to publish, unless VELMORA_RELEASE_ALLOW_SKIPS=1
#   VELMORA_DEBOOTSTRAP     the debootstrap command; default debootstrap
#   VELMORA_RELEASE_ALLOW_SKIPS  1: a test skipped in the root is a warning, not a failure
#                           (e.g. a checkout without the JSON test suite in
#                           ../shared/data/json-test-suite, which is checked first),
#                           and so are tests that VELMORA_RELEASE_CTEST_ARGS leaves out

set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$script_dir/.." && pwd)

suite=bullseye
arch=i386
artifact_name=libvelmora_http_plugin.so
root=${VELMORA_RELEASE_ROOT:-/var/cache/velmora/bullseye-i386}
dist_dir=${VELMORA_DIST_DIR:-$source_dir/dist}
fast_float_dir=${VELMORA_FAST_FLOAT_INCLUDE_DIR:-/usr/include}
jobs=${VELMORA_RELEASE_JOBS:-$(nproc 2>/dev/null || echo 2)}
debootstrap_cmd=${VELMORA_DEBOOTSTRAP:-debootstrap}
# What the build and the tests need, no more (python3 runs the end-to-end
# tests' loopback HTTP server; without it they skip; velmora-host's paths
# reads bodies with nlohmann::json, 3.9 in bullseye). Bump root_format when
# the root's setup below changes; a changed list alone remakes it too.
root_packages="g++ make cmake libgtest-dev libgmock-dev libcurl4-openssl-dev nlohmann-json3-dev python3"
root_format=2
stamp_name=.velmora-release-root
stamp_line="velmora-release-root format=$root_format suite=$suite arch=$arch packages=$root_packages"

rebuild_root=0
for arg in "$@"; do
  case $arg in
    --rebuild-root) rebuild_root=1 ;;
    -h|--help) sed -n '2,/^$/{s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "release: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
  esac
done

log() { printf 'release: %s\n' "$*" >&2; }
die() { printf 'release: error: %s\n' "$*" >&2; exit 1; }
seconds() { date +%s; }

# --- cleanup ---------------------------------------------------------------
mounted=()       # mount points to undo, in order of mounting
scratch=()       # directories and files to remove on exit

# Everything mounted under $1, deepest first.
mounts_under() {
  awk -v p="$1" '$5 == p || index($5, p "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# rm -rf that never follows a mount out of the tree: a stale bind mount of
# /dev or /proc under a root must not take the host's files with it.
safe_rm() {
  local dir=$1 m
  [ -e "$dir" ] || return 0
  for m in $(mounts_under "$dir"); do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  if [ -n "$(mounts_under "$dir")" ]; then
    log "not removing $dir: something is still mounted under it"
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

cleanup() {
  local status=$? i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || log "could not unmount ${mounted[i]}"
  done
  for i in "${scratch[@]}"; do safe_rm "$i" || true; done
  if [ "$status" -ne 0 ]; then
    log "FAILED (exit $status); nothing was published at $dist_dir/$artifact_name"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_proc() {
  mount -t proc proc "$1/proc"
  mounted+=("$1/proc")
}

unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}"; done
  mounted=()
}

# Runs a command in a root with a clean environment.
in_root() {
  local dir=$1; shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TMPDIR=/tmp DEBIAN_FRONTEND=noninteractive "$@"
}

# A failed run must not leave an older artifact looking like this run's.
rm -f "$dist_dir/$artifact_name" "$dist_dir/$artifact_name.sha256" "$dist_dir/$artifact_name.debug"

# --- preflight -------------------------------------------------------------
[ "$(id -u)" -eq 0 ] || die "must run as root: debootstrap, chroot and mount need it (try: sudo $0)"
for tool in chroot mount umount flock sha256sum tar python3; do
  command -v "$tool" >/dev/null 2>&1 || die "'$tool' not found; it is needed to build the release"
done
# A release runs the whole suite: arguments that leave tests out would make
# it publish on the strength of some of them.
narrowing=()
# shellcheck disable=SC2086  # the arguments split as ctest will get them
for argument in ${VELMORA_RELEASE_CTEST_ARGS:-}; do
  case $argument in
    -R* | -E* | -L* | -I* | -U | -N | --tests-regex* | --exclude-regex* | --label-regex* | --label-exclude* | \
      --tests-information* | --union | --show-only* | --rerun-failed | --stop-on-failure | -FA* | -FS* | -FC* | \
      --fixture-exclude-* | --tests-from-file* | --exclude-from-file*)
      narrowing+=("$argument") ;;
  esac
done
if [ "${#narrowing[@]}" -gt 0 ]; then
  if [ "${VELMORA_RELEASE_ALLOW_SKIPS:-0}" = 1 ]; then
    log "warning: VELMORA_RELEASE_CTEST_ARGS leaves tests out (${narrowing[*]}); allowed by VELMORA_RELEASE_ALLOW_SKIPS=1"
  else
    die "VELMORA_RELEASE_CTEST_ARGS=\"$VELMORA_RELEASE_CTEST_ARGS\" leaves tests out (${narrowing[*]}), and a release runs the whole suite.
  Unset it to make a release, or set VELMORA_RELEASE_ALLOW_SKIPS=1 as well to publish what those tests alone passed."
  fi
fi
# The conformance tests read the JSON test suite from beside the source tree;
# without it they skip, and the skips would fail the release only after the
# root, both builds and the tests.
test_suite=$(realpath -m "$source_dir/../shared/data/json-test-suite")
if ! compgen -G "$test_suite/test_parsing/*.json" >/dev/null; then
  if [ "${VELMORA_RELEASE_ALLOW_SKIPS:-0}" = 1 ]; then
    log "warning: the JSON test suite is not at $test_suite; its conformance tests will skip (allowed by VELMORA_RELEASE_ALLOW_SKIPS=1)"
  else
    die "the JSON test suite is not at ../shared/data/json-test-suite beside the source tree ($test_suite).
  That folder is Nicolas Seriot's JSONTestSuite: the conformance tests (tests/json_conformance_test.cpp)
  read its test_parsing/*.json files. Without them those tests skip, and a skipped test fails the
  release. Put the suite there, or set VELMORA_RELEASE_ALLOW_SKIPS=1 to accept the skips."
  fi
fi
root=$(realpath -m "$root")
case "$root/" in
  "$source_dir"/*) die "VELMORA_RELEASE_ROOT=$root is inside the source tree; put it outside (default /var/cache/velmora/bullseye-i386)" ;;
  /) die "VELMORA_RELEASE_ROOT must not be /" ;;
esac

mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9 || die "could not lock $root.lock"

# --- the bullseye root -------------------------------------------------------
# The Debian archive this machine already uses, when its sources name one.
machine_debian_mirror() {
  command -v apt-get >/dev/null 2>&1 || return 0
  # shellcheck disable=SC2016  # apt's own $(FIELD) placeholders
  apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null |
    awk '$1 == "deb" && $2 ~ /\/debian(\/|$)/ && $3 !~ /-/ && $4 == "main" { sub(/\/$/, "", $2); print $2; exit }'
}

make_root() {
  local new="$root.new.$$" mirror started log_file fast_float_source
  if ! command -v "$debootstrap_cmd" >/dev/null 2>&1; then
    die "debootstrap not found: it makes the Debian 11 root the release is built in.
  Install it (Debian/Ubuntu): apt-get install debootstrap debian-archive-keyring
  then run this script again."
  fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -r "$keyring" ] || die "Debian's archive keyring $keyring is missing; install it: apt-get install debian-archive-keyring"

  local stale
  for stale in "$root".new.*; do [ -d "$stale" ] && { log "removing leftover $stale"; safe_rm "$stale"; }; done
  scratch+=("$new")

  mirror=${VELMORA_DEBIAN_MIRROR:-$(machine_debian_mirror)}
  log "making the $suite $arch root in $new (mirror: ${mirror:-debootstrap default})"
  started=$(seconds)
  log_file="$new.log"
  scratch+=("$log_file")
  local include
  include=$(echo "$root_packages" | tr ' ' ',')
  if ! "$debootstrap_cmd" --arch="$arch" --variant=minbase --keyring="$keyring" --include="$include" \
      "$suite" "$new" ${mirror:+"$mirror"} >"$log_file" 2>&1; then
    tail -n 20 "$log_file" >&2
    if grep -qE 'Failed getting release file|Failure trying to run|Couldn.t download|Temporary failure|Could not resolve' "$log_file"; then
      local source_name=${mirror:-"debootstrap's default mirror"}
      die "could not get Debian $suite from $source_name.
  The release root is made from Debian's archive: this machine needs network access to it.
  If this machine reaches only another Debian mirror, or $suite has moved to Debian's archive
  of old releases, set VELMORA_DEBIAN_MIRROR to a Debian archive URL that carries $suite."
    fi
    die "debootstrap failed (log above)"
  fi

  # bullseye's archive has no libfast-float-dev: then the build machine's
  # headers go in (header-only, so their architecture does not matter).
  mount_proc "$new"
  if in_root "$new" apt-cache show libfast-float-dev >/dev/null 2>&1; then
    in_root "$new" apt-get install -y --no-install-recommends libfast-float-dev >&2
    fast_float_source="libfast-float-dev from the $suite archive"
  else
    if [ ! -r "$fast_float_dir/fast_float/fast_float.h" ]; then
      die "the $suite archive has no fast_float headers and this machine has none at $fast_float_dir/fast_float.
  Install them here: apt-get install libfast-float-dev
  (or set VELMORA_FAST_FLOAT_INCLUDE_DIR to a directory holding fast_float/fast_float.h)"
    fi
    mkdir -p "$new/usr/local/include"
    cp -a "$fast_float_dir/fast_float" "$new/usr/local/include/"
    fast_float_source="$fast_float_dir/fast_float of the build machine"
    if [ "$fast_float_dir" = /usr/include ] && command -v dpkg-query >/dev/null 2>&1; then
      fast_float_source="$fast_float_source ($(dpkg-query -W -f '${Package} ${Version}' libfast-float-dev 2>/dev/null || echo unpackaged))"
    fi
  fi
  in_root "$new" apt-get clean
  unmount_all

  # Tests serve HTTP on loopback and may name it.
  [ -s "$new/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$new/etc/hosts"

  {
    echo "$stamp_line"
    echo "created: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "mirror: ${mirror:-debootstrap default}"
    echo "fast_float: $fast_float_source"
    echo "gcc: $(in_root "$new" g++ --version | head -n 1)"
    echo "cmake: $(in_root "$new" cmake --version | head -n 1)"
    echo "glibc: $(in_root "$new" /usr/bin/ldd --version | head -n 1)"
  } >"$new/$stamp_name"

  # Swap in whole, so an interrupted run never leaves a root that looks complete.
  if [ -e "$root" ]; then
    mv "$root" "$root.old.$$"
    scratch+=("$root.old.$$")
  fi
  mv "$new" "$root"
  log "root ready in $(( $(seconds) - started ))s: $root"
}

if [ -e "$root" ] && [ ! -f "$root/$stamp_name" ]; then
  die "$root exists but is not a complete release root (no $stamp_name); remove it or set VELMORA_RELEASE_ROOT elsewhere"
fi
if [ "$rebuild_root" -eq 1 ] || [ ! -f "$root/$stamp_name" ] || [ "$(head -n 1 "$root/$stamp_name")" != "$stamp_line" ]; then
  make_root
else
  log "reusing the root at $root"
  # Under the lock nothing else uses the root: mounts and build directories
  # still there are from a run that was killed before it could clean up.
  for stale in $(mounts_under "$root"); do umount "$stale" || umount -l "$stale"; done
  for stale in "$root"/velmora-release.*; do [ -d "$stale" ] && { log "removing leftover $stale"; safe_rm "$stale"; }; done
fi
sed 's/^/release: root /' "$root/$stamp_name" >&2

# --- build -----------------------------------------------------------------
# Each run builds in a directory of its own inside the root; the paths of it
# that debug information would record are mapped to fixed ones, so that the
# bytes do not depend on the run.
work=/velmora-release.$$
scratch+=("$root$work")
mkdir -p "$root$work/src"

# The commit the plugin names in its version string; the copy in the root has
# no .git to ask.
commit=unknown
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
   commit=$(git -C "$source_dir" rev-parse --short=12 HEAD 2>/dev/null); then
  [ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ] || commit="$commit-dirty"
else
  commit=unknown
fi

# The tree as the developer sees it: tracked and new files, not ignored ones
# (no build directories, no dist/).
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  log "sources: $(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo 'no commit yet')"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -xf - -C "$root$work/src"
else
  tar -C "$source_dir" --exclude=./.git --exclude='./build*' --exclude=./dist -cf - . | tar -xf - -C "$root$work/src"
fi
# Test data lives beside the source tree (../shared/data), read from there by
# the tests; without it they skip, and a skip fails the release.
if [ -d "$source_dir/../shared/data" ]; then
  mkdir -p "$root$work/shared"
  cp -a "$source_dir/../shared/data" "$root$work/shared/"
fi

# build_plugin DIR: configures DIR in the root, builds the plugin there, and
# splits the built file into the stripped plugin, in place, and its debug file
# beside it. Sets built_library to the plugin's path outside the root.
built_library=
build_plugin() {
  local dir=$1 found
  in_root "$root" cmake -S "$work/src" -B "$dir" \
    -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON \
    -DVELMORA_COMMIT="$commit" \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g -ffile-prefix-map=$work/src=/usr/src/velmora-http-plugin -ffile-prefix-map=$dir=/usr/src/velmora-http-plugin/build"
  in_root "$root" cmake --build "$dir" --target velmora_http_plugin -j "$jobs"
  mapfile -t found < <(find "$root$dir" -name "$artifact_name" -type f)
  [ "${#found[@]}" -eq 1 ] || die "expected one $artifact_name in $dir, found ${#found[@]}: ${found[*]:-none}"
  # The stripped file replaces the built one, so that the tests below load
  # the very bytes that ship; the build sees it as up to date.
  # shellcheck disable=SC2016  # $1 is the inner shell's
  in_root "$root" /bin/sh -c 'cd "$1" && objcopy --only-keep-debug "$2" "$2.debug" &&
    objcopy --strip-unneeded --add-gnu-debuglink="$2.debug" "$2" "$2.stripped" && mv "$2.stripped" "$2"' \
    sh "$(dirname "${found[0]#"$root"}")" "$artifact_name"
  built_library=${found[0]}
}

mount_proc "$root"
started=$(seconds)
log "configuring and building the plugin (Release, GCC in the root, commit $commit)"
build_plugin "$work/build"
library=$built_library
build_seconds=$(( $(seconds) - started ))
digest=$(sha256sum "$library" | cut -d' ' -f1)
debug_digest=$(sha256sum "$library.debug" | cut -d' ' -f1)

log "building it again in another directory: the release must not depend on where or when it was built"
build_plugin "$work/build-again"
again=$built_library
for suffix in "" .debug; do
  if ! cmp -s "$library$suffix" "$again$suffix"; then
    die "two builds of the same sources differ: $artifact_name$suffix $(sha256sum "$library$suffix" | cut -d' ' -f1) and $(sha256sum "$again$suffix" | cut -d' ' -f1)"
  fi
done
log "both builds give sha256 $digest ($artifact_name) and $debug_digest (.debug)"

log "checking the artifact"
python3 "$source_dir/tools/check_release_artifact.py" "$library" --debug-file "$library.debug"

# --- tests in the root -------------------------------------------------------
started=$(seconds)
log "building and running the emulated-host tests in the root against it"
in_root "$root" cmake --build "$work/build" -j "$jobs"
ctest_log=$root$work/ctest.log
# shellcheck disable=SC2016,SC2086  # $1 and $@ are the inner shell's; extra arguments split on purpose
in_root "$root" /bin/sh -c 'cd "$1" && shift && exec ctest --output-on-failure --no-tests=error --timeout 300 "$@"' \
  sh "$work/build" -j "$jobs" ${VELMORA_RELEASE_CTEST_ARGS:-} | tee "$ctest_log"
test_seconds=$(( $(seconds) - started ))
# A skipped test proves nothing about glibc 2.31. ctest reports GoogleTest's
# skips as its own, in the list of tests that did not run.
skipped=$(grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$ctest_log" || true)
if [ -n "$skipped" ]; then
  printf '%s\n' "$skipped" >&2
  if [ "${VELMORA_RELEASE_ALLOW_SKIPS:-0}" = 1 ]; then
    log "warning: $(grep -c . <<<"$skipped") test(s) skipped in the root (allowed by VELMORA_RELEASE_ALLOW_SKIPS=1)"
  else
    die "$(grep -c . <<<"$skipped") test(s) skipped in the root; the release needs all of them to run there (VELMORA_RELEASE_ALLOW_SKIPS=1 accepts that)"
  fi
fi
[ "$(sha256sum "$library" | cut -d' ' -f1)" = "$digest" ] || die "$artifact_name changed while the tests were built; the tested file is not the checked one"
unmount_all

# --- publish -----------------------------------------------------------------
mkdir -p "$dist_dir"
staging=$(mktemp -d "$dist_dir/.staging.XXXXXX")
scratch+=("$staging")
cp "$library" "$staging/$artifact_name"
cp "$library.debug" "$staging/$artifact_name.debug"
cp "$source_dir/LICENSE" "$staging/LICENSE"
(cd "$staging" && sha256sum "$artifact_name" "$artifact_name.debug" >"$artifact_name.sha256" &&
   sha256sum -c --quiet "$artifact_name.sha256")
mv -f "$staging/LICENSE" "$dist_dir/LICENSE"
mv -f "$staging/$artifact_name.debug" "$dist_dir/$artifact_name.debug"
mv -f "$staging/$artifact_name" "$dist_dir/$artifact_name"
mv -f "$staging/$artifact_name.sha256" "$dist_dir/$artifact_name.sha256"

log "plugin build ${build_seconds}s, tests ${test_seconds}s"
log "published $dist_dir/$artifact_name (stripped), $artifact_name.debug, $artifact_name.sha256 and LICENSE"
log "version: $(grep -ao 'velmora-http-plugin [ -~]*' "$dist_dir/$artifact_name" | head -n 1)"
log "sha256 $digest"
