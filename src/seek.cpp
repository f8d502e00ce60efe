/*
** The literal search: a pattern's pieces looked for in the subject, for a
** search's answer or where regexec is to start, and a walk of a pure
** literal or alternation counted by them alone.
*/
#include "seek.h"

#include <stddef.h>
#include <string.h>

#include "libc.h"
#include "utf8.h"

void literal_needle(const Literal *lit, unsigned k, PairNeedle *nd) {
  nd->bytes = lit->bytes + lit->off[k];
  nd->len = lit->len[k];
  nd->other = lit->cased ? lit->bytes + lit->ends + lit->off[k] : nullptr;
  /* a block the debug library can reach: offsets kept inside the piece */
  for (unsigned x = 0; x < 3; x++) nd->at[x] = lit->rare[k][x] < nd->len ? lit->rare[k][x] : 0;
}

bool literal_at(const Literal *lit, unsigned k, const char *p) {
  return pairscan_equal(p, lit->bytes + lit->off[k], lit->cased ? lit->bytes + lit->ends + lit->off[k] : nullptr,
                        lit->len[k]);
}

/* The needle's three rarest bytes looked for first, by the byte search. */
const char *literal_plain(const char *at, const char *end, const char *needle, size_t len) {
  if (len == 0) return at <= end ? at : nullptr;
  PairNeedle nd = {needle, len, {0, 0, 0}, nullptr};
  literal_rarest(needle, nullptr, len, nd.at);
  return pairscan_find(at, end, &nd);
}

/* Where piece k of sk first occurs at or after at, before end, or null.
** What was found is kept for the next search of the walk, which starts
** no earlier: a place at or after its start is still the first one. */
static inline const char *search_piece(Seek *sk, unsigned k, const char *at, const char *end) {
  const char *h = sk->next[k];
  if (h == nullptr || h < at) {
    const Literal *lit = sk->lit;
    PairNeedle nd;
    literal_needle(lit, k, &nd);
    h = pairscan_find(at, end, &nd);
    if (h == nullptr) h = end;
    sk->next[k] = h;
  }
  return h == end ? nullptr : h;
}

/* sk's scan for its pure literal or alternation, ready. */
static void search_scan(Seek *sk) {
  if (sk->scanning) return;
  const Literal *lit = sk->lit;
  PairNeedle nd[LIT_MAXALT];
  unsigned n = lit->kind == LIT_ALT ? lit->nalt : 1;
  for (unsigned k = 0; k < n; k++) literal_needle(lit, k, &nd[k]);
  pairscan_init(&sk->scan, nd, n);
  sk->scanning = true;
}

/* Where any piece of sk's pure literal or alternation first occurs at or
** after at, before end, with the length of the longest there in sk->len;
** or null. Kept for the next search of the walk as search_piece keeps
** its. */
static inline const char *search_pieces(Seek *sk, const char *at, const char *end) {
  const char *h = sk->next[0];
  if (h != nullptr && h >= at) return h == end ? nullptr : h;
  const Literal *lit = sk->lit;
  if (lit->kind == LIT_PURE && !sk->scanning && static_cast<size_t>(end - at) < lit->len[0] + PAIRSCAN_SHORT) {
    /* a short span: one search, with no scan to set up and keep */
    PairNeedle nd;
    literal_needle(lit, 0, &nd);
    h = pairscan_find(at, end, &nd);
    sk->len = nd.len;
  } else {
    search_scan(sk);
    unsigned which = 0;
    h = pairscan_next(&sk->scan, at, end, &which);
    sk->len = sk->scan.nd[which].len;
  }
  sk->next[0] = h != nullptr ? h : end;
  return h;
}

/* Where the pieces' answers stop holding, for a search from at: with
** UNTIL_HIGH (lit->until_high, known to the caller, so that a pattern
** without it pays for none of this), the first character that can match
** an ASCII letter or move regexec's answers (utf8_case_stop; without its
** table, the first byte from 0x80), kept for the walk's next search as
** search_piece keeps its; else end. */
template <bool UNTIL_HIGH>
static inline const char *search_high(Seek *sk, const char *at, const char *end) {
  if (!UNTIL_HIGH) return end;
  if (sk->high == nullptr || sk->high < at)
    sk->high = sk->table != nullptr ? utf8_case_stop(at, end, sk->table) : pairscan_high(at, end);
  return sk->high;
}

