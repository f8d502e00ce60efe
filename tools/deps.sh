#!/usr/bin/env bash
# Installs the Debian packages a task needs, when what the build uses is
# missing:
#   tools/deps.sh example   building tovi and running the example
#   tools/deps.sh test      all of that, every Lua, and the test tools
#
# What is missing is decided by what the build looks for (a command on the
# PATH, a pkg-config module, a header), never by package names, so LuaJIT
# from OpenResty's luajit2 counts as LuaJIT. apt is never let remove a
# package (--no-remove): a group that cannot go in without a removal is
# skipped with a message naming the conflict, and the suite then skips what
# needed it. Only the build tools themselves are required.
set -euo pipefail

# Each group: a name, then needs as KIND:WHAT=PACKAGE, where KIND is cmd (a
# command), pc (a pkg-config module), file (a path) or asan (clang's
# sanitizer runtime).
base=("build tools" cmd:cmake=cmake cmd:c++=g++ cmd:make=make cmd:pkg-config=pkgconf
      cmd:nm=binutils cmd:readelf=binutils)
lua54=("Lua 5.4" cmd:lua5.4=lua5.4 pc:lua5.4=liblua5.4-dev)
groups_example=(base lua54)
lua51=("Lua 5.1" cmd:lua5.1=lua5.1 pc:lua5.1=liblua5.1-0-dev)
lua52=("Lua 5.2" cmd:lua5.2=lua5.2 pc:lua5.2=liblua5.2-dev)
lua53=("Lua 5.3" cmd:lua5.3=lua5.3 pc:lua5.3=liblua5.3-dev)
# OpenResty's luajit2 where none is installed: nginx's Lua module (a host
# of the host suite) needs it, and it cannot sit beside Debian's luajit
luajit=("LuaJIT" cmd:luajit=luajit2 pc:luajit=libluajit2-5.1-dev)
cxxtests=("the C++ tests" file:/usr/include/gtest/gtest.h=libgtest-dev)
bench=("the benchmark" file:/usr/include/benchmark/benchmark.h=libbenchmark-dev)
valgrind=("valgrind" cmd:valgrind=valgrind)
clang=("clang's sanitizers and libFuzzer" cmd:clang++=clang asan:-=libclang-rt-dev)
musl=("the musl build" cmd:musl-gcc=musl-tools)
luarocks=("the LuaRocks install test" cmd:luarocks=luarocks)
luacheck=("luacheck" cmd:luacheck=lua-check)
fetch=("fetching Lua sources" cmd:curl=curl)
debian=("the Debian package" cmd:dh=debhelper cmd:dpkg-buildpackage=dpkg-dev cmd:lintian=lintian cmd:git=git)
# the shortcut tests make a Latin-1 and an EUC-KR locale from these sources
locales=("locale sources" file:/usr/share/i18n/charmaps/ISO-8859-1.gz=locales
         file:/usr/share/i18n/locales/ko_KR=locales cmd:localedef=libc-bin)
groups_test=(base lua54 lua51 lua52 lua53 luajit cxxtests bench valgrind clang musl luarocks luacheck fetch debian
             locales)

case "${1:-test}" in
  example) groups=("${groups_example[@]}") ;;
  test) groups=("${groups_test[@]}") ;;
  *) echo "usage: $0 [example|test]" >&2; exit 2 ;;
esac

present() {  # KIND:WHAT
  local kind=${1%%:*} what=${1#*:}
  case "$kind" in
    cmd) command -v "$what" >/dev/null 2>&1 ;;
    pc) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$what" ;;
    file) [ -e "$what" ] ;;
    asan) command -v clang++ >/dev/null 2>&1 &&
            [ -e "$(clang++ -print-file-name="libclang_rt.asan-$(uname -m).a")" ] ;;
  esac
}

# The packages a group is missing, one per line.
missing_of() {  # group variable name
  local -n g=$1
  local need
  for need in "${g[@]:1}"; do
    present "${need%=*}" || echo "${need##*=}"
  done | awk '!seen[$0]++'
}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "$@"; }

want=() pending=()
for g in "${groups[@]}"; do
  mapfile -t pkgs < <(missing_of "$g")
  [ ${#pkgs[@]} -eq 0 ] && continue
  pending+=("$g")
  want+=("${pkgs[@]}")
done
[ ${#pending[@]} -eq 0 ] && exit 0

echo "installing: ${want[*]}"
apt update -qq
# All at once when apt can; else group by group, so that one conflict
# costs only the group that has it.
apt install -y -qq --no-remove "${want[@]}" && exit 0
for g in "${pending[@]}"; do
  declare -n group=$g
  mapfile -t pkgs < <(missing_of "$g")
  [ ${#pkgs[@]} -eq 0 ] && continue
  if apt install -y -qq --no-remove "${pkgs[@]}"; then continue; fi
  removals=$(apt install -s "${pkgs[@]}" 2>/dev/null | awk '/^Remv/ {print $2}' | paste -sd ' ' -)
  {
    echo "deps: skipping ${group[0]}: apt cannot install ${pkgs[*]} without removing" \
         "${removals:-installed packages}; nothing was removed."
    echo "deps: install what ${group[0]} needs yourself (${group[*]:1}), or leave it out."
  } >&2
  if [ "$g" = base ]; then exit 1; fi
done
exit 0
