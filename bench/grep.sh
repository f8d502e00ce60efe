#!/usr/bin/env bash
# examples/grep.lua beside GNU grep -E on a 100 MiB log: -c, -c -i, -n and
# -o, each the best of three runs, their outputs compared, and the ratio
# of the times.
#   bench/grep.sh [lua5.4|lua5.1|luajit|...]   (LOG_MIB=100, LC_ALL=C)
set -euo pipefail
cd "$(dirname "$0")/.."
lua=${1:-lua5.4}
ver=${lua#lua}
[ "$lua" = luajit ] && ver=luajit
dir=build/bench-grep-$ver
cmake -S . -B "$dir" -DTOVI_LUA="$ver" -DTOVI_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j 8 >/dev/null
export LUA_CPATH="$dir/?.so" LC_ALL=${LC_ALL:-C}
mib=${LOG_MIB:-100}
log=build/bench-grep/log-$mib.txt
mkdir -p build/bench-grep
if [ ! -s "$log" ]; then
  # a service log: timestamps, hosts, levels, users, statuses, paths, and
  # now and then an sshd failure or an error in another case
  awk -v bytes=$((mib * 1048576)) 'BEGIN {
    srand(7); n = 0; split("INFO INFO INFO INFO WARN DEBUG error Error ERROR", lv, " ")
    split("/api/v1/items /login /static/app.js /health /api/v1/users/42 /search?q=x", path, " ")
    while (n < bytes) {
      r = int(rand() * 100)
      if (r < 3) line = sprintf("2026-12-31T13:%02d:%02d host%d sshd[%d]: Failed password for user u%d from 10.0.%d.%d port %d",
                                int(rand() * 60), int(rand() * 60), int(rand() * 9), 1000 + int(rand() * 9000),
                                int(rand() * 500), int(rand() * 255), int(rand() * 255), 1024 + int(rand() * 60000))
      else line = sprintf("2026-12-31T13:%02d:%02d host%d app[%d]: %s user=u%d status=%s path=%s took=%dms",
                          int(rand() * 60), int(rand() * 60), int(rand() * 9), 100 + int(rand() * 900),
                          lv[1 + int(rand() * 9)], int(rand() * 500), (rand() < 0.05 ? "fail" : "ok"),
                          path[1 + int(rand() * 6)], int(rand() * 900))
      print line; n += length(line) + 1
    }
  }' > "$log"
fi

# the best of three wall-clock times of a command, in seconds
best() {
  local t b=
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time "$@" > build/bench-grep/out.txt; } 2>&1 )
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

echo "$(grep --version | head -1), $lua, LC_ALL=$LC_ALL, $(du -m "$log" | cut -f1) MiB log"
printf '%-28s %8s %8s %6s\n' options grep grep.lua ratio
status=0
for args in "-c status=fail" "-c -i error" "-n sshd.*Failed" "-o user=u[0-9]+"; do
  # shellcheck disable=SC2086 # the options and the pattern are words
  set -- $args
  g=$(best grep -E "$@" "$log")
  cp build/bench-grep/out.txt build/bench-grep/gnu.txt
  m=$(best "$lua" examples/grep.lua "$@" "$log")
  if ! cmp -s build/bench-grep/out.txt build/bench-grep/gnu.txt; then
    echo "grep.lua $args: output differs from GNU grep's" >&2
    status=1
  fi
  printf '%-28s %8s %8s %6s\n' "$args" "$g" "$m" "$(awk -v g="$g" -v m="$m" 'BEGIN { printf "%.2f", m / g }')"
done
exit $status
