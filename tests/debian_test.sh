#!/usr/bin/env bash
# The Debian package: built from a copy of the tree (dpkg-buildpackage -b),
# lintian-clean, and, unpacked into a temporary root, found by each
# Debian interpreter through its own default package.cpath, with
# /usr/lib/ moved under that root.
#   debian_test.sh SOURCE
set -euo pipefail
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
version=$(sed -n 's/^#define TOVI_VERSION "\(.*\)"$/\1/p' "$src/include/tovi.h")
tree=$tmp/lua-tovi-$version
mkdir -p "$tree"
# the tree as it stands, less what a build leaves
tar -C "$src" --exclude=./build --exclude=./build.luarocks --exclude=./dist --exclude=./.git -cf - . |
  tar -C "$tree" -xf -
(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$tmp/build.log" 2>&1 || { tail -n 30 "$tmp/build.log"; exit 1; }
deb=$(ls "$tmp"/lua-tovi_"$version"_*.deb)
echo "built $(basename "$deb")"
rc=0
lintian --fail-on error,warning --display-level ">=info" "$tmp"/lua-tovi_"$version"_*.changes \
  >"$tmp/lintian.log" 2>&1 || rc=$?
sed '/^running with root privileges/d' "$tmp/lintian.log"   # lintian's own word on root
[ "$rc" -eq 0 ] || { echo "lintian finds errors or warnings"; exit 1; }
echo "lintian: clean"
dpkg-deb -x "$deb" "$tmp/root"
# the documentation, the examples and the type definitions come with it
# (the larger documents compressed, as Debian does)
for f in usr/share/doc/lua-tovi/README.md usr/share/doc/lua-tovi/docs/reference.md \
         usr/share/doc/lua-tovi/examples/summary.lua usr/share/lua-tovi/types/tovi/string.lua; do
  [ -f "$tmp/root/$f" ] || [ -f "$tmp/root/$f.gz" ] || { echo "the package lacks /$f"; exit 1; }
done
probe='local root = os.getenv("ROOT")
local S = require "tovi.string"
local tovi = require "tovi"
for _, name in ipairs { "tovi", "tovi/string" } do
  local at
  for t in package.cpath:gmatch("[^;]+") do
    local f = io.open((t:gsub("%?", name)), "rb")
    if f then f:close(); at = t:gsub("%?", name); break end
  end
  assert(at and at:find(root, 1, true) == 1, "loaded from " .. tostring(at))
end
assert(S._VERSION == "tovi " .. os.getenv("VERSION"), S._VERSION)
assert(S.gsub("abbc", S.compile("B+", "i"), "<%0>") == "a<bb>c")
assert(tovi.newPOSIX("(b+)"):match("abbc") == 2)
print("loaded into " .. (jit and jit.version or _VERSION))'
ran=0
for interp in lua5.1 lua5.2 lua5.3 lua5.4 luajit; do
  command -v "$interp" >/dev/null || { echo "$interp: not installed, not tried"; continue; }
  cpath=$("$interp" -e 'print(package.cpath)')
  ROOT=$tmp/root VERSION=$version LUA_CPATH="${cpath//\/usr\/lib\//$tmp/root/usr/lib/}" "$interp" -e "$probe"
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "no Debian Lua interpreter to load the package into"; exit 1; }
