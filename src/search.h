/*
** The search both modules share, each compiling its own copy with hidden
** visibility: a pattern's shortcuts fetched for a call, the one search
** from a start offset with every check of what the C library returns,
** reading a capture, the offsets buffer and stack room, and the errors a
** search ends in. Private to tovi.
*/
#ifndef TOVI_SEARCH_H
#define TOVI_SEARCH_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "compat.h"
#include "libc.h"
#include "literal.h"
#include "matcher.h"
#include "pattern.h"
#include "seek.h"

/* Entries of offsets kept in the C frame; more go to a Lua-owned block, so
** no error path can leak them. */
#define SEARCH_LOCAL 16

/* Outcomes of ours beside regexec's codes, which are never negative. */
#define SEARCH_RELEASED (-1)
#define SEARCH_BADOFFSETS (-2)

/* What a Shortcut still uses in a call; SC_HANDED: the matcher just
** handed the next search back, which is regexec's. */
#define SC_LITERAL 0x01
#define SC_MATCHER 0x02
#define SC_HANDED 0x04
#define SC_LOCATE 0x08 /* the matcher is asked where a search for captures
                       ** is to begin */
#define SC_FRESH 0x10  /* the locale was asked as the call fetched the
                       ** shortcuts, and nothing has run since: the next
                       ** search need not ask again (walk_now) */

/* A pattern's shortcuts for the searches of one call: what it keeps, the
** search by its literals (kept across the searches of a walk), its
** matcher, and how often that was asked and handed a search back. */
struct Shortcut {
  PatternKept *kept;
  Seek seek;          /* the literal search, of kept->lit */
  Matcher *mat;
  unsigned asked, handed;
  unsigned located;   /* searches for captures that the matcher began, */
  size_t skipped;     /* and the bytes it passed for them before a match */
  unsigned char use;
  bool fresh;         /* the fetch asked the locale, and nothing ran after */
};

/* One search's inputs: the pattern, the nsub it had when the call began
** (read while it was known to be live), and the subject, of which the C
** library searches the first end bytes; and the pattern's shortcuts, when
** it has any. */
struct Search {
  const regex_t *re;
  size_t nsub;
  const char *s;
  size_t end;
  Shortcut *sc;
};

/* Push the one value that anchors for the call the shortcuts of the live
** pattern at idx (an absolute index), which is q->re: its literals and
** its matcher (pattern_kept_push); and point q->sc at sc, set for them.
** q->sc stays null when it has none. */
static inline void search_shortcuts(lua_State *L, int idx, Search *q, Shortcut *sc);

/* The rest of search_shortcuts, for the block the pattern at idx keeps,
** on top of the stack. */
__attribute__((noinline)) void search_shortcuts_check(lua_State *L, int idx, Search *q, Shortcut *sc, void *block);

/* An argument error for a subject too long for the C library's offsets. */
void search_check_length(lua_State *L, int arg, size_t len);

/*
** One search of q from byte start, filling nmatch entries of m with
** offsets into q->s. With REG_STARTEND the C library sees the bytes before
** start, so "^" and "\<" judge start by its context; without it the rest
** is searched as a string of its own, with REG_NOTBOL after the start.
** Returns 0 with entry 0 checked (within the searched part, not before
** start), REG_NOMATCH, another regexec code, SEARCH_RELEASED when the
** pattern no longer has q->nsub, or SEARCH_BADOFFSETS. With q->sc, the
** answer is the same, found with fewer or no calls of regexec while the
** locale is the one the pattern was compiled in.
*/
static inline int search_exec(Search *q, size_t start, size_t nmatch, regmatch_t *m);

/* The text of entry i of the match in m and its length, checked before it
** is used; nullptr for a capture that took no part. */
const char *search_capture(lua_State *L, const Search *q, const regmatch_t *m, size_t i,
                           size_t *len);

/* Offsets for nmatch entries: local (SEARCH_LOCAL of them) when they fit,
** else a Lua-owned block left on the stack. */
regmatch_t *search_offsets(lua_State *L, size_t nmatch, regmatch_t *local);

/* Room on the Lua stack for n values more than are on it now, or "too
** many captures". */
void search_stack(lua_State *L, size_t n);

