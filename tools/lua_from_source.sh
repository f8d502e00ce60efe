#!/usr/bin/env bash
# Builds a Lua that Debian does not package from the sources beside the
# project (../shared/lua, or $TOVI_LUA_SOURCES), into build/lua-src/NAME:
#   tools/lua_from_source.sh VERSION [plain|apicheck|cxx|musl]
#     plain     the interpreter (lua) and liblua.a, as the Lua team builds it
#     apicheck  the same with Lua's API checks and internal assertions, -O0 -g
#     cxx       compiled as C++ (make CC=g++): its C API has C++ names
#     musl      liblua.a only, compiled with musl-gcc
# Prints the build directory (the headers are there too). Exits 3, saying
# so on stderr, when the sources are absent, as in a user's clone.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$1 variant=${2:-plain}
sources=${TOVI_LUA_SOURCES:-$PWD/../shared/lua}
archive=$sources/lua-$version.tar.gz
if [ ! -f "$archive" ]; then
  echo "no $archive: Lua $version builds skipped" >&2
  exit 3
fi
dir=$PWD/build/lua-src/$version-$variant
if [ ! -f "$dir/.built" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xzf "$archive" -C "$dir" --strip-components=1
  jobs=$(nproc)
  (
    cd "$dir"
    case "$version:$variant" in
      5.0:plain)
        # its makefile is for the Lua team's setup, and linit.c is a leftover
        # that does not compile; -Wl,-E lets loadlib'd modules see the C API
        # shellcheck disable=SC2046
        gcc -O2 -w -DUSE_DLOPEN -o lua $(ls ./*.c | grep -v -E '/(linit|ltests)\.c$') -lm -ldl -Wl,-E
        ;;
      5.0:*) echo "Lua 5.0 is built plain only" >&2; exit 2 ;;
      *:plain) make -j "$jobs" CFLAGS="-O2 -std=c99 -DLUA_USE_LINUX -fno-common" MYLIBS=-ldl ;;
      *:apicheck)
        make -j "$jobs" CFLAGS="-O0 -g -std=c99 -DLUA_USE_LINUX -fno-common -DLUA_USE_APICHECK -DLUAI_ASSERT" \
          MYLIBS=-ldl ;;
      *:cxx) make -j "$jobs" CC=g++ CFLAGS="-O2 -DLUA_USE_LINUX -fno-common" MYLIBS=-ldl ;;
      *:musl)
        for c in *.c; do
          case "$c" in lua.c | ltests.c | onelua.c) continue ;; esac
          echo "$c"
        done | xargs -P "$jobs" -I{} musl-gcc -O2 -std=c99 -DLUA_USE_POSIX -c {}
        ar rc liblua.a ./*.o
        ;;
      *) echo "unknown variant $variant" >&2; exit 2 ;;
    esac
  ) >"$dir.log" 2>&1 || { echo "building Lua $version ($variant) failed; see $dir.log" >&2; exit 1; }
  touch "$dir/.built"
fi
echo "$dir"
