#!/usr/bin/env bash
# Installs the Debian packages a task needs, when any is missing.
#   tools/deps.sh example   what building tovi and running the example needs
#   tools/deps.sh test      all of that, every Lua, and the test tools
set -euo pipefail

example=(cmake g++ make pkgconf lua5.4 liblua5.4-dev)
test=("${example[@]}"
  lua5.1 liblua5.1-0-dev lua5.2 liblua5.2-dev lua5.3 liblua5.3-dev
  luajit libluajit-5.1-dev luarocks
  libgtest-dev libbenchmark-dev valgrind clang libclang-rt-14-dev binutils)

case "${1:-test}" in
  example) want=("${example[@]}") ;;
  test) want=("${test[@]}") ;;
  *) echo "usage: $0 [example|test]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
