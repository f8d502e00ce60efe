/*
** The filter of a turn is, for each needle, the AND over its three
** offsets o of (the byte at place + o == needle[o]), for the places p to
** p + 15 (or 31), ORed over the needles; each bit left is a place compared
** whole against every needle. Built with TOVI_NO_SIMD, every place is
** tested one by one instead.
*/
#include "pairscan.h"

#include <stdint.h>
#include <string.h>

#include "giveup.h"
#include "libc.h"

#if defined(PAIRSCAN_AVX2)
#include <cpuid.h>
#include <immintrin.h>
#endif

#if defined(__SSE2__) && !defined(TOVI_NO_SIMD)
#include <emmintrin.h>
#endif

/* The other byte that stands for byte i of needle d. */
static inline char case_of(const PairNeedle *d, size_t i) { return d->other != nullptr ? d->other[i] : d->bytes[i]; }

static void set_reach(PairScan *s) {
  s->reach = 0;
  for (unsigned k = 0; k < s->n; k++)
    for (unsigned x = 0; x < 3; x++)
      if (s->nd[k].at[x] > s->reach) s->reach = s->nd[k].at[x];
}

/* Whether the text's byte t stands for byte i of needle d. */
static inline bool same_at(const PairNeedle *d, size_t i, char t) {
  return t == d->bytes[i] || (d->other != nullptr && t == d->other[i]);
}

/* Whether needle d occurs whole at c (its len bytes there are readable). */
static inline bool whole_at(const PairNeedle *d, const char *c) { return pairscan_equal(c, d->bytes, d->other, d->len); }

/* Whether a search of s from at before end is lone's: one needle of one
** byte, or a short span (the C library's memchr is the fastest there is
** for one, and the filter's turns cost more than they save on the other). */
static inline bool goes_alone(const PairScan *s, const char *at, const char *end) {
  return s->n == 1 && ((s->nd[0].len == 1 && !s->cased) || static_cast<size_t>(end - at) < s->reach + PAIRSCAN_SHORT);
}

/* Whether a needle occurs whole at c, the longest into *which. */
static bool longest_at(const PairScan *s, const char *c, const char *end, unsigned *which) {
  size_t best = 0;
  bool found = false;
  for (unsigned k = 0; k < s->n; k++) {
    const PairNeedle *d = &s->nd[k];
    if (d->len <= static_cast<size_t>(end - c) && (!found || d->len > best) && same_at(d, d->at[0], c[d->at[0]]) &&
        whole_at(d, c)) {
      best = d->len;
      *which = k;
      found = true;
    }
  }
  return found;
}

/* A place the filter passed, c: whether a turn returns it (a needle is
** there and the scan is not counting). A count goes on past what it
** found; a place compared in vain is a miss. */
static inline bool stop_at(PairScan *s, const char *c, const char *end, unsigned *which) {
  if (s->counting && c < s->skip) return false;
  if (!longest_at(s, c, end, which)) return s->misses++, false;
  if (!s->counting) return true;
  s->found++;
  s->skip = c + s->nd[*which].len;
  return false;
}

/* Stopped in vain too often since the bytes were chosen (more than once
** in sixteen places): time to choose again, four times at most. */
static inline bool too_many(const PairScan *s, const char *p) {
  return s->chosen < GIVEUP_SCAN_CHOICES && s->misses > GIVEUP_SCAN_MISSES &&
         s->misses * GIVEUP_SCAN_SHARE > static_cast<size_t>(p - s->since);
}

/* Whether the scan is one needle that no choice of bytes helps, which
** glibc's memmem keeps linear (none that ignores case). */
static inline bool gives_up(const PairScan *s) { return s->chosen == GIVEUP_SCAN_CHOICES - 1 && s->n == 1 && !s->cased; }

