#!/bin/sh
# A module exports its entry and nothing else, leaves Lua to the host, and
# has no writable static data of its own.
#   check_symbols.sh MODULE.so ENTRY [linked]
set -eu
so=$1 entry=$2
defined=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort)
if [ "$defined" != "$entry" ]; then
  echo "exported symbols other than $entry:"; echo "$defined"; exit 1
fi
if [ "${3:-}" = linked ]; then   # built with -DTOVI_LINK_LUA=ON
  if ! readelf -d "$so" | grep -qi 'NEEDED.*lua'; then
    echo "$so was to link its Lua library and does not"; exit 1
  fi
elif readelf -d "$so" | grep -i 'NEEDED.*lua'; then
  echo "$so links a Lua library; the host must provide it"; exit 1
fi
# Objects in .data or .bss, less the ones the toolchain's start files add.
own=$(objdump -t "$so" | awk '$0 ~ /[ \t]\.(data|bss)[ \t]/ &&
      $NF !~ /^(__dso_handle|__TMC_END__|completed\.[0-9]+|__data_start|data_start|_edata|__bss_start|_end|DW\.ref\..*)$/ {print $NF}')
if [ -n "$own" ]; then
  echo "writable static data in the module:"; echo "$own"; exit 1
fi
# Scratch memory is the C frame's or Lua's: no heap allocator of its own.
heap=$(nm -D --undefined-only "$so" |
       awk '$2 ~ /^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Zn[wa]m.*|_Zd[la]Pv.*)(@|$)/ {print $2}')
if [ -n "$heap" ]; then
  echo "the module calls a heap allocator:"; echo "$heap"; exit 1
fi
linked="no Lua library linked"
[ "${3:-}" = linked ] && linked="its Lua library linked"
echo "symbols ok: $entry only, $linked, no writable statics, no heap allocator"
