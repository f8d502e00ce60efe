/*
** Ranges are compared as (x - lo) <= width in unsigned bytes, one compare
** a range for sixteen bytes, so a set of four ranges costs eight vector
** instructions a turn beside the load.
*/
#include "bytescan.h"

#include <string.h>

#if defined(__SSE2__) && !defined(TOVI_NO_SIMD)
#include <emmintrin.h>
#endif

/* The runs of bytes whose membership in in[] is want, into lo and width:
** how many, or BYTESCAN_RANGES + 1 for too many. */
static unsigned runs(const unsigned char *in, bool want, unsigned char *lo, unsigned char *width) {
  unsigned n = 0;
  for (unsigned c = 0; c < 256;) {
    if ((in[c] != 0) != want) {
      c++;
      continue;
    }
    unsigned from = c;
    while (c < 256 && (in[c] != 0) == want) c++;
    if (n == BYTESCAN_RANGES) return n + 1;
    lo[n] = static_cast<unsigned char>(from);
    width[n++] = static_cast<unsigned char>(c - 1 - from);
  }
  return n;
}

bool bytescan_ranges(ByteRanges *r, const unsigned char *in) {
  ByteRanges out;
  unsigned n = runs(in, true, r->lo, r->width);
  unsigned m = runs(in, false, out.lo, out.width);
  r->negate = 0;
  if (m < n) {
    memcpy(r->lo, out.lo, sizeof out.lo);
    memcpy(r->width, out.width, sizeof out.width);
    r->negate = 1;
    n = m;
  }
  /* an empty set or a full one is no search */
  r->n = static_cast<unsigned char>(n > 0 && n <= BYTESCAN_RANGES ? n : 0);
  return r->n > 0;
}

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

/* The first member's index in m, or 16 for none. */
static inline unsigned first_member(Bytes16 m) {
#if defined(__SSE2__) && !defined(TOVI_NO_SIMD)
  unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(m)));
  return bits != 0 ? static_cast<unsigned>(__builtin_ctz(bits)) : 16;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  unsigned long long w[2];
  memcpy(w, &m, 16);
  if (w[0] != 0) return static_cast<unsigned>(__builtin_ctzll(w[0])) / 8;
  if (w[1] != 0) return 8 + static_cast<unsigned>(__builtin_ctzll(w[1])) / 8;
  return 16;
#else
  unsigned char b[16];
  memcpy(b, &m, 16);
  unsigned i = 0;
  while (i < 16 && b[i] == 0) i++;
  return i;
#endif
}

void bytescan_prepare(ByteScan *scan, const ByteRanges *r) {
  scan->n = r->n;
  for (unsigned k = 0; k < r->n; k++) {
    memset(scan->lo[k], r->lo[k], 16);
    memset(scan->width[k], r->width[k], 16);
  }
  memset(scan->flip, r->negate ? 0xFF : 0, 16);
}

/* The scan for n ranges, n known here, so the vectors stay in registers. */
template <unsigned n>
static size_t scan(const ByteScan *sc, const unsigned char *u, size_t p, size_t end) {
  Bytes16 lo[n], width[n], flip;
  memcpy(lo, sc->lo, sizeof lo);
  memcpy(width, sc->width, sizeof width);
  memcpy(&flip, sc->flip, 16);
  do {
    Bytes16 x, m = {0};
    memcpy(&x, u + p, 16);
    for (unsigned k = 0; k < n; k++) m |= reinterpret_cast<Bytes16>(x - lo[k] <= width[k]);
    unsigned i = first_member(m ^ flip);
    if (i < 16) return p + i;
    p += 16;
  } while (end - p >= 16);
  return p;
}

size_t bytescan_find(const ByteScan *sc, const unsigned char *u, size_t p, size_t end) {
#if defined(TOVI_NO_SIMD)
  (void)sc, (void)u, (void)end;
  return p; /* nothing checked: the caller's own loop reads every byte */
#endif
  if (end - p < 16) return p;
  switch (sc->n) {
    case 1: return scan<1>(sc, u, p, end);
    case 2: return scan<2>(sc, u, p, end);
    case 3: return scan<3>(sc, u, p, end);
    default: return scan<4>(sc, u, p, end);
  }
}
