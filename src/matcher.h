/*
** tovi's own matcher: the leftmost-longest whole match of a pattern, found
** by a lazily built DFA in one loop over the subject, with no call of the
** C library. It is compiled from the reader's tree, and only for patterns
** whose every part it can answer exactly as regexec does: each atom's set
** of bytes is what the C library says of that atom alone, asked in the
** compile's locale. Everything it keeps lives in one block owned by Lua,
** made once for the pattern (at its first search, or with the compile);
** a search allocates nothing and calls no Lua function, and a search it
** cannot finish is handed back.
*/
#ifndef TOVI_MATCHER_H
#define TOVI_MATCHER_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "ere.h"

/* The distinct atoms, and the instructions, a pattern it takes may have. */
#define MATCHER_SETS_MAX 64
#define MATCHER_INST_MAX 4000

/*
** What the matcher's build asks of the C library, with nothing allocated
** since the locale was found to be the compile's: whether the matcher
** takes the pattern, and each distinct atom's text and set of bytes.
*/
struct MatcherPlan {
  bool taken;
  bool newline, utf8, icase;
  int nsets;
  unsigned short pos[MATCHER_SETS_MAX], len[MATCHER_SETS_MAX];
  unsigned char bits[MATCHER_SETS_MAX][32];
  int cflags;
  bool wide;                 /* UTF-8 characters read whole (wide.h) */
  bool alone;                /* each byte asked alone (byteset_ask) */
  bool bails;                /* some set has bytes in bail[] */
  unsigned char starts[256]; /* the bytes collating elements begin with */
  unsigned char bail[MATCHER_SETS_MAX][32]; /* where a set's answer at a
                             ** byte differs once an element begins there:
                             ** a search that reads one is handed back */
  unsigned ninst, ncls;   /* once taken: the program's instructions, and */
  unsigned char cls[256]; /* the byte classes */
  unsigned ngroups;       /* the pattern's groups, */
  bool onepass;           /* and whether their pass may be built */
  bool sift;              /* whether glibc's rule may (sift.h), and */
  unsigned sift_ninst;    /* its program's instructions */
};

/* The block; its layout is dfa.h's. */
struct Matcher;

/* Whether the matcher can take the pattern source whose tree (read under
** cflags) is t, by its structure alone: nothing is asked of the C
** library. */
bool matcher_takes(const EreTree *t, const char *source, int cflags);

/* Read t (source under cflags) into plan, asking regcomp and regexec
** about each atom, in the locale the pattern was compiled in. No Lua call,
** no allocation of Lua's. */
void matcher_plan(MatcherPlan *plan, const EreTree *t, const char *source, int cflags);

/* The bytes the block of a taken plan needs (a multiple of 8). */
size_t matcher_size(const MatcherPlan *plan);

/* Build the block, of matcher_size bytes, at mem. */
void matcher_build(void *mem, const MatcherPlan *plan, const EreTree *t, const char *source);

/* Whether the matcher finds the captures of a pattern of nsub groups too
** (matcher_captures). */
bool matcher_has_captures(const Matcher *mt, size_t nsub);

/* The captures of the match of s that the matcher found, which m[0]
** holds, into m[1 .. nmatch), by the one-pass pass or glibc's rule's
** (sift.h): false where the pass cannot tell them (regexec must), when m
** is not meaningful. */
bool matcher_captures(const Matcher *mt, const char *s, size_t nmatch, regmatch_t *m);

/* What a search gives. */
enum MatcherResult {
  MATCHER_FOUND, /* a match */
  MATCHER_NONE,  /* no match begins at or after start */
  MATCHER_BAIL   /* not answered (a byte it leaves to the C library, or a
                 ** search that would cost too much): regexec decides */
};

/* The search of s[0, end) from its start, with its groups into m[0 ..
** nmatch), by glibc's rule's pass alone, for a pattern it takes that
** begins with "^" and ends with "$" (so that a match can only be the whole
** subject): MATCHER_FOUND, MATCHER_NONE, or MATCHER_BAIL where it cannot
** tell, and the search goes on as it would have. */
int matcher_whole(Matcher *mt, const char *s, size_t end, size_t nmatch, regmatch_t *m);

/* A walk of whole matches under Lua 5.4's rule: where the next search
** starts, where the last match ended (~0: none, so that no empty match is
** passed over), whether a search sees the bytes before its start
** (REG_STARTEND: "^" under REG_NEWLINE then looks at the byte before), and
** the match the last step found. */
struct MatcherWalk {
  size_t pos, lastend;
  bool context;
  size_t so, eo;
};

/* Lua 5.4's rule, the one copy of it, for the match from so to eo of a
** walk at *pos whose last match ended at *lastend: an empty match where
** the last one ended is passed over (false, the next search a byte on);
** any other is taken, and the walk goes on from its end. */
static inline bool matcher_walk_take(size_t so, size_t eo, size_t *pos, size_t *lastend) {
  if (so == eo && so == *lastend) {
    *pos = so + 1;
    return false;
  }
  *pos = *lastend = eo;
  return true;
}

/* The walk's next leftmost-longest match in s[0, end), "$" holding at end:
** MATCHER_FOUND with it in so and eo and the walk moved past it,
** MATCHER_NONE with the walk ended (pos past end), or MATCHER_BAIL with
** the walk where that search began. */
int matcher_next(Matcher *mt, const char *s, size_t end, MatcherWalk *w);

/* The matches of the rest of the walk w over s[0, end), in one loop: how
** many, with w moved past them, up to the end or a search handed back. */
size_t matcher_count(Matcher *mt, const char *s, size_t end, MatcherWalk *w);

/* The next matches of the walk, at most room (and MATCHER_SPANS) of them:
** how many, n, with their starts and ends. */
#define MATCHER_SPANS 64
struct MatcherSpans {
  size_t room, n;
  size_t so[MATCHER_SPANS], eo[MATCHER_SPANS];
};
size_t matcher_spans(Matcher *mt, const char *s, size_t end, MatcherWalk *w, MatcherSpans *out);

/* For the tests: the next search of the walk made by the simulation alone
** (as matcher_next, the walk not moved: so and eo hold the match), and
** the bytes the matcher has read and the states it has built so far. */
int matcher_simulate(Matcher *mt, const char *s, size_t end, MatcherWalk *w);
void matcher_work(const Matcher *mt, size_t *reads, size_t *built);

#endif
