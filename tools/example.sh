#!/usr/bin/env bash
# Builds tovi for Lua 5.4 and runs the example grep on its sample data:
# the failed requests, with line numbers, user and status captured.
# Arguments, when given, go to the example instead (grep.lua's options,
# a pattern and files), and mean what they mean where the command is typed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" example
cmake -S "$root" -B "$root/build/example" -DTOVI_LUA=5.4 -DTOVI_TESTS=OFF >/dev/null
cmake --build "$root/build/example" -j "$(nproc)" >/dev/null
export LUA_CPATH="$root/build/example/?.so"
# its messages name this command, as it was typed
export TOVI_EXAMPLE_NAME="${TOVI_EXAMPLE_NAME:-$(basename "$0")}"
if [ $# -eq 0 ]; then
  set -- -n -g 'user=(u[0-9]+) status=(fail) path=([^ ]+)' "$root/examples/sample.log"
fi
exec lua5.4 "$root/examples/grep.lua" "$@"
