#!/usr/bin/env bash
# Builds a Lua that Debian does not package from the sources beside the
# project (../shared/lua, or $TOVI_LUA_SOURCES), into build/lua-src/NAME:
#   tools/lua_from_source.sh VERSION [plain|apicheck|cxx|musl]
#     plain     the interpreter (lua) and liblua.a, as the Lua team builds it
#     apicheck  the same with Lua's API checks and internal assertions, -O0 -g
#               (5.1.1: the interpreter alone, with its API checks)
#     cxx       compiled as C++ (make CC=g++): its C API has C++ names
#     musl      liblua.a only, compiled with musl-gcc
# Prints the build directory (the headers are there too).
#
# An archive that the sources folder lacks is fetched, when the machine can
# reach it, from the Lua team's repository (its tag archives; the base
# address is TOVI_LUA_URL) into a cache folder (TOVI_LUA_CACHE, default
# ~/.cache/tovi/lua), and used only when its SHA-256 is the one written
# below; one that differs is deleted and refused. Exits 3, saying so in one
# line on stderr, when the archive can be had neither way (no network, as
# in CI, or a copy that differs).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$1 variant=${2:-plain}
sources=${TOVI_LUA_SOURCES:-$PWD/../shared/lua}
archive=$sources/lua-$version.tar.gz

# The archives these builds are made from: git archive of each tag.
sha256_of() {
  case "$1" in
    5.0) echo c9db5d5f528805ef60d569cc24ac044003e4971e53ba161ca2eb0c1a2a146920 ;;
    5.1.1) echo df4fedfa18332e21784b8ef197be49296a90ac17d6187cdb8fb3588c28e227ef ;;
    5.4.8) echo 76cf2f8fadebd53201700c3e2baa8c3a50351ff6e6c008b2b6202974399cdc31 ;;
    5.5.0) echo 745262b97742dec05cb860076dee133562c75cc4807a006b76a71670917fba55 ;;
    *) return 1 ;;
  esac
}
fetch() {  # the archive for $version into the cache; prints its path
  local want cache url file
  want=$(sha256_of "$version") || { echo "no pinned SHA-256 for Lua $version: not fetched" >&2; return 3; }
  cache=${TOVI_LUA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tovi/lua}
  url=${TOVI_LUA_URL:-https://github.com/lua/lua/archive/refs/tags}/v$version.tar.gz
  file=$cache/lua-$version.tar.gz
  mkdir -p "$cache"
  if [ ! -f "$file" ]; then
    if ! command -v curl >/dev/null; then echo "no $archive, and no curl to fetch it: Lua $version builds skipped" >&2; return 3; fi
    if ! curl -fsSL --connect-timeout 10 --max-time 120 -o "$file.part" "$url" 2>/dev/null; then
      rm -f "$file.part"
      echo "no $archive, and $url cannot be fetched (no network?): Lua $version builds skipped" >&2
      return 3
    fi
    mv "$file.part" "$file"
  fi
  if [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$want" ]; then
    rm -f "$file"
    echo "$url differs from the pinned SHA-256 of lua-$version.tar.gz: deleted, not used; Lua $version builds skipped" >&2
    return 3
  fi
  echo "$file"
}
if [ ! -f "$archive" ]; then
  archive=$(fetch) || exit 3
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
      5.1.1:apicheck)
        # the interpreter only, with the C API checks (its makefile wants
        # readline); modules built against Debian's 5.1 headers load in it
        # shellcheck disable=SC2046
        gcc -O0 -g -w -DLUA_USE_POSIX -DLUA_USE_DLOPEN -DLUA_USE_APICHECK -o lua \
          $(ls ./*.c | grep -v -E '/(luac|print)\.c$') -lm -ldl -Wl,-E
        ;;
      5.1.1:*) echo "Lua 5.1.1 is built with its API checks only" >&2; exit 2 ;;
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
