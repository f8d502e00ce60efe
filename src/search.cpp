/*
** The search that both modules share: a pattern's shortcuts fetched for a
** call, the one search from a start offset, reading what the C library
** returns (every offset is checked before it is used), and the errors a
** search ends in.
*/
#include "search.h"

#include <stddef.h>
#include <limits.h>
#include <string.h>

#include "locale.h"
#include "utf8.h"

/* Bytes of a rest below which a search for captures skips the matcher. */
#define SEARCH_MATCHER_SHORT 256

/* The largest regoff_t, a signed integer type of the C library's choice. */
#define REGOFF_MAX ((((regoff_t)1 << (sizeof(regoff_t) * CHAR_BIT - 2)) - 1) * 2 + 1)

#if LUA_VERSION_NUM >= 501
/* The matcher of the pattern whose block lit is on top, built at the first
** search; null when it has none. What keeps it alive, beside the block,
** only the debug library can change. */
static Matcher *search_matcher_of(lua_State *L, Literal *lit) {
  if (lit->mat == LIT_MAT_PENDING) pattern_build_matcher(L, lit, lua_gettop(L));
  return static_cast<Matcher *>(lit->built);
}

#endif

/* Only the debug library can put anything else where the blocks are kept,
** and what it changes is trusted, as Lua's own libraries trust it: one
** type check, a full userdata (the caller saw one, or a light userdata,
** whose length is 0) as long as the block it claims to be. */
void search_literal_check(lua_State *L, Search *q, Shortcut *sc, void *block) {
#if LUA_VERSION_NUM >= 501
  Literal *lit = static_cast<Literal *>(block != nullptr ? block : lua_touserdata(L, -1));
  size_t size = tovi_rawlen(L, -1);
  if (size < offsetof(Literal, bytes) || lit->size != size) return;
  /* Made in another locale, or under a thread's own: none for this call. */
  if (!locale_same(&lit->key)) return;
  sc->lit = lit;
  sc->mat = search_matcher_of(L, lit);
  memset(sc->next, 0, sizeof sc->next);
  sc->high = sc->broken = nullptr;
  sc->tries = sc->answers = sc->asked = sc->handed = sc->captures = 0;
  sc->skipped = 0;
  sc->scanning = false;
  sc->use = static_cast<unsigned char>((lit->kind != LIT_NONE ? SC_LITERAL : 0) |
                                       (sc->mat != nullptr ? SC_MATCHER | SC_CAPTURES : 0));
  q->sc = sc;
#else
  (void)L, (void)q, (void)sc, (void)block; /* 5.0 keeps none */
#endif
}

/* glibc computes len + 1 in a regoff_t and says "no match" when that
** overflows. */
void search_check_length(lua_State *L, int arg, size_t len) {
  if (len >= static_cast<size_t>(REGOFF_MAX))
    luaL_argerror(L, arg, "subject too long for the C library's match offsets");
}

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
** pays for none of this), the first character that can match an ASCII
** letter or move regexec's answers (utf8_case_stop), kept for the walk's
** next search as search_piece keeps its; else end. */
template <bool ASCII>
static inline const char *search_high(Shortcut *sc, const char *at, const char *end) {
  if (!ASCII) return end;
  if (sc->high == nullptr || sc->high < at) {
    const Literal *lit = sc->lit;
    /* a block the debug library can reach: the table inside it */
    sc->high = lit->table + offsetof(Literal, bytes) + UTF8_CASE_SIZE <= lit->size
                   ? utf8_case_stop(at, end, reinterpret_cast<const unsigned char *>(lit->bytes + lit->table))
                   : pairscan_high(at, end);
  }
  return sc->high;
}

/* Whether the text from high (search_high's) holds a byte that does not
** decode; kept for the walk's next search as search_high keeps its. */
static bool search_broken(Shortcut *sc, const char *high, const char *end) {
  if (sc->broken == nullptr || sc->broken < high) sc->broken = utf8_broken(high, end);
  return sc->broken != end;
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
      if (h != nullptr && search_before(h, plen, high, stop) && (lit->anchor == LIT_FREE || SEARCH_STARTEND))
        at = static_cast<size_t>(h - s);
    }
    if (lit->len[1] > 0 && high == stop && search_piece(sc, 1, s + at, stop) == nullptr)
      return sc->answers++, REG_NOMATCH;
    /* Under REG_ICASE in UTF-8, glibc's match beside a byte that does not
    ** decode depends on where its search starts (one that begins where the
    ** match does ends a byte sooner): there it starts where the caller's
    ** does. */
    if (ASCII && at > from && high != stop && search_broken(sc, high, stop)) at = from;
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

