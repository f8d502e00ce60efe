#!/usr/bin/env bash
# The whole test suite: for every Lua installed (all five of Debian's after
# tools/deps.sh) and every Lua built from the sources beside the project, a
# build of its own and its ctest run, each test named after its Lua; then
# the install script, the sanitizers and the fuzzer. Each suite prints a
# line per phase; its full log is in build/logs/NAME.log. The run ends with
# the suites skipped (why, and what to do about it) and one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test

jobs=$(nproc)
logs=$PWD/build/logs
mkdir -p "$logs"
passed=() failed=() skipped=() remedies=()

# One phase of a suite: its output goes to the suite's log, one line here.
phase() {  # suite, label, command...
  local name=$1 label=$2 t0=$SECONDS
  shift 2
  if "$@" >>"$logs/$name.log" 2>&1; then
    echo "   $label: ok ($((SECONDS - t0)) s)"
  else
    echo "   $label: FAILED ($((SECONDS - t0)) s); log: build/logs/$name.log"
    return 1
  fi
}
begin() { echo "== $1"; : >"$logs/$1.log"; }
# The same, keeping what the log already holds (a Lua build from source).
resume() { echo "== $1"; }
outcome() {  # suite, status
  if [ "$2" -eq 0 ]; then passed+=("$1"); else failed+=("$1"); fi
}
# A suite of one command: a phase, then its outcome.
single() {  # suite, label, command...
  local name=$1 rc=0
  begin "$name"
  phase "$@" || rc=1
  outcome "$name" "$rc"
}
skip() {  # suite, reason, remedy
  echo "== $1: skipped: $2"
  skipped+=("$1: $2")
  local r
  for r in "${remedies[@]}"; do [ "$r" = "$3" ] && return; done
  remedies+=("$3")
}

