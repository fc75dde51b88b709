#!/usr/bin/env bash
# The plugin at work, with no game server and no outside network: installs
# what the build needs (scripts/install_deps.sh), builds the plugin and
# velmora-host, starts the loopback web server on 127.0.0.1 serving the sample
# documents of tools/demo-data, and runs velmora-host against it: a GET, a JSON
# read by path, typed reads and writes, a POST, an array's size, and every
# path a script can read, folded by shape and then below one element. Stops the
# server when done, unless --serve keeps it serving for trying velmora-host by
# hand, until Ctrl-C.
#
# Usage: scripts/demo.sh [--serve] [--port N]
#   --serve     keep the web server running after the demonstration
#   --port N    serve on 127.0.0.1:N (default: a free port)
# BUILD_DIR picks the build directory (default build/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

serve=0
port_wanted=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --serve) serve=1 ;;
    --port)
      [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || { echo "demo: --port needs a number" >&2; exit 2; }
      port_wanted=$2
      shift ;;
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "demo: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

bash "$root/scripts/install_deps.sh"

echo "==> building the plugin and velmora-host in $build"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel "$jobs" --target velmora_http_plugin velmora-host >/dev/null
velmora_host="$build/tools/velmora-host"

work="$(mktemp -d)"
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

lifetime=300
[[ $serve -eq 1 ]] && lifetime=0
python3 "$root/tools/loopback_server.py" --root "$root/tools/demo-data" --port "$port_wanted" \
  --lifetime "$lifetime" >"$work/server.out" &
server_pid=$!
port=
for _ in $(seq 100); do
  port="$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/server.out")"
  [[ -n $port ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "demo: the loopback server did not start" >&2
  exit 1
fi
base="http://127.0.0.1:$port"
echo "==> loopback server on $base, serving $(cd "$root" && echo tools/demo-data)"

# An argument as it would be typed.
shown() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}

step() {
  local title=$1 line="\$ velmora-host"
  shift
  for arg in "$@"; do line+=" $(shown "$arg")"; done
  echo
  echo "==> $title"
  echo "$line"
  "$velmora_host" "$@"
}

step "GET a text document: the httpGet callback receives the body" \
  get "$base/motd.txt"
step "GET a JSON document and read it by path" \
  get-json "$base/server.json" name maxPlayers tickRate map.name map.spawns.1.0 rules.0
step "POST a JSON body: the server echoes it, the plugin parses the answer" \
  post-json "$base/echo" '{"player": "Ana", "score": 1520, "team": "red"}' player score team
step "The size of an array, and its elements" \
  get-json "$base/leaderboard.json" entries.size entries.0.player entries.0.score entries.2.accuracy
step "One accessor each, and writes made in the callback before the reads" \
  get-json "$base/server.json" --set-int maxPlayers=32 --set-string map.name=Harbor int:maxPlayers \
  string:maxPlayers float:tickRate map.name
step "Every path a script can read, array elements folded by shape, with what each read gives" \
  paths --shape "$base/server.json"
step "The same below one element: each line is a read get-json takes as it is" \
  paths "$base/leaderboard.json" entries.0
echo
echo "==> done: every step called back through the plugin"
if [[ $serve -eq 1 ]]; then
  echo
  echo "==> still serving $base (tools/demo-data) until Ctrl-C; try, in another terminal:"
  echo "    $velmora_host get-json $base/server.json name map.spawns.size"
  wait "$server_pid" || true
  server_pid=
else
  echo "    (scripts/demo.sh --serve keeps the web server running to try velmora-host by hand)"
fi
