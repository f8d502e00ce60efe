#!/usr/bin/env bash
# The whole test suite: for every Lua installed (all five after tools/deps.sh),
# a build of its own and its ctest run, each test named after its Lua.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
ran=() failed=()
for lua in 5.1 5.2 5.3 5.4 luajit; do
  interp=lua$lua pc=lua$lua
  [ "$lua" = luajit ] && interp=luajit pc=luajit
  if ! command -v "$interp" >/dev/null || ! pkg-config --exists "$pc"; then
    echo "== Lua $lua: not installed, skipped"
    continue
  fi
  echo "== Lua $lua"
  dir=build/$lua
  # subjects past INT_MAX bytes need ~4 GiB: once, on one Lua, is enough
  huge=OFF
  [ "$lua" = 5.4 ] && huge=ON
  cmake -S . -B "$dir" -DTOVI_LUA="$lua" -DTOVI_HUGE_TESTS=$huge >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  if (cd "$dir" && ctest --output-on-failure -j "$jobs"); then ran+=("$lua"); else failed+=("$lua"); fi
done

echo "== ran on Lua: ${ran[*]:-none}${failed:+; failed on: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ] && [ ${#ran[@]} -gt 0 ]