/* The same for n values counted from the start of the calling C function,
** which began with LUA_MINSTACK free slots; call it before pushing. */
void search_room(lua_State *L, size_t n);

/* The errors a search ends in: offsets outside the subject, and whichever
** error a failed search's rc names (the pattern's own among them). None
** returns. */
int search_badoffsets(lua_State *L);
int search_fail(lua_State *L, int rc, const regex_t *re, int arg);

/* What search_shortcut leaves to regexec, from *start; and to regexec
** alone for the rest of the call. */
#define SEARCH_REGEXEC (-3)
#define SEARCH_OFF (-4)

/* The search of q by its shortcuts alone: 0 with the match in m,
** REG_NOMATCH, SEARCH_REGEXEC with *start moved to where a match can first
** begin, or SEARCH_OFF. Out of line, so that the search of a pattern
** without shortcuts stays as small as it was. */
__attribute__((noinline)) int search_shortcut(const Search *q, size_t *start, size_t nmatch, regmatch_t *m);

/* No match has ended yet. */
#define WALK_NONE (~static_cast<size_t>(0))

/* How a walk moves on after a match. */
enum WalkRule {
  WALK_REST,    /* each search sees the rest of the subject as a string of
                ** its own, from one byte past an empty match (the core's) */
  WALK_CONTEXT  /* each search sees the whole subject; an empty match where
                ** the last one ended is not taken (Lua 5.4's rule) */
};

/*
** A walk over one subject, as lstrlib's MatchState: the search's inputs
** (for WALK_REST, q.s moves on with the walk), the pattern's shortcuts,
** the whole subject's length, where the walk stands, the offsets it fills
** and the matches so far. arg is the pattern's argument, which a failure
** names; 0 names none (an iterator's step).
*/
struct Walk {
  Search q;
  Shortcut sc;
  regmatch_t *m;
  size_t nmatch;
  size_t len;
  size_t pos;      /* WALK_CONTEXT: where the next search starts */
  size_t lastend;  /* WALK_CONTEXT: where the last match ended, or WALK_NONE */
  size_t advance;  /* WALK_REST: how far q.s moves before the next search */
  size_t found;
  int arg;
};

/* The walk's preamble, once its subject and pattern are in w->q and every
** other argument is read: the offsets for nmatch entries (local when they
** fit, else a Lua-owned block pushed) and the pattern's shortcuts (one
** value pushed), with the walk at the subject's start. */
static inline void walk_begin(lua_State *L, Walk *w, int arg, size_t nmatch, regmatch_t *local);

/* The walk's first search follows walk_begin at once, with nothing
** between that can allocate or call a script: it may take the locale
** the fetch asked for. One uselocale less on a call of one search. */
static inline void walk_now(Walk *w) {
  if (w->q.sc != nullptr && w->sc.fresh) w->sc.use |= SC_FRESH;
}

/* A failed search of a walk raised: the pattern released (mid-walk once a
** match was found, or when arg names none), bad offsets, or the C
** library's error. */
__attribute__((noinline)) int walk_fail(lua_State *L, const Walk *w, int rc);

/* walk_next's step by the matcher alone, for a walk of whole matches
** whose pattern has no literal shortcut: 1 with the match, 0 at the end,
** -1 where walk_next's search decides (a release, another locale, or a
** search the matcher hands back). Out of line, as search_shortcut is. */
__attribute__((noinline)) int walk_matcher(Walk *w);

/* The walk's next match, under rule: true with it in w->m (offsets into
** w->q.s) and the walk moved past it, false at the end (where the walk
** stays); a failure is raised. Inline, as every walk's loop needs it. */
static inline bool walk_next(lua_State *L, Walk *w, WalkRule rule);

/* The matches of the rest of a WALK_CONTEXT walk of whole matches (a
** count's), found by the matcher alone in one loop: how many, with the walk
** moved past them. Where the matcher cannot go on (or the pattern has
** none) it stops, and walk_next goes on from there. */
size_t walk_count(Walk *w);

/* The same for the next matches, at most out->room of them, into out: how
** many. Nothing is allocated, so a caller that allocates between two
** calls has the pattern and the locale checked again by the next. */
size_t walk_spans(Walk *w, MatcherSpans *out);

