#!/usr/bin/env bash
# tovi beside Lua's own functions and Python's re on a generated 64 MiB log,
# in one run (Lua 5.4, C locale), then tovi's time in C.UTF-8 over its
# time in C: bash bench/peers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
command -v python3 >/dev/null || apt-get install -y --no-remove python3
dir=build/bench-5.4
cmake -S . -B "$dir" -DTOVI_LUA=5.4 -DTOVI_BENCH=ON -DTOVI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
lua5.4 bench/peers/gen_log.lua "$log"
{ LC_ALL=C lua5.4 bench/peers/tovi_lua.lua "$dir" "$log"; LC_ALL=C python3 bench/peers/python_re.py "$log"; } |
  awk '{ t[$1 " " $2] = $3; print }
       END { for (w = 2; w <= 6; w += (w == 3 ? 3 : 1)) {
               k = "W" w; if (!(("tovi " k) in t)) continue
               printf "%s: Lua/tovi %.1f, Python/tovi %.1f\n", k, t["Lua " k] / t["tovi " k], t["Python " k] / t["tovi " k] }
             printf "W1, W4 as passes over the text: %.1f, %.1f\n", t["tovi W1"] / t["pass W0"], t["tovi W4"] / t["pass W0"]
             printf "tovi/Lua: W4 (three plain finds) %.2f, W7 (lower, plain find) %.2f\n",
               t["tovi W4"] / t["Lua W4"], t["tovi W7"] / t["Lua W7"]
             printf "tovi/Lua: W5 (one find a line) %.2f\n", t["tovi W5"] / t["Lua W5"] }'
lua5.4 bench/peers/locales.lua "$dir" "$log"
lua5.4 bench/peers/beyond_ascii.lua "$dir" "$log"
