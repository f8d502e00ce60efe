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
  if (cd "$dir" && ctest --output-on-failure -j "$jobs"); then ran+=("lua-$lua"); else failed+=("lua-$lua"); fi
done

# The install script itself, under a fake apt-get.
echo "== deps"
if bash tests/deps_test.sh; then ran+=(deps); else failed+=(deps); fi

# Sanitizers and fuzzing, with clang, on Lua 5.4.
if command -v clang++ >/dev/null && pkg-config --exists lua5.4; then
  run_suite() {  # name, ctest filter, cmake options...
    local name=$1 filter=$2; shift 2
    echo "== $name"
    CC=clang CXX=clang++ cmake -S . -B "build/$name" -DTOVI_LUA=5.4 "$@" >/dev/null
    cmake --build "build/$name" -j "$jobs" >/dev/null
    if (cd "build/$name" && ctest --output-on-failure -j "$jobs" -R "$filter"); then
      ran+=("$name"); else failed+=("$name"); fi
  }
  run_suite asan+ubsan . -DTOVI_SANITIZE=address,undefined
  run_suite tsan /cpp -DTOVI_SANITIZE=thread
  # the plain regexec path of C libraries without REG_STARTEND (musl); the
  # large-subject tests are left out, since that walk is quadratic
  run_suite no-startend 'behaviour|misuse|/cpp$' -DTOVI_NO_STARTEND=ON -DTOVI_SANITIZE=address,undefined

  echo "== fuzz (${TOVI_FUZZ_SECONDS:-60} s)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DTOVI_LUA=5.4 -DTOVI_FUZZ=ON -DTOVI_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs" >/dev/null
  corpus=$(mktemp -d)
  # one state serves the run, so objects outlive an input by design: leaks
  # are valgrind's and the heap check's to find, not LeakSanitizer's
  if build/fuzz/fuzz/tovi_fuzz -max_total_time="${TOVI_FUZZ_SECONDS:-60}" -max_len=512 -timeout=10 -detect_leaks=0 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus" fuzz/seeds \
       > build/fuzz/fuzz.log 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|cov:' build/fuzz/fuzz.log | tail -n 4
    ran+=(fuzz)
  else
    tail -n 40 build/fuzz/fuzz.log
    failed+=(fuzz)
  fi
  rm -rf "$corpus"
else
  echo "== clang or Lua 5.4 missing: sanitizers and fuzzing skipped"
fi

echo "== ran: ${ran[*]:-none}${failed:+; failed: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ] && [ ${#ran[@]} -gt 0 ]