/* An entry that took part lies within the len bytes searched; one that did
** not is -1, -1. */
static inline bool search_inside(const regmatch_t &m, size_t len) {
  return m.rm_so >= 0 && m.rm_so <= m.rm_eo && static_cast<size_t>(m.rm_eo) <= len;
}

static inline void search_shortcuts(lua_State *L, int idx, Search *q, Shortcut *sc) {
  q->sc = nullptr;
  void *block = pattern_kept_push(L, idx);
  if (block != nullptr) search_shortcuts_check(L, idx, q, sc, block);
}

/* Inline, as every caller's loop needs it to be. */
static inline int search_exec(Search *q, size_t start, size_t nmatch, regmatch_t *m) {
  if (q->re->re_nsub != q->nsub) return SEARCH_RELEASED;
  if (q->sc != nullptr) {
    int rc = search_shortcut(q, &start, nmatch, m);
    if (rc == SEARCH_OFF) q->sc = nullptr;
    else if (rc != SEARCH_REGEXEC) return rc;
  }
#if LIBC_STARTEND
  m[0].rm_so = static_cast<regoff_t>(start);
  m[0].rm_eo = static_cast<regoff_t>(q->end);
  int rc = regexec(q->re, q->s, nmatch, m, REG_STARTEND);
  if (rc != 0) return rc;
#else
  int rc = regexec(q->re, q->s + start, nmatch, m, start > 0 ? REG_NOTBOL : 0);
  if (rc != 0) return rc;
  size_t rest = q->end - start;
  for (size_t i = 0; i < nmatch; i++) {
    if (search_inside(m[i], rest)) {
      m[i].rm_so += static_cast<regoff_t>(start);
      m[i].rm_eo += static_cast<regoff_t>(start);
    } else if (i == 0 || m[i].rm_so != -1 || m[i].rm_eo != -1) {
      return SEARCH_BADOFFSETS;
    }
  }
#endif
  if (!search_inside(m[0], q->end) || static_cast<size_t>(m[0].rm_so) < start) return SEARCH_BADOFFSETS;
  return 0;
}

static inline void walk_begin(lua_State *L, Walk *w, int arg, size_t nmatch, regmatch_t *local) {
  w->m = search_offsets(L, nmatch, local);
  w->nmatch = nmatch;
  search_shortcuts(L, arg, &w->q, &w->sc);
  w->pos = w->advance = w->found = 0;
  w->lastend = WALK_NONE;
  w->arg = arg;
}

static inline __attribute__((always_inline)) bool walk_next(lua_State *L, Walk *w, WalkRule rule) {
  if (rule == WALK_REST) {
    const char *end = w->q.s + w->q.end;
    w->q.s += w->advance;
    if (w->q.s > end) {
      w->q.s = end; /* stays ended: one past the end again next time */
      w->q.end = 0;
      w->advance = 1;
      return false;
    }
    w->q.end = static_cast<size_t>(end - w->q.s);
    int rc = search_exec(&w->q, 0, w->nmatch, w->m);
    if (rc == REG_NOMATCH) {
      w->advance = w->q.end + 1; /* stays ended */
      return false;
    }
    if (rc != 0) walk_fail(L, w, rc);
    w->advance = static_cast<size_t>(w->m[0].rm_eo) + (w->m[0].rm_so == w->m[0].rm_eo);
    w->found++;
    return true;
  }
  /* the matcher alone: no literal to try first, no search handed back */
  if (w->q.sc != nullptr && (w->q.sc->use & (SC_LITERAL | SC_MATCHER | SC_HANDED)) == SC_MATCHER && w->nmatch == 1) {
    int step = walk_matcher(w);
    if (step >= 0) return step != 0;
  }
  while (w->pos <= w->q.end) {
    int rc = search_exec(&w->q, w->pos, w->nmatch, w->m);
    if (rc == REG_NOMATCH) break;
    if (rc != 0) walk_fail(L, w, rc);
    size_t so = static_cast<size_t>(w->m[0].rm_so), eo = static_cast<size_t>(w->m[0].rm_eo);
    if (!matcher_walk_take(so, eo, &w->pos, &w->lastend)) continue;
    w->found++;
    return true;
  }
  w->pos = w->q.end + 1; /* stays ended */
  return false;
}

#endif
