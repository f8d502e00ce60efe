#!/usr/bin/env bash
# The benchmark, on every Lua installed (or those named): Google Benchmark
# timings of tovi beside the raw C regexec loop and Lua's own string
# functions in the same run, then instruction counts under callgrind.
#   bench/run.sh [--quick] [5.1 5.2 5.3 5.4 luajit musl]
# (musl: the walk's cost by subject size on musl, from the Lua sources
# beside the project)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

quick=() reps=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_min_time=0.3)
if [ "${1:-}" = --quick ]; then
  quick=(--quick) reps=(--benchmark_min_time=0.1)
  shift
fi
luas=("$@")
[ ${#luas[@]} -gt 0 ] || luas=(5.1 5.2 5.3 5.4 luajit musl)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u +%F)"
for lua in "${luas[@]}"; do
  if [ "$lua" = musl ]; then
    echo "== musl: [0-9]+ walk by subject size"
    rc=0
    bash tools/musl.sh bench || rc=$?
    [ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || exit "$rc"
    continue
  fi
  pc=lua$lua
  [ "$lua" = luajit ] && pc=luajit
  if ! pkg-config --exists "$pc"; then echo "== Lua $lua: not installed, skipped"; continue; fi
  echo "== Lua $lua"
  dir=build/bench-$lua
  cmake -S . -B "$dir" -DTOVI_LUA="$lua" -DTOVI_BENCH=ON -DTOVI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
  "$dir/bench/tovi_bench" "${quick[@]}" "${reps[@]}" --benchmark_color=false
  bash bench/instructions.sh "$dir/bench/tovi_instr"
done
