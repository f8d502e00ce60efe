/*
** The literal search: a pattern's pieces looked for in the subject, for a
** search's answer or where regexec is to start, and a walk of a pure
** literal or alternation counted by them alone.
*/
#include "seek.h"

#include <stddef.h>
#include <string.h>

/* Where piece k of sc first occurs at or after at, before end, or null.
** What was found is kept for the next search of the walk, which starts
** no earlier: a place at or after its start is still the first one. */
static inline const char *search_piece(Shortcut *sc, unsigned k, const char *at, const char *end) {
  const char *h = sc->next[k];
  if (h == nullptr || h < at) {
    const Literal *lit = sc->lit;
    PairNeedle nd;
    literal_needle(lit, k, &nd);
    h = pairscan_find(at, end, &nd);
    if (h == nullptr) h = end;
    sc->next[k] = h;
  }
  return h == end ? nullptr : h;
}

/* sc's scan for its pure literal or alternation, ready. */
static void search_scan(Shortcut *sc) {
  if (sc->scanning) return;
  const Literal *lit = sc->lit;
  PairNeedle nd[LIT_MAXALT];
  unsigned n = lit->kind == LIT_ALT ? lit->nalt : 1;
  for (unsigned k = 0; k < n; k++) literal_needle(lit, k, &nd[k]);
  pairscan_init(&sc->scan, nd, n);
  sc->scanning = true;
}

/* Where any piece of sc's pure literal or alternation first occurs at or
** after at, before end, with the length of the longest there in sc->len;
** or null. Kept for the next search of the walk as search_piece keeps
** its. */
static inline const char *search_pieces(Shortcut *sc, const char *at, const char *end) {
  const char *h = sc->next[0];
  if (h != nullptr && h >= at) return h == end ? nullptr : h;
  const Literal *lit = sc->lit;
  if (lit->kind == LIT_PURE && !sc->scanning && static_cast<size_t>(end - at) < lit->len[0] + PAIRSCAN_SHORT) {
    /* a short span: one search, with no scan to set up and keep */
    PairNeedle nd;
    literal_needle(lit, 0, &nd);
    h = pairscan_find(at, end, &nd);
    sc->len = nd.len;
  } else {
    search_scan(sc);
    unsigned which = 0;
    h = pairscan_next(&sc->scan, at, end, &which);
    sc->len = sc->scan.nd[which].len;
  }
  sc->next[0] = h != nullptr ? h : end;
  return h;
}

/* Where the pieces' answers stop holding, for a search from at: with
** ASCII (lit->ascii, known to the caller, so that a pattern without it
** pays for none of this), the first byte from 0x80, kept for the walk's
** next search as search_piece keeps its; else end. */
template <bool ASCII>
static inline const char *search_high(Shortcut *sc, const char *at, const char *end) {
  if (!ASCII) return end;
  if (sc->high == nullptr || sc->high < at) sc->high = pairscan_high(at, end);
  return sc->high;
}

/* Whether a piece at h, len bytes or shorter, is the answer: no byte from
** 0x80 lies before stop, or it ends before high. */
static inline bool search_before(const char *h, size_t len, const char *high, const char *stop) {
  return high == stop || (h <= high && static_cast<size_t>(high - h) >= len);
}

/* A pattern's literal is in each of its matches, so where it is absent
** there is none; where every match begins with it, none begins before
** its first occurrence; where it is the whole pattern, that occurrence is
** the match (leftmost, and all of its matches are that long). Each holds
** before high; past it regexec decides. */
template <bool ASCII>
static int search_literals(const Search *q, size_t *start, size_t nmatch, regmatch_t *m) {
  Shortcut *sc = q->sc;
  const char *s = q->s;
  size_t end = q->end;
  const Literal *lit = sc->lit;
  size_t from = *start;
  const char *stop = s + end, *high = search_high<ASCII>(sc, s + from, stop);
  if (lit->kind == LIT_REQUIRED) {
    sc->tries++;
    size_t at = from, plen = lit->len[0];
    if (lit->anchor == LIT_START) {
      /* "^" holds only where the search starts, and only at offset 0 */
      if (from != 0 || plen > end || (high >= s + plen && !literal_at(lit, 0, s))) return sc->answers++, REG_NOMATCH;
    } else if (plen > 0) {
      const char *h = search_piece(sc, 0, s + from, stop);
      if (h == nullptr && high == stop) return sc->answers++, REG_NOMATCH;
      if (h != nullptr && search_before(h, plen, high, stop) && (lit->anchor == LIT_FREE || LIBC_STARTEND))
        at = static_cast<size_t>(h - s);
    }
    if (lit->len[1] > 0 && high == stop && search_piece(sc, 1, s + at, stop) == nullptr)
      return sc->answers++, REG_NOMATCH;
    *start = at;
    return SEARCH_REGEXEC;
  }
  /* A pure literal, or alternatives: the earliest, the longest there,
  ** found in one pass. */
  const char *best = search_pieces(sc, s + from, stop);
  if (best == nullptr ? high != stop : !search_before(best, lit->longest, high, stop)) return SEARCH_REGEXEC;
  if (best == nullptr) return REG_NOMATCH;
  size_t len = sc->len;
  m[0].rm_so = static_cast<regoff_t>(best - s);
  m[0].rm_eo = static_cast<regoff_t>(best - s + static_cast<ptrdiff_t>(len));
  if (nmatch > 1) m[1] = m[0]; /* the one group, around the whole */
  return 0;
}

/* Whether lit is a pure literal or alternation whose every piece holds a
** byte (the analysis makes no other; a block the debug library reached
** may say otherwise). */
bool search_nonempty(const Literal *lit) {
  if (lit->kind != LIT_PURE && lit->kind != LIT_ALT) return false;
  unsigned n = lit->kind == LIT_ALT ? lit->nalt : 1;
  for (unsigned k = 0; k < n && k < LIT_MAXALT; k++)
    if (lit->len[k] == 0) return false;
  return n <= LIT_MAXALT;
}

int seek_literals(const Search *q, size_t *start, size_t nmatch, regmatch_t *m) {
  return q->sc->lit->ascii ? search_literals<true>(q, start, nmatch, m) : search_literals<false>(q, start, nmatch, m);
}

size_t seek_count(Walk *w) {
  Shortcut *sc = w->q.sc;
  size_t n = 0;
  const char *s = w->q.s, *end = s + w->q.end;
  if (!sc->lit->ascii) {
    /* one call of the scan, which counts without returning */
    const char *after;
    search_scan(sc);
    n = w->pos <= w->q.end ? pairscan_count(&sc->scan, s + w->pos, end, &after) : 0;
    if (n > 0) w->lastend = static_cast<size_t>(after - s);
    w->pos = w->q.end + 1; /* stays ended */
  } else {
    /* each piece found holds only before a byte from 0x80; past one,
    ** walk_next's searches go on */
    const char *high = end;
    while (w->pos <= w->q.end) {
      const char *h = search_pieces(sc, s + w->pos, end);
      high = search_high<true>(sc, s + w->pos, end);
      if (h == nullptr || !search_before(h, sc->lit->longest, high, end)) break;
      w->pos = w->lastend = static_cast<size_t>(h - s) + sc->len;
      n++;
    }
    if (high == end) w->pos = w->q.end + 1; /* stays ended */
  }
  return n;
}
