#!/usr/bin/env bash
# Linear time, beside regexec alone: bench/linear.cpp on each Lua named
# (default 5.4 and LuaJIT), built for release.
#   bench/linear.sh [5.1 5.2 5.3 5.4 luajit]
set -euo pipefail
cd "$(dirname "$0")/.."
luas=("$@")
[ ${#luas[@]} -gt 0 ] || luas=(5.4 luajit)
for lua in "${luas[@]}"; do
  echo "== Lua $lua"
  dir=build/bench-$lua
  cmake -S . -B "$dir" -DTOVI_LUA="$lua" -DTOVI_BENCH=ON -DTOVI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j 8 --target tovi_linear >/dev/null
  "$dir/bench/tovi_linear"
done
