/*
** Where UTF-8 text stops decoding.
*/
#include "utf8.h"

#include <string.h>
#include <wctype.h>

#include "pairscan.h"

// Scans UTF-8 text for the first place where it stops decoding, or where a character's upper case
// takes a different number of bytes. The second scan reads a bit table that utf8_case_table must
// fill first, and still calls towupper for characters the table leaves open, so both have to run
// under the same LC_CTYPE. utf8_case_stop alternates two steps: a skip over ASCII, then
// utf8_case_run over the characters beyond it.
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

/* The bytes code point c takes in UTF-8. */
static inline size_t utf8_width(unsigned long c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

/* Whether c's upper case takes as many bytes as c. */
static inline bool utf8_keeps(unsigned long c) {
  return utf8_width(static_cast<unsigned long>(towupper(static_cast<wint_t>(c)))) == utf8_width(c);
}

void utf8_case_table(unsigned char table[UTF8_CASE_SIZE]) {
  memset(table, 0, UTF8_CASE_SIZE);
  // One bit a character: U+00E9 is bit 0x69, which is bit 1 of byte 13.
  for (unsigned long c = 0x80; c < 0x800; c++)
    if (utf8_keeps(c)) table[(c - 0x80) >> 3] |= static_cast<unsigned char>(1u << ((c - 0x80) & 7));
  for (unsigned long g = 0x800 >> 6; g < 0x10000 >> 6; g++) {
    bool all = true;
    for (unsigned long c = g << 6; all && c < (g + 1) << 6; c++) all = (c >= 0xD800 && c < 0xE000) || utf8_keeps(c);
    unsigned long k = g - (0x800 >> 6);
    if (all) table[UTF8_CASE_TWO + (k >> 3)] |= static_cast<unsigned char>(1u << (k & 7));
  }
  for (unsigned b = 0xC2; b <= 0xEF; b++) {
    bool all = b != 0xE0 && b != 0xED;
    /* a first byte's 64 two-byte characters are eight bytes of the table,
    ** its 4,096 three-byte ones eight bytes of the groups' */
    unsigned at = b < 0xE0 ? (((b & 0x1Fu) << 6) - 0x80) >> 3 : UTF8_CASE_TWO + ((((b & 0x0Fu) << 6) - 0x20) >> 3);
    // For C3, at is 8, and bytes 8 to 15 cover U+00C0 to U+00FF. For E0 it has wrapped far past
    // the table, but all is already false, so nothing is read.
    for (unsigned i = 0; all && i < 8; i++) all = table[at + i] == 0xFF;
    if (all) table[UTF8_CASE_LEAD + (b >> 3)] |= static_cast<unsigned char>(1u << (b & 7));
  }
}

const char *utf8_case_run(const char *at, const char *end, const unsigned char *table, bool *stopped) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(at), *e = reinterpret_cast<const unsigned char *>(end);
  *stopped = true;
  while (p < e && *p >= 0x80) {
    unsigned b = *p;
    if ((table[UTF8_CASE_LEAD + (b >> 3)] >> (b & 7)) & 1u) {
      /* every character this byte begins keeps its length: only whether
      ** it is one */
      if (b < 0xE0 && e - p >= 2 && (p[1] & 0xC0) == 0x80) {
        p += 2;
        continue;
      }
      if (b >= 0xE0 && e - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        p += 3;
        continue;
      }
    }
    // Reached when the first byte's bit is clear or the quick test of the bytes after it failed; a
    // zero length here leaves *stopped true.
    size_t n = utf8_length(p, e);
    if (n == 0) return reinterpret_cast<const char *>(p);
    bool keeps;
    if (n == 2) {
      unsigned long k = ((p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)) - 0x80;
      keeps = (table[k >> 3] >> (k & 7)) & 1u;
    } else {
      unsigned long c = n == 3 ? (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                               : (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
      unsigned long k = (c >> 6) - (0x800 >> 6);
      // A clear group bit only says that some of the 64 characters change length, so towupper
      // decides for this one. n == 3 is tested before the lookup because U+1F600 gives k = 1976,
      // past the groups' 1,024 bits.
      keeps = (n == 3 && ((table[UTF8_CASE_TWO + (k >> 3)] >> (k & 7)) & 1u)) || utf8_keeps(c);
    }
    if (!keeps) return reinterpret_cast<const char *>(p);
    p += n;
  }
  *stopped = false;
  return reinterpret_cast<const char *>(p);
}

const char *utf8_case_stop(const char *at, const char *end, const unsigned char *table) {
  for (;;) {
    bool stopped;
    at = utf8_case_run(pairscan_high(at, end), end, table, &stopped);
    // With no stop, at is end or an ASCII byte that the next turn skips.
    if (stopped || at == end) return at;
  }
}
