#!/usr/bin/env bash
# Installs tovi into a temporary prefix one of three ways, then loads it from
# a fresh interpreter (or host) the ordinary way.
#   install_test.sh cmake|luarocks|static SOURCE BUILD ABI INTERP PKGCONFIG [INCDIR LIBRARY]
# (PKGCONFIG "-": the Lua is the one at INCDIR and LIBRARY, built from source)
set -euo pipefail
mode=$1 src=$2 build=$3 abi=$4 interp=$5 pc=$6 incdir=${7:-} library=${8:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

probe='local tovi = require "tovi"
local S = require "tovi.string"
local function where(name)   -- package.searchpath, which 5.1 lacks
  for t in package.cpath:gmatch("[^;]+") do
    local path = t:gsub("%?", name)
    local f = io.open(path, "rb")
    if f then f:close(); return path end
  end
end
for _, name in ipairs { "tovi", "tovi/string" } do
  local at = where(name)
  assert(at and at:find(os.getenv("PREFIX"), 1, true) == 1, "loaded from " .. tostring(at))
  print("loaded " .. at .. " into " .. (jit and jit.version or _VERSION))
end
local s, e, c = tovi.newPOSIX("(b+)"):match("abbc")
assert(s == 2 and e == 3 and c[1] == "bb" and c.n == 1)
assert(S.gsub("abbc", S.compile("B+", "i"), "<%0>") == "a<bb>c")'

run_probe() {
  PREFIX=$tmp LUA_CPATH="$tmp/lib/lua/$abi/?.so;;" LUA_PATH=";;" "$interp" -e "$probe"
}

case "$mode" in
  cmake)
    cmake --install "$build" --prefix "$tmp" >/dev/null
    test -f "$tmp/lib/lua/$abi/tovi.so" -a -f "$tmp/lib/lua/$abi/tovi/string.so"
    run_probe
    ;;
  luarocks)
    # a copy of the sources, since LuaRocks builds in the source tree
    mkdir "$tmp/src"
    cp -r "$src/CMakeLists.txt" "$src/src" "$src/include" "$src/tests" "$src"/tovi-*.rockspec "$tmp/src/"
    (cd "$tmp/src" && HOME=$tmp luarocks make --lua-version="$abi" --tree "$tmp" tovi-*.rockspec >/dev/null)
    test -f "$tmp/lib/lua/$abi/tovi.so" -a -f "$tmp/lib/lua/$abi/tovi/string.so"
    run_probe
    # luarocks test: the Lua scripts against the rock just built
    # (a tree of its own is on the paths as a user puts it there: luarocks path)
    (cd "$tmp/src" && eval "$(luarocks path --lua-version="$abi" --tree "$tmp")" &&
      HOME=$tmp luarocks test --lua-version="$abi" --tree "$tmp" tovi-*.rockspec) |
      tee "$tmp/test.log"
    grep -q "^behaviour on " "$tmp/test.log" && grep -q "^misuse on " "$tmp/test.log" &&
      grep -q "^string on " "$tmp/test.log"
    ;;
  static)
    cmake --install "$build" --prefix "$tmp" >/dev/null
    lib=$(find "$tmp" -name "libtovi-lua*.a" | head -n 1)
    test -n "$lib" -a -f "$tmp/include/tovi.h"
    if [ "$pc" = - ]; then
      cflags=(-I"$incdir") libs=("$library" -lm -ldl)
    else
      read -r -a cflags <<<"$(pkg-config --cflags "$pc")"
      read -r -a libs <<<"$(pkg-config --libs "$pc")"
    fi
    # a C host, as the module needs no C++ runtime; C++ for a Lua built as C++
    compile=(cc)
    [ "${TOVI_LUA_CXX:-0}" = 1 ] && compile=(c++ -x c++ -DTOVI_LUA_CXX)
    "${compile[@]}" -Wall -Wextra -o "$tmp/host" "$src/tests/static_host/static_host.c" -I"$tmp/include" \
       "${cflags[@]}" -x none "$lib" "${libs[@]}"
    for script in behaviour string; do
      LUA_PATH="$src/tests/lua/?.lua" "$tmp/host" "$src/tests/lua/$script.lua"
    done
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