/* Whether the text from high (search_high's) holds a byte that does not
** decode; kept for the walk's next search as search_high keeps its. */
static bool search_broken(Seek *sk, const char *high, const char *end) {
  if (sk->broken == nullptr || sk->broken < high) sk->broken = utf8_broken(high, end);
  return sk->broken != end;
}

/* Whether a piece at h, len bytes or shorter, is the answer: no byte from
** 0x80 lies before stop, or it ends before high. */
static inline bool search_before(const char *h, size_t len, const char *high, const char *stop) {
  return high == stop || (h <= high && static_cast<size_t>(high - h) >= len);
}

/* sk's scan as pairscan_upto_high takes it: the characters beyond ASCII
** that utf8_case_stop passes (without its table, none) passed inside the
** pieces' search. */
static void search_scan_high(Seek *sk) {
  search_scan(sk);
  sk->scan.pass = sk->table != nullptr ? utf8_case_run : nullptr;
  sk->scan.pass_data = sk->table;
  sk->scan.fast = sk->table != nullptr ? sk->table + UTF8_CASE_LEAD : nullptr;
}

/* For a piece found at h (len bytes, none from 0x80), where a longer
** piece there could take a character beyond ASCII (ſ for "s"): the first
** byte from 0x80 within the longest piece's reach; else end. */
static inline const char *search_reach(const Seek *sk, const char *h, size_t len, const char *end) {
  size_t longest = sk->lit->longest;
  const char *q = h + len, *reach = static_cast<size_t>(end - h) > longest ? h + longest : end;
  while (q < reach && static_cast<unsigned char>(*q) < 0x80) q++;
  return q < reach ? q : end;
}

/* search_pieces and search_high at once, for a pure literal or
** alternation with lit->until_high: the pieces' search passes the
** characters utf8_case_stop would, in one pass, and stops at the first it
** would not, which is *high. A piece found there comes with the end for
** *high where nothing beyond ASCII lies in its longest piece's reach (the
** answer holds, whatever follows). Both are kept for the walk's next
** search, which keeps them while it starts at or before them. */
static const char *search_pieces_high(Seek *sk, const char *at, const char *end, const char **high) {
  const char *h = sk->next[0];
  if (h == nullptr || h < at || (h == end && sk->high < at)) {
    unsigned which = 0;
    search_scan_high(sk);
    h = pairscan_upto_high(&sk->scan, at, end, &which, &sk->high);
    if (h != nullptr) {
      sk->len = sk->scan.nd[which].len;
      sk->high = search_reach(sk, h, sk->len, end);
    }
    sk->next[0] = h != nullptr ? h : end;
  }
  *high = sk->high;
  return h == end ? nullptr : h;
}

/* A pure literal or alternation's answer, from the earliest piece best
** (null: none) and high: the piece there, none, or regexec's to give. */
static inline int search_answer(const Seek *sk, const char *s, const char *best, const char *high, const char *stop,
                                regmatch_t *m) {
  if (best == nullptr ? high != stop : !search_before(best, sk->lit->longest, high, stop)) return SEEK_REGEXEC;
  if (best == nullptr) return REG_NOMATCH;
  m[0].rm_so = static_cast<regoff_t>(best - s);
  m[0].rm_eo = static_cast<regoff_t>(best - s + static_cast<ptrdiff_t>(sk->len));
  return 0;
}

/* A pattern's literal is in each of its matches, so where it is absent
** there is none; where every match begins with it, none begins before
** its first occurrence; where it is the whole pattern, that occurrence is
** the match (leftmost, and all of its matches are that long). Each holds
** before high; past it regexec decides. */
template <bool UNTIL_HIGH>
static int search_literals(Seek *sk, const char *s, size_t end, size_t *start, regmatch_t *m) {
  const Literal *lit = sk->lit;
  size_t from = *start;
  const char *stop = s + end;
  if (UNTIL_HIGH && lit->kind != LIT_REQUIRED &&
      (lit->kind == LIT_ALT || sk->scanning || end - from >= lit->len[0] + PAIRSCAN_SHORT)) {
    /* one pass for the pieces and the characters that stop them */
    const char *high, *best = search_pieces_high(sk, s + from, stop, &high);
    return search_answer(sk, s, best, high, stop, m);
  }
  const char *high = search_high<UNTIL_HIGH>(sk, s + from, stop);
  if (lit->kind == LIT_REQUIRED) {
    sk->tries++;
    size_t at = from, plen = lit->len[0];
    if (lit->anchor == LIT_START) {
      /* "^" holds only where the search starts, and only at offset 0 */
      if (from != 0 || plen > end || (high >= s + plen && !literal_at(lit, 0, s))) return sk->answers++, REG_NOMATCH;
    } else if (plen > 0) {
      const char *h = search_piece(sk, 0, s + from, stop);
      if (h == nullptr && high == stop) return sk->answers++, REG_NOMATCH;
      if (h != nullptr && search_before(h, plen, high, stop) && (lit->anchor == LIT_FREE || LIBC_STARTEND))
        at = static_cast<size_t>(h - s);
    }
    if (lit->len[1] > 0 && high == stop && search_piece(sk, 1, s + at, stop) == nullptr)
      return sk->answers++, REG_NOMATCH;
    /* Under REG_ICASE in UTF-8, glibc's match beside a byte that does not
    ** decode depends on where its search starts (one that begins where the
    ** match does ends a byte sooner): there it starts where the caller's
    ** does. */
    if (UNTIL_HIGH && at > from && high != stop && search_broken(sk, high, stop)) at = from;
    *start = at;
    return SEEK_REGEXEC;
  }
  /* A pure literal, or alternatives: the earliest, the longest there,
  ** found in one pass. */
  return search_answer(sk, s, search_pieces(sk, s + from, stop), high, stop, m);
}

