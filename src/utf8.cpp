/*
** Where UTF-8 text stops decoding.
*/
#include "utf8.h"

#include "pairscan.h"

const char *utf8_broken(const char *at, const char *end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(at), *e = reinterpret_cast<const unsigned char *>(end);
  while (p < e) {
    /* the ASCII between characters beyond it, passed many bytes a turn */
    if (*p < 0x80) {
      p = reinterpret_cast<const unsigned char *>(pairscan_high(reinterpret_cast<const char *>(p), end));
      continue;
    }
    size_t n = utf8_length(p, e);
    if (n == 0) return reinterpret_cast<const char *>(p);
    p += n;
  }
  return end;
}
