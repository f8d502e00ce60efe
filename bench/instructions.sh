#!/usr/bin/env bash
# Instructions per match under callgrind: repeatable where wall time drifts.
#   instructions.sh TOVI_INSTR
set -euo pipefail
instr=$1
count() {  # mode n pattern subject -> total instructions
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$instr" "$@" 2>&1 >/dev/null </dev/null |
    awk '/Collected/ {print $NF}'
}
# counter mode pattern subject -> counter's instructions per call: runs of
# 2000 and 12000 calls apart, so what runs once (start-up, a first search's
# build) is left out
per_call() {
  local a b
  a=$("$1" "$2" 2000 "$3" "$4")
  b=$("$1" "$2" 12000 "$3" "$4")
  echo $(((b - a) / 10000))
}
per_op() { per_call count "$@"; }  # mode pattern subject
# floor: the Lua-side work the interface demands, with the offsets replayed;
# tovi-floor is what tovi costs beyond it and the raw search together
printf '\n%-34s %8s %8s %8s %8s %9s %11s\n' "instructions per match" "raw" "tovi" "Lua find" "floor" \
  "tovi-raw" "tovi-floor"
while IFS=';' read -r name pat luapat subject; do
  raw=$(per_op raw "$pat" "$subject")
  tovi=$(per_op tovi "$pat" "$subject")
  lua=$(per_op lua "$luapat" "$subject")
  floor=$(per_op floor "$pat" "$subject")
  printf '%-34s %8d %8d %8d %8d %9d %11d\n' "$name" "$raw" "$tovi" "$lua" "$floor" $((tovi - raw)) \
    $((tovi - raw - floor))
done <<'CASES'
literal a, 24-byte subject;a;a;xxxxxxxxxxxxxxxxxxxxxxxa
two captures, 24-byte line;user=(u[0-9]+) status=(ok|fail);user=(u%d+) status=(%a+);t=9 user=u42 status=fail
no literal, 24-byte line;[0-9]+;%d+;t=9 user=u42 status=fail
CASES
# a gmatch walk, per line of text: the floor's count includes the searches
# it records, so tovi-floor is what tovi adds to the walk
printf '\n%-34s %8s %8s %8s %11s\n' "instructions per line of a walk" "raw" "tovi" "floor" "tovi-floor"
while IFS=';' read -r name pat subject; do
  raw=$(per_op walk-raw "$pat" "$subject")
  tovi=$(per_op walk-tovi "$pat" "$subject")
  floor=$(per_op walk-floor "$pat" "$subject")
  printf '%-34s %8d %8d %8d %11d\n' "$name" "$raw" "$tovi" "$floor" $((tovi - floor))
done <<'CASES'
[0-9]+, 3 matches a line;[0-9]+;t=12 user=u7 took=345ms
two captures, 1 match a line;user=(u[0-9]+) status=(ok|fail);t=9 user=u42 status=fail path=/
CASES
# tovi.string: find against its floor (the Lua-side work of its results),
# and per match of a walk, count and gsub against the whole-match searches
# they make (walk-raw1) and Lua's own gsub
# (S.find str: the pattern given as a string, looked up in the cache
# after the locale check)
printf '\n%-34s %8s %8s %10s %8s %8s %11s\n' "tovi.string find, per call" "raw" "S.find" "S.find str" \
  "Lua find" "floor" "S-floor-raw"
while IFS=';' read -r name pat luapat subject; do
  raw=$(per_op raw "$pat" "$subject")
  sfind=$(per_op sfind "$pat" "$subject")
  sstr=$(per_op sfind-string "$pat" "$subject")
  lua=$(per_op lua "$luapat" "$subject")
  floor=$(per_op sfloor "$pat" "$subject")
  printf '%-34s %8d %8d %10d %8d %8d %11d\n' "$name" "$raw" "$sfind" "$sstr" "$lua" "$floor" \
    $((sfind - raw - floor))
done <<'CASES'
literal a, 24-byte subject;a;a;xxxxxxxxxxxxxxxxxxxxxxxa
two captures, 24-byte line;user=(u[0-9]+) status=(ok|fail);user=(u%d+) status=(%a+);t=9 user=u42 status=fail
no literal, 24-byte line;[0-9]+;%d+;t=9 user=u42 status=fail
W5 prefix, a line without it;^2026-12-31T13:[0-9]{2}.* sshd\[;^2026%-12%-31T13:%d%d.* sshd%[;2026-12-31T05:07:41 host cron[4242]: level=info
W5 prefix, a line that has it;^2026-12-31T13:[0-9]{2}.* sshd\[;^2026%-12%-31T13:%d%d.* sshd%[;2026-12-31T13:07:41 host sshd[4242]: level=info
CASES
printf '\n%-34s %8s %8s %8s %8s %8s %8s\n' "tovi.string walks, per line" "raw1" "count" "gsub" "Lua gsub" \
  "iter" "gmatch"
while IFS=';' read -r name pat luapat subject; do
  raw1=$(per_op walk-raw1 "$pat" "$subject")
  count=$(per_op walk-count "$pat" "$subject")
  gsub=$(per_op walk-gsub "$pat" "$subject")
  luagsub=$(per_op walk-luagsub "$luapat" "$subject")
  iter=$(per_op walk-iter "$pat" "$subject")
  walk=$(per_op walk-tovi "$pat" "$subject")
  printf '%-34s %8d %8d %8d %8d %8d %8d\n' "$name" "$raw1" "$count" "$gsub" "$luagsub" "$iter" "$walk"
done <<'CASES'
[0-9]+, 3 matches a line;[0-9]+;%d+;t=12 user=u7 took=345ms
two captures, 1 match a line;user=(u[0-9]+) status=(ok|fail);user=(u%d+) status=(%a+);t=9 user=u42 status=fail path=/
CASES
# What the shortcuts cost before any search: fetching and checking them
# (search_shortcuts_check, which a pattern without them never calls), per
# call
check_total() {  # mode n pattern subject -> instructions of search_shortcuts_check in all
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$instr" "$1" "$2" "$3" "$4" >/dev/null 2>&1 </dev/null
  callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
    awk '/:search_shortcuts_check\(/ { gsub(",", "", $1); if ($1 + 0 > best) best = $1 + 0 }
         END { print best + 0 }'
  rm -f "$out"
}
check() { per_call check_total "$@"; }  # mode pattern subject
printf '\n%-34s %8s\n' "the shortcuts' check, per call" "instr"
while IFS=';' read -r name mode pat subject; do
  printf '%-34s %8s\n' "$name" "$(check "$mode" "$pat" "$subject")"
done <<'CASES'
p:match, two captures;tovi;user=(u[0-9]+) status=(ok|fail);t=9 user=u42 status=fail
S.find, W5 prefix;sfind;^2026-12-31T13:[0-9]{2}.* sshd\[;2026-12-31T05:07:41 host cron[4242]: level=info
CASES