/* One needle d from p before end, by memchr for the byte at its first
** offset, each stop compared whole; past more than one stop in sixteen
** bytes, glibc's memmem, which stays linear. A needle that ignores case
** is tested place by place. */
static const char *lone(const PairNeedle *d, const char *p, const char *end, unsigned *which) {
  size_t r = d->at[0], misses = 0;
  *which = 0;
  if (static_cast<size_t>(end - p) < d->len) return nullptr;
  const char *q = p + r, *limit = end - d->len + r + 1;
  if (d->other != nullptr) {
    for (; q < limit; q++)
      if (same_at(d, r, *q) && whole_at(d, q - r)) return q - r;
    return nullptr;
  }
  while (q < limit) {
    q = static_cast<const char *>(memchr(q, d->bytes[r], static_cast<size_t>(limit - q)));
    if (q == nullptr) return nullptr;
    /* a one-byte needle is found where memchr stops: no call to compare */
    if (d->len == 1 || memcmp(q - r, d->bytes, d->len) == 0) return q - r;
    if (++misses > GIVEUP_LONE_MISSES && static_cast<size_t>(q - p) < misses * GIVEUP_SCAN_SHARE)
      return static_cast<const char *>(memmem(q - r + 1, static_cast<size_t>(end - (q - r + 1)), d->bytes, d->len));
    q++;
  }
  return nullptr;
}

/* The characters from h, before end, that begin with a byte of fast
** (null: none) and are whole: where the first other byte is. */
static inline const char *pass_fast(const unsigned char *fast, const char *h, const char *end) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(h), *e = reinterpret_cast<const unsigned char *>(end);
  while (fast != nullptr && p < e && ((fast[*p >> 3] >> (*p & 7)) & 1u)) {
    if (*p < 0xE0 && e - p >= 2 && (p[1] & 0xC0) == 0x80) p += 2;
    else if (*p >= 0xE0 && e - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) p += 3;
    else break;
  }
  return reinterpret_cast<const char *>(p);
}

/* The text from h, a byte from 0x80, as s->pass passes it: whether the
** search goes on, from *p; else where it stopped, in *high. */
static bool pass_high(const PairScan *s, const char *h, const char *end, const char **p, const char **high) {
  bool stopped = true;
  const char *q = s->pass != nullptr ? s->pass(h, end, s->pass_data, &stopped) : h;
  if (stopped) *high = q;
  else *p = q;
  return !stopped;
}

#if !defined(TOVI_NO_SIMD)

/* The three bytes of each needle rarest in the kilobyte before p (of
** those the scan has passed), at different offsets. */
static void choose(PairScan *s, const char *at, const char *p) {
  const unsigned char *from = reinterpret_cast<const unsigned char *>(p - at > 1024 ? p - 1024 : at);
  unsigned count[256] = {0};
  for (const unsigned char *q = from; q < reinterpret_cast<const unsigned char *>(p); q++) count[*q]++;
  for (unsigned k = 0; k < s->n; k++) {
    PairNeedle *d = &s->nd[k];
    const unsigned char *b = reinterpret_cast<const unsigned char *>(d->bytes);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(d->other != nullptr ? d->other : d->bytes);
    for (unsigned x = 0; x < 3 && x < d->len; x++) {
      size_t best = d->len, least = 0;
      for (size_t o = 0; o < d->len; o++) {
        bool taken = false;
        for (unsigned y = 0; y < x; y++) taken = taken || d->at[y] == o;
        size_t seen = count[b[o]] + (u[o] != b[o] ? count[u[o]] : 0);
        if (!taken && (best == d->len || seen < least)) best = o, least = seen;
      }
      d->at[x] = best;
    }
    for (size_t x = d->len; x < 3; x++) d->at[x] = d->at[0];
  }
  set_reach(s);
  s->misses = 0;
  s->since = p;
  s->chosen++;
}

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

static inline Bytes16 load16(const char *p) {
  Bytes16 v;
  memcpy(&v, p, 16);
  return v;
}

static inline Bytes16 splat16(char c) {
  Bytes16 v;
  memset(&v, c, 16);
  return v;
}

/* The lanes of m that are set (0xFF), as bits. */
static inline unsigned bits16(Bytes16 m) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(m)));
#else
  unsigned char b[16];
  memcpy(b, &m, 16);
  unsigned bits = 0;
  for (unsigned i = 0; i < 16; i++) bits |= (b[i] & 1u) << i;
  return bits;
#endif
}

/* The lanes of v whose byte is from 0x80, as bits. */
static inline unsigned high16(Bytes16 v) {
#if defined(__SSE2__)
  return bits16(v); /* the lanes' top bits */
#else
  return bits16(reinterpret_cast<Bytes16>(v > splat16(0x7F)));
#endif
}

/* The byte at offset o of needle d as the filter compares it, and in
** *mask the bits in which its two cases differ (none without C). */
template <bool C>
static inline char filter_byte(const PairNeedle *d, size_t o, char *mask) {
  char b = d->bytes[o];
  *mask = C ? static_cast<char>(b ^ case_of(d, o)) : 0;
  return static_cast<char>(b | *mask);
}

