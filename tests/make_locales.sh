#!/bin/sh
# Makes, under DIR (for LOCPATH), the locales the shortcut tests search in
# that this machine may lack: Latin-1 (single-byte, whose collation has
# elements of two bytes), EUC-KR and BIG5 (multibyte, not UTF-8), and the
# UTF-8 locales of English, Turkish and Azeri (whose "i" has a case
# partner beyond ASCII). Each is made once; the test says which ones it
# found.
#   make_locales.sh DIR
set -u
dir=$1
mkdir -p "$dir"
if ! command -v localedef >/dev/null 2>&1; then
  echo "localedef not found: only the installed locales are searched in"
  exit 0
fi
for pair in en_US:ISO-8859-1 ko_KR:EUC-KR en_US:UTF-8 tr_TR:UTF-8 az_AZ:UTF-8 zh_TW:BIG5; do
  src=${pair%%:*} charmap=${pair#*:}
  name=$src.$charmap
  [ -e "$dir/$name/LC_CTYPE" ] && continue
  # localedef's status is 1 for mere warnings; what it wrote is what counts
  localedef -i "$src" -f "$charmap" "$dir/$name" >/dev/null 2>&1
  if [ -e "$dir/$name/LC_CTYPE" ]; then echo "made $name"; else echo "could not make $name"; fi
done
exit 0
