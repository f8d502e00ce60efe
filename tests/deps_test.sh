#!/usr/bin/env bash
# tools/deps.sh with apt-get faked: the packages it asks for are decided by
# what the build looks for, apt is never let remove a package, and a group that
# would need a removal is skipped with a message rather than failing.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# A PATH holding only what the script itself runs, plus the stubs.
mkdir "$tmp/bin"
for tool in bash awk paste uname cat; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
stub() { printf '#!%s\n%s\n' "$(command -v bash)" "$2" > "$tmp/bin/$1"; chmod +x "$tmp/bin/$1"; }
stub id 'echo 0'
# apt-get: records each call; refuses any install naming a package listed
# in FAKE_CONFLICT (as apt does under --no-remove), and a simulation of it
# shows Debian's luajit going
stub apt-get 'echo "$*" >> "$APT_LOG"
case " $* " in *" -s "*) for p in $FAKE_CONFLICT; do case " $* " in *" $p "*) echo "Remv luajit [2.1]";; esac; done; exit 0;; esac
for p in $FAKE_CONFLICT; do case " $* " in *" $p "*) echo "E: Packages need to be removed but remove is disabled." >&2; exit 100;; esac; done
exit 0'
stub dpkg-query 'echo "$*" >> "$APT_LOG"; printf "install ok installed"'

run() {  # scenario name, then env assignments; sets out, rc
  : > "$tmp/apt.log"
  set +e
  out=$(env -i PATH="$tmp/bin" APT_LOG="$tmp/apt.log" "$@" bash "$src/tools/deps.sh" test 2>&1)
  rc=$?
  set -e
}
installs() { grep -E '(^| )install ' "$tmp/apt.log" | grep -v -- ' -s ' || true; }

# 1. A LuaJIT is there (its command and pkg-config module), so no LuaJIT
#    package is asked for
stub luajit 'exit 0'
stub pkg-config 'case "$1 $2" in "--exists luajit") exit 0;; esac; exit 1'
run FAKE_CONFLICT=
[ "$rc" -eq 0 ] || fail "luajit2 case: exit $rc: $out"
installs | grep -q . || fail "luajit2 case: nothing installed, though the rest is missing"
if installs | grep -qwE 'luajit2?|libluajit2?-5\.1-dev'; then fail "an installed LuaJIT was not taken as LuaJIT: $(installs)"; fi
installs | grep -qw lua5.1 || fail "a missing Lua 5.1 was not installed: $(installs)"
if installs | grep -v -q -- '--no-remove'; then fail "an install without --no-remove: $(installs)"; fi

# 2. LuaJIT missing, and installing it would remove a package: that group
#    alone is skipped, with the conflict named, and the script succeeds
rm "$tmp/bin/luajit"
stub pkg-config 'exit 1'
run FAKE_CONFLICT=luajit2
[ "$rc" -eq 0 ] || fail "conflict case: exit $rc: $out"
echo "$out" | grep -q 'skipping LuaJIT: .*removing luajit' || fail "conflict case: no message naming the conflict: $out"
installs | grep -qw lua5.1 || fail "conflict case: the other groups were not installed: $(installs)"
if installs | grep -v -q -- '--no-remove'; then fail "an install without --no-remove: $(installs)"; fi

# 3. The build tools themselves cannot go in: that is a failure
run FAKE_CONFLICT=cmake
[ "$rc" -ne 0 ] || fail "missing build tools: exit 0"

if [ "$fails" -eq 0 ]; then echo "deps: 3 scenarios passed"; else exit 1; fi