/* The 16 bytes at p, with the bits of f set (for C). */
template <bool C>
static inline Bytes16 load16f(const char *p, Bytes16 f) {
  return C ? load16(p) | f : load16(p);
}

/* The filter's turns, sixteen places each, while they read before end:
** the first place with a needle (a hit in *hit), the first not tested, or
** where the bytes stop it too often. N is the needles' count where it is
** known here (their offsets and bytes then stay in registers), else 0.
** With C, a byte passes where it equals the needle's once the bits in
** which its two cases differ are set in both: a superset of the two,
** which the whole compare then narrows. Each begins on a cache line, so
** that where its loop falls does not move with code elsewhere (which
** shifted it by 16 bytes and cost 40% on a count). */
template <unsigned N, bool C, bool H>
__attribute__((aligned(64))) static const char *turns16(PairScan *s, const char *p, const char *end, unsigned *which,
                                                        const char **hit) {
  const unsigned n = N > 0 ? N : s->n;
  Bytes16 a[N > 0 ? N : PAIRSCAN_MAX][3], f[N > 0 ? N : PAIRSCAN_MAX][3];
  size_t o[N > 0 ? N : PAIRSCAN_MAX][3];
  for (unsigned k = 0; k < n; k++)
    for (unsigned x = 0; x < 3; x++) {
      char mask;
      o[k][x] = s->nd[k].at[x];
      a[k][x] = splat16(filter_byte<C>(&s->nd[k], o[k][x], &mask));
      f[k][x] = splat16(mask);
    }
  while (static_cast<size_t>(end - p) >= s->reach + 16) {
    Bytes16 m = {0};
    for (unsigned k = 0; k < n; k++)
      m |= reinterpret_cast<Bytes16>(load16f<C>(p + o[k][0], f[k][0]) == a[k][0]) &
           reinterpret_cast<Bytes16>(load16f<C>(p + o[k][1], f[k][1]) == a[k][1]) &
           reinterpret_cast<Bytes16>(load16f<C>(p + o[k][2], f[k][2]) == a[k][2]);
    unsigned before = 0xFFFFu, high = H ? high16(load16(p)) : 0;
    if (H && high != 0) before = (1u << __builtin_ctz(high)) - 1;
    for (unsigned bits = bits16(m) & before; bits != 0; bits &= bits - 1)
      if (stop_at(s, p + __builtin_ctz(bits), end, which)) return *hit = p + __builtin_ctz(bits);
    if (H && high != 0) {
      const char *q = pass_fast(s->fast, p + __builtin_ctz(high), end);
      if (q < end && static_cast<unsigned char>(*q) >= 0x80) return s->high_at = q, p;
      p = q;
      continue;
    }
    if (too_many(s, p)) return p + 16;
    p += 16;
  }
  return p;
}

template <bool C, bool H>
static const char *by16n(PairScan *s, const char *p, const char *end, unsigned *which, const char **hit) {
  switch (s->n) {
    case 1: return turns16<1, C, H>(s, p, end, which, hit);
    case 2: return turns16<2, C, H>(s, p, end, which, hit);
    case 3: return turns16<3, C, H>(s, p, end, which, hit);
    default: return turns16<0, C, H>(s, p, end, which, hit);
  }
}

static const char *by16(PairScan *s, const char *p, const char *end, unsigned *which, const char **hit) {
  if (s->upto_high)
    return s->cased ? by16n<true, true>(s, p, end, which, hit) : by16n<false, true>(s, p, end, which, hit);
  return s->cased ? by16n<true, false>(s, p, end, which, hit) : by16n<false, false>(s, p, end, which, hit);
}

#endif

#if defined(PAIRSCAN_AVX2)

/* The 32 bytes at p, with the bits of f set (for C). */
template <bool C>
__attribute__((target("avx2"))) static inline __m256i load32(const char *p, __m256i f) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  return C ? _mm256_or_si256(v, f) : v;
}