/* Whether lit is a pure literal or alternation whose every piece holds a
** byte (the analysis makes no other; a block the debug library reached
** may say otherwise). */
bool seek_countable(const Literal *lit) {
  if (lit->kind != LIT_PURE && lit->kind != LIT_ALT) return false;
  unsigned n = lit->kind == LIT_ALT ? lit->nalt : 1;
  for (unsigned k = 0; k < n && k < LIT_MAXALT; k++)
    if (lit->len[k] == 0) return false;
  return n <= LIT_MAXALT;
}

void seek_begin(Seek *sk, const Literal *lit, size_t room) {
  sk->lit = lit;
  memset(sk->next, 0, sizeof sk->next);
  /* a block the debug library can reach: the table inside it */
  size_t table = offsetof(Literal, bytes) + lit->table;
  sk->table = lit->until_high && table + UTF8_CASE_SIZE <= room
                  ? reinterpret_cast<const unsigned char *>(lit->bytes + lit->table)
                  : nullptr;
  sk->high = sk->broken = nullptr;
  sk->tries = sk->answers = 0;
  sk->scanning = false;
}

int seek_search(Seek *sk, const char *s, size_t end, size_t *start, regmatch_t *m) {
  return sk->lit->until_high ? search_literals<true>(sk, s, end, start, m) : search_literals<false>(sk, s, end, start, m);
}

/* seek_count's walk from at (s + *pos) where each piece found holds only
** before a character utf8_case_stop stops at: the pieces' search passes
** the characters beyond ASCII it meets (no piece holds one) and goes on,
** all in one pass; from the stop on, walk_next's searches go on. */
static size_t count_until_high(Seek *sk, const char *at, const char *end, size_t *pos, size_t *lastend) {
  const char *s = at - *pos, *from = at;
  size_t n = 0;
  search_scan_high(sk);
  for (;;) {
    const char *high;
    unsigned which = 0;
    const char *h = pairscan_upto_high(&sk->scan, from, end, &which, &high);
    if (h == nullptr) {
      if (high == end) *pos = static_cast<size_t>(end - s) + 1; /* stays ended */
      else sk->high = high, sk->next[0] = nullptr;
      break;
    }
    /* a longer piece there could take a character beyond ASCII (ſ for
    ** "s"): past one within its reach, regexec decides */
    const char *q = search_reach(sk, h, sk->scan.nd[which].len, end);
    if (q != end) {
      sk->high = q;
      sk->next[0] = nullptr; /* what it meant held before the old high */
      break;
    }
    *pos = *lastend = static_cast<size_t>(h - s) + sk->scan.nd[which].len;
    from = s + *pos;
    n++;
  }
  return n;
}

size_t seek_count(Seek *sk, const char *s, size_t len, size_t *pos, size_t *lastend) {
  size_t n = 0;
  const char *end = s + len;
  if (!sk->lit->until_high) {
    /* one call of the scan, which counts without returning */
    const char *after;
    search_scan(sk);
    n = *pos <= len ? pairscan_count(&sk->scan, s + *pos, end, &after) : 0;
    if (n > 0) *lastend = static_cast<size_t>(after - s);
    *pos = len + 1; /* stays ended */
  } else if (*pos <= len) {
    n = count_until_high(sk, s + *pos, end, pos, lastend);
  }
  return n;
}