/* The matcher handed a search back: one that keeps doing so is left alone
** for the rest of the call. */
static void search_handed(Shortcut *sc) {
  if (++sc->handed >= 8 && 4 * sc->handed > sc->asked) sc->use &= static_cast<unsigned char>(~SC_MATCHER);
}

/* The matcher's search from *start, with the context regexec would give
** that start. A match is the answer where no capture is asked for; else
** regexec is called from its start (which, with REG_STARTEND, sees the
** same context), for the captures. A matcher that keeps handing searches
** back is left alone for the rest of the call. */
static int search_matcher(const Search *q, size_t *start, size_t nmatch, regmatch_t *m) {
  Shortcut *sc = q->sc;
  size_t from = *start, so, eo;
  bool captures = nmatch > 1 && matcher_has_captures(sc->mat, q->nsub);
  /* where regexec must run anyway, for captures, a short rest is left to
  ** it alone, and so is a walk whose matches lie close together: the
  ** matcher could save it little */
  if (nmatch > 1 && !captures && (!(sc->use & SC_CAPTURES) || q->end - from < SEARCH_MATCHER_SHORT))
    return SEARCH_REGEXEC;
  sc->asked++;
  MatcherWalk mw = {from, WALK_NONE, SEARCH_STARTEND != 0, 0, 0};
  int rc = matcher_next(sc->mat, q->s, q->end, &mw);
  so = mw.so;
  eo = mw.eo;
  if (rc == MATCHER_NONE) return REG_NOMATCH;
  if (rc == MATCHER_BAIL) {
    search_handed(sc);
    return SEARCH_REGEXEC;
  }
  m[0].rm_so = static_cast<regoff_t>(so);
  m[0].rm_eo = static_cast<regoff_t>(eo);
  if (nmatch <= 1 || (captures && matcher_captures(sc->mat, q->s, nmatch, m))) return 0;
  if (SEARCH_STARTEND) *start = so;
  sc->skipped += so - from;
  if (++sc->captures >= 8 && sc->skipped < SEARCH_MATCHER_SHORT * sc->captures)
    sc->use &= static_cast<unsigned char>(~SC_CAPTURES);
  return SEARCH_REGEXEC;
}

int search_shortcut(const Search *q, size_t *start, size_t nmatch, regmatch_t *m) {
  Shortcut *sc = q->sc;
  if (sc->use & SC_HANDED) {
    sc->use &= static_cast<unsigned char>(~SC_HANDED);
    return SEARCH_REGEXEC;
  }
  if (!locale_still(&sc->lit->key)) return SEARCH_REGEXEC;
  if (sc->use & SC_LITERAL) {
    /* A walk whose literals are everywhere leaves them, and then costs
    ** what it did without them. */
    if (sc->lit->kind == LIT_REQUIRED && sc->tries >= 16 && sc->answers == 0) {
      sc->use &= static_cast<unsigned char>(~SC_LITERAL);
    } else {
      int rc = sc->lit->ascii ? search_literals<true>(q, start, nmatch, m) : search_literals<false>(q, start, nmatch, m);
      if (rc != SEARCH_REGEXEC) return rc;
    }
  }
  if (sc->use & SC_MATCHER) return search_matcher(q, start, nmatch, m);
  return sc->use == 0 ? SEARCH_OFF : SEARCH_REGEXEC;
}

/* The entry is copied before it is checked, so what is used is what was
** checked. */
const char *search_capture(lua_State *L, const Search *q, const regmatch_t *m, size_t i,
                           size_t *len) {
  regmatch_t c = m[i];
  if (search_inside(c, q->end)) {
    *len = static_cast<size_t>(c.rm_eo - c.rm_so);
    return q->s + c.rm_so;
  }
  if (c.rm_so != -1 || c.rm_eo != -1) search_badoffsets(L);
  return nullptr;
}

regmatch_t *search_offsets(lua_State *L, size_t nmatch, regmatch_t *local) {
  if (nmatch <= SEARCH_LOCAL) return local;
  return static_cast<regmatch_t *>(tovi_newuserdata(L, nmatch * sizeof(regmatch_t)));
}