/* turns16 for thirty-two places a turn. */
template <unsigned N, bool C, bool H>
__attribute__((target("avx2"), aligned(64))) static const char *turns32(PairScan *s, const char *p, const char *end,
                                                                       unsigned *which, const char **hit) {
  const unsigned n = N > 0 ? N : s->n;
  __m256i a[N > 0 ? N : PAIRSCAN_MAX][3], f[N > 0 ? N : PAIRSCAN_MAX][3];
  size_t o[N > 0 ? N : PAIRSCAN_MAX][3];
  for (unsigned k = 0; k < n; k++)
    for (unsigned x = 0; x < 3; x++) {
      char mask;
      o[k][x] = s->nd[k].at[x];
      a[k][x] = _mm256_set1_epi8(filter_byte<C>(&s->nd[k], o[k][x], &mask));
      f[k][x] = _mm256_set1_epi8(mask);
    }
  while (static_cast<size_t>(end - p) >= s->reach + 32) {
    __m256i m = _mm256_setzero_si256();
    for (unsigned k = 0; k < n; k++) {
      __m256i x = _mm256_cmpeq_epi8(load32<C>(p + o[k][0], f[k][0]), a[k][0]);
      __m256i y = _mm256_cmpeq_epi8(load32<C>(p + o[k][1], f[k][1]), a[k][1]);
      __m256i z = _mm256_cmpeq_epi8(load32<C>(p + o[k][2], f[k][2]), a[k][2]);
      m = _mm256_or_si256(m, _mm256_and_si256(_mm256_and_si256(x, y), z));
    }
    unsigned before = ~0u, high = 0;
    if (H) high = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))));
    if (H && high != 0) before = (1u << __builtin_ctz(high)) - 1;
    for (unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(m)) & before; bits != 0; bits &= bits - 1)
      if (stop_at(s, p + __builtin_ctz(bits), end, which)) return *hit = p + __builtin_ctz(bits);
    if (H && high != 0) {
      const char *q = pass_fast(s->fast, p + __builtin_ctz(high), end);
      if (q < end && static_cast<unsigned char>(*q) >= 0x80) return s->high_at = q, p;
      p = q;
      continue;
    }
    if (too_many(s, p)) return p + 32;
    p += 32;
  }
  return p;
}

template <bool C, bool H>
__attribute__((target("avx2"))) static const char *by32n(PairScan *s, const char *p, const char *end,
                                                         unsigned *which, const char **hit) {
  switch (s->n) {
    case 1: return turns32<1, C, H>(s, p, end, which, hit);
    case 2: return turns32<2, C, H>(s, p, end, which, hit);
    case 3: return turns32<3, C, H>(s, p, end, which, hit);
    default: return turns32<0, C, H>(s, p, end, which, hit);
  }
}

__attribute__((target("avx2"))) static const char *by32(PairScan *s, const char *p, const char *end,
                                                        unsigned *which, const char **hit) {
  if (s->upto_high)
    return s->cased ? by32n<true, true>(s, p, end, which, hit) : by32n<false, true>(s, p, end, which, hit);
  return s->cased ? by32n<true, false>(s, p, end, which, hit) : by32n<false, false>(s, p, end, which, hit);
}

bool pairscan_has_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false; /* the XMM and YMM state */
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}

typedef const char *Turns(PairScan *, const char *, const char *, unsigned *, const char **);

/* The resolver, named as the linker sees it (hidden, as all but the
** module's entry is). */
extern "C" __attribute__((visibility("hidden"))) Turns *tovi_pairscan_turns() { return pairscan_has_avx2() ? by32 : by16; }

/* by32 where the processor has it, else by16. */
static const char *wide(PairScan *s, const char *p, const char *end, unsigned *which, const char **hit)
    __attribute__((ifunc("tovi_pairscan_turns")));

#endif

#if !defined(TOVI_NO_SIMD)
/* The filter's turns from at before end, choosing the bytes again (from
** those passed since at) where they stop it too often: where they ended,
** with a hit in *hit (never while counting), at the last places, or where
** the scan gives up. */
static const char *filter(PairScan *s, const char *at, const char *end, unsigned *which, const char **hit) {
  const char *p = at;
  for (;;) {
#if defined(PAIRSCAN_AVX2)
    p = wide(s, p, end, which, hit);
#endif
    if (*hit == nullptr && s->high_at == nullptr) p = by16(s, p, end, which, hit);
    if (*hit != nullptr || s->high_at != nullptr || !too_many(s, p) || gives_up(s)) return p;
    choose(s, at, p);
  }
}
#endif

