#!/usr/bin/env bash
# The release, from a clean tree at HEAD:
#   dist/tovi-VERSION.tar.gz          git archive of HEAD
#   dist/tovi-VERSION-1.rockspec      the development rockspec, its source
#                                     that archive (with its md5)
#   dist/tovi-VERSION-1.src.rock      luarocks pack of that rockspec
# The archive's address is TOVI_DIST_URL/tovi-VERSION.tar.gz; by default
# TOVI_DIST_URL is dist/ itself (file://), so the rock installs from here;
# a public release names where the archive will be served.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^#define TOVI_VERSION "\(.*\)"$/\1/p' include/tovi.h)
[ -n "$version" ] || { echo "dist: no TOVI_VERSION in include/tovi.h" >&2; exit 1; }
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "dist: the tree has uncommitted changes; a release is made from a commit" >&2
  exit 1
fi
command -v luarocks >/dev/null || { echo "dist: luarocks is missing (Debian: luarocks)" >&2; exit 1; }
mkdir -p dist
name=tovi-$version
archive=dist/$name.tar.gz
git archive --format=tar.gz --prefix="$name/" -o "$archive" HEAD
md5=$(md5sum "$archive" | cut -d' ' -f1)
base=${TOVI_DIST_URL:-file://$PWD/dist}
rockspec=dist/$name-1.rockspec
awk -v version="$version-1" -v url="$base/$name.tar.gz" -v md5="$md5" -v dir="$name" '
  /^version = / { print "version = \"" version "\""; next }
  /^-- for `luarocks make` in a checkout/ { skip_comment = 1; next }
  skip_comment && /^--/ { next }
  { skip_comment = 0 }
  /^source = \{/ { print "source = {\n   url = \"" url "\",\n   md5 = \"" md5 "\",\n   dir = \"" dir "\",\n}"; in_source = 1; next }
  in_source { if ($0 ~ /^\}/) in_source = 0; next }
  { print }
' tovi-dev-1.rockspec >"$rockspec"
luarocks lint "$rockspec"
(cd dist && luarocks pack "$(basename "$rockspec")" >/dev/null)
echo "$archive"
echo "$rockspec"
echo "dist/$name-1.src.rock"
