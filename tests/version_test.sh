#!/bin/sh
# One version, written in include/tovi.h: CMake's project version, the
# CHANGELOG's newest release, the Debian changelog's newest entry and
# tovi.string's _VERSION must all say it.
#   version_test.sh SOURCE CMAKE_PROJECT_VERSION INTERP
set -eu
src=$1 cmake_version=$2 interp=$3
want=$(sed -n 's/^#define TOVI_VERSION "\(.*\)"$/\1/p' "$src/include/tovi.h")
fails=0
check() {  # what, found
  if [ "$2" != "$want" ]; then echo "$1 says '$2', include/tovi.h '$want'"; fails=$((fails + 1)); fi
}
check "CMake's project version" "$cmake_version"
check "CHANGELOG.md" "$(sed -n 's/^## \[\([0-9.]*\)\].*/\1/p' "$src/CHANGELOG.md" | head -n 1)"
check "debian/changelog" "$(sed -n '1s/^lua-tovi (\([^)]*\)).*/\1/p' "$src/debian/changelog")"
check "tovi.string's _VERSION" "$("$interp" -e 'io.write((require "tovi.string")._VERSION:match("^tovi (.*)$"))')"
grep -q '^version = "dev-1"$' "$src/tovi-dev-1.rockspec" || { echo "tovi-dev-1.rockspec is not dev-1"; fails=$((fails + 1)); }
[ "$fails" -eq 0 ] || exit 1
echo "version $want everywhere"
