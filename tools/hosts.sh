#!/usr/bin/env bash
# tovi inside programs that embed Lua: each host runs tests/hosts/check.lua
# its own way, with the build for its own Lua, and must report "ok" and
# exit 0. A host that is not installed is skipped in one line naming its
# Debian package.
#   tools/hosts.sh [--install] [HOST ...]
#     --install   first install every host's package (apt-get --no-remove)
# Nothing a host runs reaches the network; servers listen on loopback only
# and are stopped by their PID.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# name, the command it needs, its package, the Lua it embeds
hosts=(
  "neovim nvim neovim luajit"
  "rpm rpm rpm 5.3"
  "pandoc pandoc pandoc 5.3"
  "texlua texlua texlive-binaries 5.3"
  "tshark tshark tshark 5.2"
  "sysbench sysbench sysbench luajit"
  "haproxy haproxy haproxy 5.3"
)

install=0
if [ "${1:-}" = --install ]; then install=1; shift; fi
wanted=("$@")

if [ "$install" = 1 ]; then
  pkgs=()
  for h in "${hosts[@]}"; do read -r _ cmd pkg _ <<<"$h"; command -v "$cmd" >/dev/null || pkgs+=("$pkg"); done
  if [ ${#pkgs[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-remove "${pkgs[@]}"
  fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check=$root/tests/hosts/check.lua

# The modules for one Lua, built once per run.
build_for() {  # lua -> prints the build folder
  local dir=$root/build/hosts-$1
  if [ ! -f "$dir/.built" ]; then
    cmake -S "$root" -B "$dir" -DTOVI_LUA="$1" -DTOVI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
    touch "$dir/.built"
  fi
  echo "$dir"
}

# Each host's way of running a Lua file: run_NAME WORKDIR LUAFILE
run_neovim() { nvim --headless --clean -u NONE -c "luafile $2" -c "qa!"; }
run_rpm() { rpm --eval "%{lua: dofile('$2')}"; }
run_pandoc() {
  printf 'dofile([[%s]])\nreturn {}\n' "$2" >"$1/filter.lua"
  echo "x" | pandoc --lua-filter="$1/filter.lua" -f markdown -t plain
}
run_texlua() { texlua "$2"; }
run_tshark() {
  # an empty capture: the pcap header alone
  printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' \
    >"$1/empty.pcap"
  HOME=$1 tshark -X "lua_script:$2" -r "$1/empty.pcap"
}
run_sysbench() {
  printf 'dofile([[%s]])\nfunction event() end\n' "$2" >"$1/bench.lua"
  sysbench --threads=1 --events=1 "$1/bench.lua" run
}
run_haproxy() {
  # checked, not started (-c): the listener is never bound
  printf 'global\n  lua-load %s\ndefaults\n  mode http\n  timeout client 1s\n  timeout server 1s\n  timeout connect 1s\nfrontend f\n  bind 127.0.0.1:18080\n' \
    "$2" >"$1/haproxy.cfg"
  haproxy -c -f "$1/haproxy.cfg"
}

passed=0 failed=0 skipped=0
for h in "${hosts[@]}"; do
  read -r name cmd pkg lua <<<"$h"
  if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $name "* ]]; then continue; fi
  if ! command -v "$cmd" >/dev/null; then
    echo "host $name: skipped, not installed (Debian: $pkg)"
    skipped=$((skipped + 1))
    continue
  fi
  dir=$(build_for "$lua")
  work=$tmp/$name
  mkdir -p "$work"
  result=$work/result
  rc=0
  export -f "run_$name"
  TOVI_HOST_CPATH="$dir/?.so" TOVI_HOST_RESULT=$result timeout 300 bash -c '"run_$0" "$@"' "$name" "$work" "$check" \
    >"$work/log" 2>&1 </dev/null || rc=$?
  line=$(cat "$result" 2>/dev/null || echo "no result")
  if [ "$rc" -eq 0 ] && [[ "$line" == ok* ]]; then
    echo "host $name ($lua): $line"
    passed=$((passed + 1))
  else
    echo "host $name ($lua): FAILED, exit $rc: $line"
    tail -n 20 "$work/log" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "hosts: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
