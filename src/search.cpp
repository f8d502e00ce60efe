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

#include "giveup.h"
#include "locale.h"
#include "seek.h"

/* The largest regoff_t, a signed integer type of the C library's choice. */
#define REGOFF_MAX ((((regoff_t)1 << (sizeof(regoff_t) * CHAR_BIT - 2)) - 1) * 2 + 1)

/* Out of line: only a pattern with shortcuts pays for it, and the
** benchmark counts what it costs. The matcher is built at the first
** search; what keeps it alive, beside the block, only the debug library
** can change. */
void search_shortcuts_check(lua_State *L, int idx, Search *q, Shortcut *sc, void *block) {
  bool asked;
  PatternKept *kept = pattern_kept(L, idx, block, &asked);
  if (kept == nullptr) return;
  sc->fresh = asked;
  const Literal *lit = &kept->lit;
  sc->kept = kept;
  /* read only under SC_LITERAL */
  if (lit->kind != LIT_NONE) seek_begin(&sc->seek, lit, kept->size - offsetof(PatternKept, lit));
  sc->mat = static_cast<Matcher *>(kept->matcher);
  sc->asked = sc->handed = sc->located = 0;
  sc->skipped = 0;
  sc->use = static_cast<unsigned char>((lit->kind != LIT_NONE ? SC_LITERAL : 0) |
                                       (sc->mat != nullptr ? SC_MATCHER | SC_LOCATE : 0));
  q->sc = sc;
}

/* glibc computes len + 1 in a regoff_t and says "no match" when that
** overflows. */
void search_check_length(lua_State *L, int arg, size_t len) {
  if (len >= static_cast<size_t>(REGOFF_MAX))
    luaL_argerror(L, arg, "subject too long for the C library's match offsets");
}

/* The matcher's walk from pos, the last match having ended at lastend
** (WALK_NONE: none), with the context regexec gives a search. */
static inline MatcherWalk search_mwalk(size_t pos, size_t lastend) { return {pos, lastend, LIBC_STARTEND != 0, 0, 0}; }

/* The matcher handed a search back: one that keeps doing so is left alone
** for the rest of the call. */
static void search_handed(Shortcut *sc) {
  if (++sc->handed >= GIVEUP_HANDED && GIVEUP_HANDED_SHARE * sc->handed > sc->asked)
    sc->use &= static_cast<unsigned char>(~SC_MATCHER);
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
  if (nmatch > 1 && !captures && (!(sc->use & SC_LOCATE) || q->end - from < GIVEUP_SHORT))
    return SEARCH_REGEXEC;
  /* a pattern anchored at both ends, searched from the start for its
  ** groups: the capture pass alone tells whether the whole subject is a
  ** match, and the DFA's search is not needed */
  if (captures && from == 0) {
    int rc = matcher_whole(sc->mat, q->s, q->end, nmatch, m);
    if (rc == MATCHER_FOUND) return 0;
    if (rc == MATCHER_NONE) return REG_NOMATCH;
  }
  sc->asked++;
  MatcherWalk mw = search_mwalk(from, WALK_NONE);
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
  if (LIBC_STARTEND) *start = so;
  sc->skipped += so - from;
  if (++sc->located >= GIVEUP_LOCATED && sc->skipped < GIVEUP_SHORT * sc->located)
    sc->use &= static_cast<unsigned char>(~SC_LOCATE);
  return SEARCH_REGEXEC;
}

int search_shortcut(const Search *q, size_t *start, size_t nmatch, regmatch_t *m) {
  Shortcut *sc = q->sc;
  /* one test on a walk's every search: neither is set there */
  if (sc->use & (SC_HANDED | SC_FRESH)) {
    if (sc->use & SC_HANDED) {
      sc->use &= static_cast<unsigned char>(~SC_HANDED);
      return SEARCH_REGEXEC;
    }
    sc->use &= static_cast<unsigned char>(~SC_FRESH);
  } else if (!locale_still(&sc->kept->key)) {
    return SEARCH_REGEXEC;
  }
  if (sc->use & SC_LITERAL) {
    /* A walk whose literals are everywhere leaves them, and then costs
    ** what it did without them. */
    Seek *sk = &sc->seek;
    if (sk->lit->kind == LIT_REQUIRED && sk->tries >= GIVEUP_LITERAL_TRIES && sk->answers == 0) {
      sc->use &= static_cast<unsigned char>(~SC_LITERAL);
    } else {
      int rc = seek_search(sk, q->s, q->end, start, m);
      if (rc == 0 && nmatch > 1) m[1] = m[0]; /* the one group, around the whole */
      if (rc != SEEK_REGEXEC) return rc;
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

/* Whether the rest of a walk of whole matches may run on its shortcuts
** alone, in a loop that runs no script and allocates nothing: the pattern
** and the locale checked once then hold for all of its searches. */
static bool walk_alone(const Walk *w) {
  const Shortcut *sc = w->q.sc;
  return sc != nullptr && w->nmatch == 1 && w->q.re->re_nsub == w->q.nsub && locale_still(&sc->kept->key);
}

/* A pure literal or alternation is counted by its own search alone (its
** pieces are never empty, so no match is), any other pattern by the
** matcher. */
size_t walk_count(Walk *w) {
  Shortcut *sc = w->q.sc;
  if (!walk_alone(w)) return 0;
  size_t n = 0;
  if ((sc->use & SC_LITERAL) && seek_countable(sc->seek.lit)) {
    n = seek_count(&sc->seek, w->q.s, w->q.end, &w->pos, &w->lastend);
  } else if (sc->use & SC_MATCHER) {
    MatcherWalk mw = search_mwalk(w->pos, w->lastend);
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
  MatcherWalk mw = search_mwalk(w->pos, w->lastend);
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
  if (w->q.re->re_nsub != w->q.nsub || !locale_still(&sc->kept->key)) return -1;
  sc->asked++;
  MatcherWalk mw = search_mwalk(w->pos, w->lastend);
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
