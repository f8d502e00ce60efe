#!/usr/bin/env bash
# The whole test suite: for every Lua installed (all five of Debian's after
# tools/deps.sh) and every Lua built from the sources beside the project, a
# build of its own and its ctest run, each test named after its Lua.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
ran=() failed=()
# Configures build/NAME with the cmake options, builds it and runs its
# ctest with the options after "--"; the outcome goes into ran or failed.
suite() {
  local name=$1 opts=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  if cmake -S . -B "build/$name" "${opts[@]}" >/dev/null && cmake --build "build/$name" -j "$jobs" >/dev/null &&
     (cd "build/$name" && ctest --output-on-failure -j "$jobs" "$@"); then
    ran+=("$name"); else failed+=("$name"); fi
}

for lua in 5.1 5.2 5.3 5.4 luajit; do
  interp=lua$lua pc=lua$lua
  [ "$lua" = luajit ] && interp=luajit pc=luajit
  if ! command -v "$interp" >/dev/null || ! pkg-config --exists "$pc"; then
    echo "== Lua $lua: not installed, skipped"
    continue
  fi
  echo "== Lua $lua"
  # subjects past INT_MAX bytes need ~4 GiB: once, on one Lua, is enough
  huge=OFF
  [ "$lua" = 5.4 ] && huge=ON
  suite "lua-$lua" -DTOVI_LUA="$lua" -DTOVI_HUGE_TESTS=$huge
done

# Luas that Debian lacks, from the sources beside the project: 5.5 with the
# whole suite, 5.0 with its case runner, Lua's API-checked builds, a Lua
# compiled as C++, and Lua with tovi on musl.
sources=${TOVI_LUA_SOURCES:-$PWD/../shared/lua}
source_suite() {  # name, Lua version, variant, ctest filter to leave out, cmake options...
  local name=$1 version=$2 variant=$3 exclude=$4 lua abi
  shift 4
  echo "== $name"
  if ! lua=$(bash tools/lua_from_source.sh "$version" "$variant"); then failed+=("$name"); return; fi
  abi=$(echo "$version" | cut -d. -f1,2)
  local opts=(-DTOVI_LUA="$abi" -DTOVI_LUA_INCDIR="$lua" -DTOVI_LUA_INTERP="$lua/lua" -DTOVI_TEST_PREFIX="$name")
  [ -f "$lua/liblua.a" ] && opts+=(-DTOVI_LUA_LIBRARY="$lua/liblua.a")
  suite "$name" "${opts[@]}" "$@" -- ${exclude:+-E "$exclude"}
}
if [ -d "$sources" ]; then
  source_suite lua5.5 5.5.0 plain ""
  source_suite lua5.0 5.0 plain ""
  # assertions at -O0 are slow under valgrind, and what they check is Lua's
  source_suite lua5.4.8-apicheck 5.4.8 apicheck memcheck
  source_suite lua5.5.0-apicheck 5.5.0 apicheck memcheck
  source_suite lua5.5.0-cxx 5.5.0 cxx "" -DTOVI_LUA_CXX=ON
  echo "== musl"
  if bash tools/musl.sh test; then ran+=(musl); else failed+=(musl); fi
else
  echo "== no Lua sources at $sources: Lua 5.0, 5.5, API-checked, C++ and musl builds skipped"
fi

# The install script itself, under a fake apt-get.
echo "== deps"
if bash tests/deps_test.sh; then ran+=(deps); else failed+=(deps); fi

# Sanitizers and fuzzing, with clang, on Lua 5.4.
if command -v clang++ >/dev/null && pkg-config --exists lua5.4; then
  run_suite() {  # name, ctest filter, cmake options...
    local name=$1 filter=$2; shift 2
    echo "== $name"
    suite "$name" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOVI_LUA=5.4 "$@" -- -R "$filter"
  }
  run_suite asan+ubsan . -DTOVI_SANITIZE=address,undefined
  run_suite tsan /cpp -DTOVI_SANITIZE=thread
  # the plain regexec path of C libraries without REG_STARTEND (musl); the
  # large-subject tests are left out, since that walk is quadratic
  run_suite no-startend 'behaviour|misuse|string|/cpp$' -DTOVI_NO_STARTEND=ON -DTOVI_SANITIZE=address,undefined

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
