/*
** A set of bytes as at most four ranges (or the bytes outside them), and
** the first place in a span whose byte is in it, sixteen bytes a turn
** through the compiler's vector types: SSE2 on x86-64, NEON on arm64,
** plain words elsewhere. The matcher uses it where a match can begin and
** where a state reads a run of bytes that lead back to itself.
*/
#ifndef TOVI_BYTESCAN_H
#define TOVI_BYTESCAN_H

#include <stddef.h>

#define BYTESCAN_RANGES 4

struct ByteRanges {
  unsigned char n;      /* ranges; 0: the set is not kept this way */
  unsigned char negate; /* the set is the bytes outside them */
  unsigned char lo[BYTESCAN_RANGES], width[BYTESCAN_RANGES]; /* lo to lo + width */
};

/* The ranges of the set whose members are the nonzero entries of in[256]:
** false, with r->n 0, when neither it nor its complement is at most four
** ranges. */
bool bytescan_ranges(ByteRanges *r, const unsigned char *in);

/* r spread over sixteen lanes once, for a scan made many times. */
struct ByteScan {
  unsigned char n;
  unsigned char lo[BYTESCAN_RANGES][16], width[BYTESCAN_RANGES][16], flip[16];
};

void bytescan_prepare(ByteScan *scan, const ByteRanges *r);

/* The first place at or after p, before end, whose byte is in the set
** (n > 0), checked sixteen bytes a turn; where fewer than sixteen are
** left (and, built with TOVI_NO_SIMD, always), the first place not yet
** checked. */
size_t bytescan_find(const ByteScan *scan, const unsigned char *u, size_t p, size_t end);

/* The first place at or after p, before end, whose byte first[] holds
** (each entry 0 or 1), or end: four bytes a turn, where a scan of ranges
** does not pay or is not to be had (the matcher's DFA tries one first). */
static inline size_t bytescan_first(const unsigned char *first, const unsigned char *u, size_t p, size_t end) {
  for (; p + 4 <= end; p += 4) {
    /* the first of the four found with no branch */
    unsigned hit = first[u[p]] | first[u[p + 1]] << 1 | first[u[p + 2]] << 2 | first[u[p + 3]] << 3;
    if (hit != 0) return p + static_cast<unsigned>(__builtin_ctz(hit));
  }
  while (p < end && !first[u[p]]) p++;
  return p;
}

#endif