/* Past the stack limit this raises, which also bounds nsub, so sizes
** computed from it cannot overflow. */
void search_stack(lua_State *L, size_t n) {
  luaL_checkstack(L, n < static_cast<size_t>(INT_MAX) ? static_cast<int>(n) : INT_MAX, "too many captures");
}

void search_room(lua_State *L, size_t n) {
  if (n > LUA_MINSTACK) search_stack(L, n);
}

int search_badoffsets(lua_State *L) {
  return luaL_error(L, "regexec returned match offsets outside the subject");
}

/* The message is read before anything can allocate. */
int search_fail(lua_State *L, int rc, const regex_t *re, int arg) {
  if (rc == SEARCH_RELEASED) return pattern_released(L, arg);
  if (rc == SEARCH_BADOFFSETS) return search_badoffsets(L);
  return pattern_raise(L, rc, re);
}

/* Whether lit is a pure literal or alternation whose every piece holds a
** byte (the analysis makes no other; a block the debug library reached
** may say otherwise). */
static bool search_nonempty(const Literal *lit) {
  if (lit->kind != LIT_PURE && lit->kind != LIT_ALT) return false;
  unsigned n = lit->kind == LIT_ALT ? lit->nalt : 1;
  for (unsigned k = 0; k < n && k < LIT_MAXALT; k++)
    if (lit->len[k] == 0) return false;
  return n <= LIT_MAXALT;
}

/* Whether the rest of a walk of whole matches may run on its shortcuts
** alone, in a loop that runs no script and allocates nothing: the pattern
** and the locale checked once then hold for all of its searches. */
static bool walk_alone(const Walk *w) {
  const Shortcut *sc = w->q.sc;
  return sc != nullptr && w->nmatch == 1 && w->q.re->re_nsub == w->q.nsub && locale_still(&sc->lit->key);
}

/* A pure literal or alternation is counted by its own search alone (its
** pieces are never empty, so no match is), any other pattern by the
** matcher. */
size_t walk_count(Walk *w) {
  Shortcut *sc = w->q.sc;
  if (!walk_alone(w)) return 0;
  size_t n = 0;
  if ((sc->use & SC_LITERAL) && search_nonempty(sc->lit)) {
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
  } else if (sc->use & SC_MATCHER) {
    MatcherWalk mw = {w->pos, w->lastend, SEARCH_STARTEND != 0, 0, 0};
    n = matcher_count(sc->mat, w->q.s, w->q.end, &mw);
    w->pos = mw.pos;
    w->lastend = mw.lastend;
  }
  w->found += n;
  return n;
}

size_t walk_spans(Walk *w, MatcherSpans *out) {
  Shortcut *sc = w->q.sc;
  if (!walk_alone(w) || !(sc->use & SC_MATCHER)) return out->n = 0;
  MatcherWalk mw = {w->pos, w->lastend, SEARCH_STARTEND != 0, 0, 0};
  size_t n = matcher_spans(sc->mat, w->q.s, w->q.end, &mw, out);
  w->pos = mw.pos;
  w->lastend = mw.lastend;
  w->found += n;
  return n;
}

/* A search handed back leaves SC_HANDED, so that walk_next's own search
** goes straight to regexec. */
int walk_matcher(Walk *w) {
  Shortcut *sc = w->q.sc;
  if (w->q.re->re_nsub != w->q.nsub || !locale_still(&sc->lit->key)) return -1;
  sc->asked++;
  MatcherWalk mw = {w->pos, w->lastend, SEARCH_STARTEND != 0, 0, 0};
  int rc = matcher_next(sc->mat, w->q.s, w->q.end, &mw);
  if (rc == MATCHER_BAIL) {
    search_handed(sc);
    sc->use |= SC_HANDED;
    return -1;
  }
  w->pos = mw.pos;
  if (rc == MATCHER_NONE) return 0;
  w->m[0].rm_so = static_cast<regoff_t>(mw.so);
  w->m[0].rm_eo = static_cast<regoff_t>(mw.eo);
  w->lastend = mw.lastend;
  w->found++;
  return 1;
}

int walk_fail(lua_State *L, const Walk *w, int rc) {
  if (rc == SEARCH_RELEASED && (w->found > 0 || w->arg == 0)) return pattern_released_midwalk(L);
  return search_fail(L, rc, w->q.re, w->arg);
}
