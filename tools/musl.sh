#!/usr/bin/env bash
# tovi on musl: Lua 5.4.8 built from source with musl-gcc, tovi compiled
# against musl's headers, both linked into the static C host.
#   tools/musl.sh test    the behaviour, misuse, finaliser and tovi.string scripts
#   tools/musl.sh bench   the walk's cost per match at 1 and 16 MiB
# The module uses only C headers and needs no C++ library, so the C++
# compiler builds it for musl through the musl-gcc wrapper itself
# (REALGCC=g++), which puts musl's headers in place of glibc's. Exits 3
# when Lua's sources or musl-gcc are absent.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}
if ! command -v musl-gcc >/dev/null; then echo "musl-gcc missing: musl builds skipped" >&2; exit 3; fi
lua=$(bash tools/lua_from_source.sh 5.4.8 musl) || exit $?
out=build/musl
mkdir -p "$out"
# every unit of src/, from the list CMake builds from
read -r -a units <<<"$(sed -n 's/^[a-z]* //p' src/units.txt | tr '\n' ' ')"
objects=()
for module in "${units[@]}"; do
  REALGCC=g++ musl-gcc -std=c++17 -O2 -Wall -Wextra -Wpedantic -fno-exceptions -fno-rtti -DTOVI_STATIC \
      -Iinclude -I"$lua" -c "src/$module.cpp" -o "$out/$module.o"
  objects+=("$out/$module.o")
done
case "$mode" in
  test)
    musl-gcc -static -O2 -Wall -Wextra -Iinclude -I"$lua" -o "$out/host" tests/static_host/static_host.c \
      "${objects[@]}" "$lua/liblua.a" -lm
    # musl has no REG_STARTEND: tovi.string searches up to a zero byte
    for script in behaviour misuse finalisers string string_vs shortcuts matcher; do
      TOVI_LIBC=musl TOVI_STARTEND=0 LUA_PATH="tests/lua/?.lua" "$out/host" "tests/lua/$script.lua"
    done
    ;;
  bench)
    musl-gcc -static -O2 -Wall -Wextra -Iinclude -I"$lua" -o "$out/walk" bench/walk.c \
      "${objects[@]}" "$lua/liblua.a" -lm
    "$out/walk" 1 16
    ;;
  *) echo "usage: $0 [test|bench]" >&2; exit 2 ;;
esac