void pairscan_init(PairScan *s, const PairNeedle *needles, unsigned n) {
  memcpy(s->nd, needles, n * sizeof *needles);
  s->n = n;
  s->cased = false;
  for (unsigned k = 0; k < n; k++) s->cased = s->cased || needles[k].other != nullptr;
  s->misses = 0;
  s->since = nullptr;
  s->chosen = 0;
  s->counting = false;
  s->skip = nullptr;
  s->found = 0;
  s->upto_high = false;
  s->high_at = nullptr;
  s->pass = nullptr;
  s->pass_data = s->fast = nullptr;
  set_reach(s);
}

const char *pairscan_next(PairScan *s, const char *at, const char *end, unsigned *which) {
  const char *p = at;
  if (at >= end) return nullptr; /* no needle is empty */
  if (goes_alone(s, at, end)) return lone(&s->nd[0], at, end, which);
  if (s->since == nullptr) s->since = at;
#if !defined(TOVI_NO_SIMD)
  const char *hit = nullptr;
  p = filter(s, at, end, which, &hit);
  if (hit != nullptr) return hit;
  if (too_many(s, p)) { /* given up */
    *which = 0;
    return static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), s->nd[0].bytes, s->nd[0].len));
  }
#endif
  /* the last places, whose filter would read past end, and every place
  ** of a build without vectors: one needle by memchr for its first chosen
  ** byte, several one place at a time */
  if (s->n == 1) return lone(&s->nd[0], p, end, which);
  for (; p < end; p++)
    if (longest_at(s, p, end, which)) return p;
  return nullptr;
}

size_t pairscan_count(PairScan *s, const char *at, const char *end, const char **after) {
  const char *p = at;
  size_t n = 0;
  *after = nullptr;
#if !defined(TOVI_NO_SIMD)
  /* the turns, while the filter helps; what they leave, one at a time */
  if (at < end && !goes_alone(s, at, end)) {
    if (s->since == nullptr) s->since = at;
    s->counting = true;
    s->skip = at;
    s->found = 0;
    unsigned which = 0;
    const char *hit = nullptr;
    p = filter(s, at, end, &which, &hit);
    n = s->found;
    if (n > 0) *after = s->skip;
    p = s->skip > p ? s->skip : p;
    s->counting = false;
  }
#endif
  unsigned which;
  for (const char *h; p < end && (h = pairscan_next(s, p, end, &which)) != nullptr; n++) p = *after = h + s->nd[which].len;
  return n;
}

const char *pairscan_upto_high(PairScan *s, const char *at, const char *end, unsigned *which, const char **high) {
  const char *p = at;
  *high = end;
  *which = 0;
#if !defined(TOVI_NO_SIMD)
  /* the turns, each byte from 0x80 they cannot pass passed here */
  while (p < end && !goes_alone(s, p, end)) {
    if (s->since == nullptr) s->since = p;
    const char *hit = nullptr;
    s->upto_high = true;
    p = filter(s, p, end, which, &hit);
    s->upto_high = false;
    const char *met = s->high_at;
    s->high_at = nullptr;
    if (hit != nullptr) return hit;
    if (met == nullptr) break;
    if (!pass_high(s, met, end, &p, high)) return nullptr;
  }
#endif
  /* the rest, or a short span: up to each byte from 0x80, passed */
  for (;;) {
    const char *h = pairscan_high(p, end), *found = pairscan_next(s, p, h, which);
    if (found != nullptr || h == end || !pass_high(s, h, end, &p, high)) return found;
  }
}

const char *pairscan_find(const char *at, const char *end, const PairNeedle *needle) {
  PairScan s;
  unsigned which;
  if (at >= end) return nullptr;
  if (static_cast<size_t>(end - at) < needle->len + PAIRSCAN_SHORT) return lone(needle, at, end, &which);
  pairscan_init(&s, needle, 1);
  return pairscan_next(&s, at, end, &which);
}

const char *pairscan_high(const char *at, const char *end) {
  const char *p = at;
#if !defined(TOVI_NO_SIMD)
  /* sixty-four bytes a turn where none is from 0x80, then which */
  while (end - p >= 64 && high16(load16(p) | load16(p + 16) | load16(p + 32) | load16(p + 48)) == 0) p += 64;
  for (; end - p >= 16; p += 16) {
    unsigned bits = high16(load16(p));
    if (bits != 0) return p + __builtin_ctz(bits);
  }
#endif
  for (; p < end; p++)
    if (static_cast<unsigned char>(*p) >= 0x80) return p;
  return end;
}
