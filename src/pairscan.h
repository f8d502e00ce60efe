/*
** Substring search by three of each needle's bytes at once: a place is
** compared whole only where all three stand at their offsets, which is
** tested for sixteen places a turn (SSE2 on x86-64, the compiler's vector
** code elsewhere; thirty-two with AVX2 where the processor has it), for
** up to eight needles in the same pass. Where the chosen bytes stop it
** too often on the text at hand, it chooses again from the bytes it has
** just passed.
*/
#ifndef TOVI_PAIRSCAN_H
#define TOVI_PAIRSCAN_H

#include <stddef.h>
#include <string.h>

#include "libc.h"

/* AVX2 is chosen when the module is loaded, by the dynamic linker's
** indirect functions (glibc's), so no static data holds the choice. Not
** under ThreadSanitizer, whose runtime is not up yet when the linker
** calls the chooser. */
#if defined(__SANITIZE_THREAD__)
#define PAIRSCAN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAIRSCAN_TSAN 1
#endif
#endif
#if defined(__x86_64__) && LIBC_VECTOR_CHOICE && defined(__GNUC__) && !defined(TOVI_NO_SIMD) && \
    !defined(PAIRSCAN_TSAN)
#define PAIRSCAN_AVX2 1
/* Whether the processor has AVX2 and the system keeps its registers:
** for a chooser (the linker calls it before the module runs). */
bool pairscan_has_avx2();
#endif

#define PAIRSCAN_MAX 8

/* A lone needle in a span shorter than this past its length is searched
** by memchr for one byte and a compare at each stop: the filter's turns
** would cost more than they save. */
#define PAIRSCAN_SHORT 64u

/* A needle of len bytes (at least 1), and the offsets of the three bytes
** it is looked for by (each below len; some equal when len is below 3).
** With other, the needle ignores case as the caller defines it: at each
** offset i the text may hold bytes[i] or other[i] (the same byte where
** the case set has one member). */
struct PairNeedle {
  const char *bytes;
  size_t len;
  size_t at[3];
  const char *other;
};

/* A search for some needles, kept across the searches of a walk (which
** start no earlier than the last ended), so that what it learns of the
** text stays. */
struct PairScan {
  PairNeedle nd[PAIRSCAN_MAX];
  unsigned n;
  bool cased;        /* a needle has other */
  size_t reach;      /* the largest offset */
  size_t misses;     /* places compared in vain since the last choice */
  const char *since; /* where that was, or null: none yet */
  unsigned chosen;   /* how often the bytes were chosen again */
  bool counting;     /* the turns count what they find, from skip on */
  const char *skip;  /* while counting: where the last one found ends */
  size_t found;      /* while counting: how many */
  bool upto_high;    /* the turns stop at a byte from 0x80 */
  const char *high_at; /* where pass stopped (null: not yet) */
  /* For pairscan_upto_high: the text from a byte h from 0x80 (at end or
  ** before), passed: where the search goes on (*stopped false), or where
  ** it stops (*stopped true). Null: it stops at h. */
  const char *(*pass)(const char *h, const char *end, const unsigned char *data, bool *stopped);
  const unsigned char *pass_data;
  const unsigned char *fast; /* bits of the bytes from 0xC2 to 0xEF whose
                  ** every whole character pass passes, passed in the
                  ** turns (null: none) */
};

/* Ready s for the n (1 to PAIRSCAN_MAX) needles. */
void pairscan_init(PairScan *s, const PairNeedle *needles, unsigned n);

/* The first place at or after at, before end, where one of the needles
** occurs whole, and the longest needle there (its index in *which); null
** for none. */
const char *pairscan_next(PairScan *s, const char *at, const char *end, unsigned *which);

/* How many times the needles occur one after another from at, before
** end, each the longest at the earliest place after the last, as a walk
** of pairscan_next finds them; where the last ends into *after (null for
** none). The filter's turns count them without returning. */
size_t pairscan_count(PairScan *s, const char *at, const char *end, const char **after);

/* The same as pairscan_next, where s->pass goes on past each byte from
** 0x80 before the place found; else null, with where it stopped in *high
** (end: it did not). The needles hold no such byte, so none lies inside
** a place found. */
const char *pairscan_upto_high(PairScan *s, const char *at, const char *end, unsigned *which, const char **high);

/* The same as pairscan_next for one needle, once. */
const char *pairscan_find(const char *at, const char *end, const PairNeedle *needle);

/* Whether the len bytes at c are bytes (or, with other, at each offset
** i bytes[i] or other[i]). */
static inline bool pairscan_equal(const char *c, const char *bytes, const char *other, size_t len) {
  if (other == nullptr) return memcmp(c, bytes, len) == 0;
  for (size_t i = 0; i < len; i++)
    if (c[i] != bytes[i] && c[i] != other[i]) return false;
  return true;
}

/* The first byte from 0x80 at or after at, before end; end for none. */
const char *pairscan_high(const char *at, const char *end);

#endif
