#!/usr/bin/env bash
# tools/lua_from_source.sh fetching an archive that the sources folder
# lacks: from a mirror (a file:// folder holding the shared archives), a
# corrupted copy (refused and deleted), and an address that cannot be
# reached (one line, exit 3).
#   fetch_test.sh SOURCES
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sources=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/mirror" "$tmp/bad" "$tmp/none"
cp "$sources/lua-5.0.tar.gz" "$tmp/mirror/v5.0.tar.gz"
cp "$sources/lua-5.0.tar.gz" "$tmp/bad/v5.0.tar.gz"
printf 'x' | dd of="$tmp/bad/v5.0.tar.gz" bs=1 seek=100 conv=notrunc status=none
fails=0
check() {  # what, expected exit status, mirror folder
  local what=$1 want=$2 mirror=$3 rc=0
  rm -rf "$tmp/cache"
  TOVI_LUA_SOURCES=$tmp/none TOVI_LUA_CACHE=$tmp/cache TOVI_LUA_URL=file://$mirror \
    bash "$root/tools/lua_from_source.sh" 5.0 >"$tmp/out" 2>"$tmp/err" || rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL $what: exit $rc, want $want: $(cat "$tmp/err")"; fails=$((fails + 1))
  else
    echo "ok $what: exit $rc $(head -c 200 "$tmp/err")"
  fi
}
check "from a mirror" 0 "$tmp/mirror"
[ -f "$tmp/cache/lua-5.0.tar.gz" ] || { echo "FAIL the fetched archive is not in the cache"; fails=$((fails + 1)); }
check "a corrupted copy" 3 "$tmp/bad"
grep -q "differs from the pinned SHA-256" "$tmp/err" || { echo "FAIL no word of the digest"; fails=$((fails + 1)); }
[ ! -e "$tmp/cache/lua-5.0.tar.gz" ] || { echo "FAIL the corrupted copy was kept"; fails=$((fails + 1)); }
check "an address that cannot be reached" 3 "$tmp/nowhere"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || { echo "FAIL more than one line: $(cat "$tmp/err")"; fails=$((fails + 1)); }
echo "fetch: $fails failures"
[ "$fails" -eq 0 ]
