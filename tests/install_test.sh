#!/usr/bin/env bash
# Installs tovi into a temporary prefix one of three ways, then loads it from
# a fresh interpreter (or host) the ordinary way.
#   install_test.sh cmake|luarocks|srcrock|static SOURCE BUILD ABI INTERP PKGCONFIG [INCDIR LIBRARY]
# (srcrock: tools/dist.sh in a clone of SOURCE's HEAD, then luarocks install
# of the source rock it makes)
# (PKGCONFIG "-": the Lua is the one at INCDIR and LIBRARY, built from source)
set -euo pipefail
mode=$1 src=$2 build=$3 abi=$4 interp=$5 pc=$6 incdir=${7:-} library=${8:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovi-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# LuaRocks runs as a user without root, as most users run it: when this
# test runs as root, as nobody, in a folder of nobody's. Its temporary
# files go inside that folder too, so that whatever the user could write
# outside the tree is seen.
user=()
if [ "$(id -u)" -eq 0 ]; then
  user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$tmp"
fi
as_user() { "${user[@]}" env HOME="$tmp" TMPDIR="$tmp/tmp" "$@"; }
give_to_user() { [ ${#user[@]} -eq 0 ] || chown -R 65534:65534 "$tmp"; }
mkdir "$tmp/tmp"
stamp=$tmp/stamp
: >"$stamp"
# Every file the user made since the stamp is inside the tree: none in the
# places anyone may write (the other installs of the suite aside).
nothing_outside() {
  local owner
  owner=$(id -un)
  [ ${#user[@]} -eq 0 ] || owner=65534
  local stray
  stray=$(find /tmp /var/tmp /dev/shm -xdev -user "$owner" -newer "$stamp" \
            -not -path "${TMPDIR:-/tmp}/tovi-install.*" 2>/dev/null | head -n 5 || true)
  if [ -n "$stray" ]; then echo "written outside the tree: $stray"; return 1; fi
  # what CMake installed, by its own manifest
  local m
  for m in "$@"; do
    if grep -v "^$tmp/" "$m"; then echo "installed outside $tmp (above, from $m)"; return 1; fi
  done
}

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

# luarocks test in the sources at DIR, with a stale module first on
# LUA_CPATH: it must test the modules its build made, and pass.
rock_test() {  # dir, rockspec
  mkdir -p "$tmp/stale"
  : >"$tmp/stale/tovi.so"   # loading it would fail
  (cd "$1" && LUA_CPATH="$tmp/stale/?.so;;" as_user luarocks test --lua-version="$abi" --tree "$tmp" $2) |
    tee "$tmp/test.log"
  grep -q "^behaviour on " "$tmp/test.log" && grep -q "^misuse on " "$tmp/test.log" &&
    grep -q "^string on " "$tmp/test.log"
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
    cp -r "$src/CMakeLists.txt" "$src/LICENSE" "$src/src" "$src/include" "$src/tests" "$src/types" \
      "$src"/tovi-*.rockspec "$tmp/src/"
    give_to_user
    (cd "$tmp/src" && as_user luarocks make --lua-version="$abi" --tree "$tmp" tovi-*.rockspec >/dev/null)
    test -f "$tmp/lib/lua/$abi/tovi.so" -a -f "$tmp/lib/lua/$abi/tovi/string.so"
    find "$tmp/lib/luarocks" -path '*/share/doc/tovi/LICENSE' | grep -q . ||
      { echo "the licence is not in the rock's folder"; exit 1; }
    run_probe
    rock_test "$tmp/src" tovi-*.rockspec
    nothing_outside "$tmp/src/build.luarocks/install_manifest.txt"
    # luarocks test on another Lua than the build's says so
    other=5.4
    [ "$abi" = 5.4 ] && other=5.1
    if command -v "lua$other" >/dev/null; then
      if (cd "$tmp/src" && as_user luarocks test --lua-version="$other" --tree "$tmp" tovi-*.rockspec) \
           >"$tmp/wrong.log" 2>&1 || ! grep -q "was built for Lua $abi" "$tmp/wrong.log"; then
        cat "$tmp/wrong.log"
        echo "luarocks test on Lua $other did not say the build is for Lua $abi"
        exit 1
      fi
    fi
    # and a removal leaves nothing of tovi in the tree
    as_user luarocks remove --lua-version="$abi" --tree "$tmp" tovi >/dev/null
    left=$(cd "$tmp" && find lib share -path '*tovi*' 2>/dev/null || true)
    [ -z "$left" ] || { echo "left after luarocks remove: $left"; exit 1; }
    ;;
  srcrock)
    luarocks lint "$src/tovi-dev-1.rockspec"   # tools/dist.sh lints the release one
    git clone -q "$src" "$tmp/clone"
    (cd "$tmp/clone" && bash tools/dist.sh >/dev/null)
    rock=$(ls "$tmp"/clone/dist/tovi-*.src.rock)
    give_to_user
    : >"$stamp"
    as_user luarocks install --lua-version="$abi" --tree "$tmp" "$rock" >/dev/null
    # a fresh interpreter with the paths luarocks path gives, as a user has them
    (eval "$(luarocks path --lua-version="$abi" --tree "$tmp")" && PREFIX=$tmp "$interp" -e "$probe")
    # lua-language-server's definitions came with it
    find "$tmp/lib/luarocks" -path '*/types/tovi/string.lua' | grep -q . ||
      { echo "the rock has no types/tovi/string.lua"; exit 1; }
    # luarocks test in the rock's sources, unpacked and built
    find "$tmp/lib/luarocks" -path '*/share/doc/tovi/LICENSE' | grep -q . ||
      { echo "the licence is not in the rock's folder"; exit 1; }
    nothing_outside
    # luarocks test in the rock's sources, unpacked and built
    (cd "$tmp" && as_user luarocks unpack "$rock" >/dev/null)
    dir=$(ls -d "$tmp"/tovi-*-1/tovi-*/)
    (cd "$dir" && as_user luarocks make --lua-version="$abi" --tree "$tmp" ../tovi-*.rockspec >/dev/null)
    rock_test "$dir" ../tovi-*.rockspec
    nothing_outside "$dir/build.luarocks/install_manifest.txt"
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