# Configures build/NAME with the cmake options, builds it and runs its
# ctest (each test's line shown) with the options after "--".
suite() {
  local name=$1 opts=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local rc=0
  phase "$name" configure cmake -S . -B "build/$name" "${opts[@]}" &&
    phase "$name" build cmake --build "build/$name" -j "$jobs" &&
    { (cd "build/$name" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee -a "$logs/$name.log"; } ||
    rc=1
  outcome "$name" "$rc"
}

for lua in 5.1 5.2 5.3 5.4 luajit; do
  interp=lua$lua pc=lua$lua pkg="lua$lua and liblua$lua-dev"
  [ "$lua" = luajit ] && interp=luajit pc=luajit pkg="luajit and libluajit-5.1-dev"
  [ "$lua" = 5.1 ] && pkg="lua5.1 and liblua5.1-0-dev"
  if ! command -v "$interp" >/dev/null || ! pkg-config --exists "$pc"; then
    skip "lua-$lua" "Lua $lua is not installed" "install $pkg (tools/deps.sh test does)"
    continue
  fi
  begin "lua-$lua"
  # subjects past INT_MAX bytes need ~4 GiB: once, on one Lua, is enough
  huge=OFF
  [ "$lua" = 5.4 ] && huge=ON
  suite "lua-$lua" -DTOVI_LUA="$lua" -DTOVI_HUGE_TESTS=$huge
done

# Luas that Debian lacks, from the sources beside the project: 5.5 with the
# whole suite, 5.0 with its case runner, Lua's API-checked builds, a Lua
# compiled as C++, and Lua with tovi on musl.
sources=$(realpath -m "${TOVI_LUA_SOURCES:-$PWD/../shared/lua}")
# Said once: which archives are not at hand, and where they are fetched from.
missing_sources=()
for v in 5.0 5.1.1 5.4.8 5.5.0; do [ -f "$sources/lua-$v.tar.gz" ] || missing_sources+=("lua-$v.tar.gz"); done
if [ ${#missing_sources[@]} -gt 0 ]; then
  echo "Lua sources: ${missing_sources[*]} not in $sources; fetched from" \
       "${TOVI_LUA_URL:-https://github.com/lua/lua/archive/refs/tags} when it can be reached" \
       "(checked against pinned SHA-256s, kept in ${TOVI_LUA_CACHE:-~/.cache/tovi/lua})"
fi
sources_remedy="put lua-5.0.tar.gz, lua-5.1.1.tar.gz, lua-5.4.8.tar.gz and lua-5.5.0.tar.gz (git archives of the Lua team's tags) in $sources, name their folder in TOVI_LUA_SOURCES, or run where the Lua team's repository can be reached (tools/lua_from_source.sh fetches and checks them)"
# The Lua of a source build: its folder, or 3 when its archive can be had
# neither from the sources nor by fetching (the reason in build/logs).
lua_source() {  # suite, version, variant
  bash tools/lua_from_source.sh "$2" "$3" 2>>"$logs/$1.log"
}
# The 5.1.1 build is an interpreter alone: it runs modules built against
# the packaged 5.1 headers, whose library the C++ tests embed.
source_suite() {  # name, Lua version, variant, ctest filter to leave out, cmake options...
  local name=$1 version=$2 variant=$3 exclude=$4 lua abi rc=0
  shift 4
  : >"$logs/$name.log"
  lua=$(lua_source "$name" "$version" "$variant") || rc=$?
  if [ "$rc" -eq 3 ]; then
    skip "$name" "$(tail -n 1 "$logs/$name.log")" "$sources_remedy"
    return
  fi
  resume "$name"
  if [ "$rc" -ne 0 ]; then
    echo "   Lua $version ($variant): FAILED; log: build/logs/$name.log"
    outcome "$name" 1
    return
  fi
  echo "   Lua $version ($variant): $lua"
  abi=$(echo "$version" | cut -d. -f1,2)
  local opts=(-DTOVI_LUA="$abi" -DTOVI_LUA_INTERP="$lua/lua" -DTOVI_TEST_PREFIX="$name")
  if [ -f "$lua/liblua.a" ]; then
    opts+=(-DTOVI_LUA_INCDIR="$lua" -DTOVI_LUA_LIBRARY="$lua/liblua.a")
  elif [ "$version" = 5.1.1 ]; then
    if ! pkg-config --exists "lua$abi"; then
      echo "   no lua$abi headers to build the modules for it: FAILED"
      outcome "$name" 1
      return
    fi
  else
    opts+=(-DTOVI_LUA_INCDIR="$lua")  # 5.0: its runner alone, no library
  fi
  suite "$name" "${opts[@]}" "$@" -- ${exclude:+-E "$exclude"}
}
source_suite lua5.5 5.5.0 plain ""
source_suite lua5.0 5.0 plain ""
# assertions at -O0 are slow under valgrind, and what they check is Lua's
source_suite lua5.4.8-apicheck 5.4.8 apicheck memcheck
# (5.1.1's lua_gc(LUA_GCSTEP) never returns once a script sets the pause to
# 0, as the finaliser script does; Debian's 5.1.5 runs it in seconds)
source_suite lua5.1.1-apicheck 5.1.1 apicheck 'memcheck|/finalisers$'
source_suite lua5.5.0-apicheck 5.5.0 apicheck memcheck
source_suite lua5.5.0-cxx 5.5.0 cxx "" -DTOVI_LUA_CXX=ON
: >"$logs/musl.log"
rc=0
command -v musl-gcc >/dev/null && { lua_source musl 5.4.8 musl >/dev/null || rc=$?; }
if ! command -v musl-gcc >/dev/null; then
  skip musl "musl-gcc is missing" "install musl-tools (tools/deps.sh test does)"
elif [ "$rc" -eq 3 ]; then
  skip musl "$(tail -n 1 "$logs/musl.log")" "$sources_remedy"
elif [ "$rc" -ne 0 ]; then
  # Lua's sources are there, so a build that fails is a failure
  resume musl
  echo "   Lua 5.4.8 (musl): FAILED; log: build/logs/musl.log"
  outcome musl 1
else
  resume musl
  phase musl "build and run the scripts" bash tools/musl.sh test && outcome musl 0 || outcome musl 1
fi
# fetching Lua's sources, against a local mirror of the archives
if [ -f "$sources/lua-5.0.tar.gz" ]; then
  single fetch "mirror, corrupted copy, unreachable address" bash tests/fetch_test.sh "$sources"
else
  skip fetch "no lua-5.0.tar.gz in $sources to serve as the mirror" "$sources_remedy"
fi

# Every Lua file of the project, under the rules of .luacheckrc.
if command -v luacheck >/dev/null; then
  single luacheck "the example, the tests, the host checks, the type definitions, the benchmark's scripts" \
    luacheck --no-color examples tests types bench
else
  skip luacheck "luacheck is missing" "install lua-check (tools/deps.sh test does)"
fi

# The Debian package: built, lintian-clean, loaded by every Debian Lua.
if command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null && command -v lintian >/dev/null; then
  single debian "build, lintian, load in each Lua" bash tests/debian_test.sh .
else
  skip debian "debhelper, dpkg-dev or lintian is missing" "install them (tools/deps.sh test does)"
fi

# The install script itself, under a fake apt-get.
single deps "tools/deps.sh under a fake apt-get" bash tests/deps_test.sh

# The README's shell blocks, as written, in fresh copies of the project.
single readme-commands "the README's build, install and load blocks" \
  env TOVI_LUA_SOURCES="$sources" bash tests/readme_commands.sh
sed -n 's/^README blocks: /   blocks: /p' "$logs/readme-commands.log"
# a block that could not run is a skip of its own, not part of a pass
while IFS= read -r line; do
  skip "readme-commands: ${line%%: skipped, *}" "${line#*: skipped, }" "$sources_remedy"
done < <(grep -E '^[^ ].* block [0-9]+: skipped, ' "$logs/readme-commands.log")

# tovi inside the programs that embed Lua, those that are installed.
single hosts "each installed host runs the check" bash tools/hosts.sh
sed -n 's/^\(host .*\)/   \1/p' "$logs/hosts.log"

# Sanitizers and fuzzing, with clang, on Lua 5.4.
if command -v clang++ >/dev/null && pkg-config --exists lua5.4; then
  run_suite() {  # name, ctest filter, cmake options...
    local name=$1 filter=$2; shift 2
    begin "$name"
    suite "$name" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOVI_LUA=5.4 "$@" -- -R "$filter"
  }
  run_suite asan+ubsan . -DTOVI_SANITIZE=address,undefined
  run_suite tsan /cpp -DTOVI_SANITIZE=thread
  # the plain regexec path of C libraries without REG_STARTEND (musl); the
  # large-subject tests are left out, since that walk is quadratic
  run_suite no-startend 'behaviour|misuse|string|shortcuts|matcher|/cpp$' -DTOVI_NO_STARTEND=ON -DTOVI_SANITIZE=address,undefined
  # the byte searches' plain path, as on processors the vector code skips
  run_suite no-simd 'shortcuts|matcher|/cpp$' -DTOVI_NO_SIMD=ON

  seconds=${TOVI_FUZZ_SECONDS:-60}
  begin fuzz
  rc=0
  corpus=$(mktemp -d)
  # one state serves the run, so objects outlive an input by design: leaks
  # are valgrind's and the heap check's to find, not LeakSanitizer's
  fuzz_run() {
    build/fuzz/fuzz/tovi_fuzz -max_total_time="$seconds" -max_len=512 -timeout=10 -detect_leaks=0 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/fuzz/ "$corpus" fuzz/seeds
  }
  phase fuzz configure env CC=clang CXX=clang++ cmake -S . -B build/fuzz -DTOVI_LUA=5.4 -DTOVI_FUZZ=ON -DTOVI_TESTS=OFF &&
    phase fuzz build cmake --build build/fuzz -j "$jobs" &&
    phase fuzz "libFuzzer, $seconds s" fuzz_run || rc=1
  sed -n -E '/^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|cov:/p' "$logs/fuzz.log" | tail -n 4
  rm -rf "$corpus"
  outcome fuzz "$rc"
else
  for name in asan+ubsan tsan no-startend fuzz; do
    skip "$name" "clang or Lua 5.4 is missing" "install clang, libclang-rt-dev, lua5.4 and liblua5.4-dev (tools/deps.sh test does)"
  done
fi

echo
for s in "${skipped[@]}"; do echo "skipped $s"; done
for r in "${remedies[@]}"; do echo "to run what was skipped: $r"; done
for s in "${failed[@]}"; do echo "failed $s: see build/logs/$s.log"; done
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ ${#failed[@]} -eq 0 ] && [ ${#passed[@]} -gt 0 ]
