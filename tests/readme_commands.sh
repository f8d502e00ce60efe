#!/usr/bin/env bash
# Runs the shell blocks of the README and of docs/ as a user would type
# them, each in a fresh copy of the project (a git checkout of its own, at
# one commit): every block but the README's first (the two top commands,
# which CI runs anyway) and those marked "not run by the README test". DIR
# and /usr/local become temporary folders; the Lua sources are the ones
# beside the project (or TOVI_LUA_SOURCES), and a block that needs them is
# skipped, saying so, without them.
#   readme_commands.sh [FILE.md ...]   (default: README.md and docs/*.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$root/README.md" "$root"/docs/*.md)
export TOVI_LUA_SOURCES=${TOVI_LUA_SOURCES:-$(cd "$root/.." && pwd)/shared/lua}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The blocks, one file each, their indentation removed; NAMES says whose.
n=0
for doc in "${files[@]}"; do
  n=$(awk -v dir="$tmp" -v n="$n" -v doc="${doc#"$root"/}" '
    /^ *```sh$/ { n++; inblock = 1; indent = index($0, "`") - 1; file = dir "/block" n ".sh"
                  print doc > (dir "/name" n); close(dir "/name" n); next }
    inblock && /^ *```$/ { inblock = 0; close(file); next }
    inblock { print substr($0, indent + 1) > file }
    END { print n }
  ' "$doc")
done

ran=0 skipped=0 failed=0
for block in $(ls "$tmp"/block*.sh | sort -V); do
  n=${block##*/block}; n=${n%.sh}
  name="$(cat "$tmp/name$n") block $n"
  [ "$n" = 1 ] && continue
  if grep -q "not run by the README test" "$block"; then continue; fi
  if grep -q "lua_from_source.sh" "$block" && [ ! -d "$TOVI_LUA_SOURCES" ]; then
    echo "$name: skipped, no Lua sources at $TOVI_LUA_SOURCES"
    skipped=$((skipped + 1))
    continue
  fi
  work=$tmp/work$n prefix=$tmp/prefix$n tree=$tmp/tree$n
  mkdir -p "$work" "$prefix" "$tree"
  (cd "$root" && git ls-files -z | xargs -0 tar -cf - ) | tar -xf - -C "$work"
  (cd "$work" && git init -q && git add -A && git -c user.name=readme -c user.email=readme@localhost commit -qm copy)
  sed -e "s|/usr/local|$prefix|g" -e "s|\bDIR\b|$tree|g" "$block" >"$work/block.sh"
  echo "$name:"
  sed 's/^/    /' "$work/block.sh"
  if (cd "$work" && HOME=$tmp bash -euo pipefail block.sh) >"$tmp/out$n" 2>&1; then
    ran=$((ran + 1))
    tail -n 3 "$tmp/out$n" | sed 's/^/  > /'
  else
    failed=$((failed + 1))
    echo "$name FAILED:"
    tail -n 30 "$tmp/out$n"
  fi
done
echo "README blocks: $ran passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && [ "$ran" -gt 0 ]
