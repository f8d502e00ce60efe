#!/usr/bin/env bash
# Builds tovi for Lua 5.4 and runs the example grep on its sample data:
# the failed requests, with line numbers, user and status captured.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh example
cmake -S . -B build/example -DTOVI_LUA=5.4 -DTOVI_TESTS=OFF >/dev/null
cmake --build build/example -j "$(nproc)" >/dev/null
export LUA_CPATH="$PWD/build/example/?.so"
if [ $# -eq 0 ]; then
  set -- -n -g 'user=(u[0-9]+) status=(fail) path=([^ ]+)' examples/sample.log
fi
exec lua5.4 examples/grep.lua "$@"
