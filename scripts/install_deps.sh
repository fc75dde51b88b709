#!/usr/bin/env bash
# Installs the Debian packages that building the plugin, velmora-host, the
# demonstration and the tests need, when any is missing: the i386 compiler and
# libraries (adding the i386 architecture to dpkg first), CMake, make,
# nlohmann::json for velmora-host's paths, python3 for the loopback server,
# and any further packages named as arguments. Nothing is done when all are
# installed.
# Runs apt-get as root, through sudo when not root.
set -euo pipefail

packages=(
  g++-multilib cmake make python3
  libcurl4-openssl-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libfast-float-dev nlohmann-json3-dev
  "$@"
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install_deps.sh: missing packages ${missing[*]}; run this as root, or install sudo" >&2
  exit 1
fi

echo "install_deps.sh: installing ${missing[*]}" >&2
dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
