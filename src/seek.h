/*
** The literal search: a pattern's pieces (its literal analysis) looked
** for in the subject, for a search's answer or where regexec is to start,
** and the matches of a pure literal or alternation counted by them alone.
** What it found is kept for the next search of a walk, which starts no
** earlier.
*/
#ifndef TOVI_SEEK_H
#define TOVI_SEEK_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "literal.h"
#include "pairscan.h"

/* What the search keeps through one call: the analysis, where each of
** its pieces was last found (null: not yet; the end: nowhere), and how
** often a required literal was looked for and how often that answered. */
struct Seek {
  const Literal *lit;
  const char *next[LIT_MAXALT];
  const unsigned char *table; /* for lit->until_high, which characters
                      ** utf8_case_stop passes (null: none kept) */
  const char *high;   /* for lit->until_high, where the pieces' answers
                      ** stop holding at or after the last search's start
                      ** (the end: nowhere; beside a piece the one pass
                      ** found, nowhere its answer reaches) */
  const char *broken; /* the first byte that does not decode at or after
                      ** high (the end: none), for lit->until_high */
  size_t len;         /* the longest piece at next[0], for alternatives */
  PairScan scan;      /* their search, once scanning */
  bool scanning;
  unsigned tries, answers;
};

/* Whether piece k of lit is at p, whose first len[k] bytes are readable. */
bool literal_at(const Literal *lit, unsigned k, const char *p);

/* Piece k of lit as the byte search takes it. */
void literal_needle(const Literal *lit, unsigned k, PairNeedle *nd);

/* The first occurrence at or after at, before end, of the len bytes at
** needle, or null; an empty one is found at at. */
const char *literal_plain(const char *at, const char *end, const char *needle, size_t len);

/* What seek_search leaves to regexec, from *start. */
#define SEEK_REGEXEC (-3)

/* Ready sk for the searches of one call by lit, of which room bytes are
** kept. */
void seek_begin(Seek *sk, const Literal *lit, size_t room);

/* The search of s[0, end) from *start by the literal alone: 0 with the
** match in m[0], REG_NOMATCH, or SEEK_REGEXEC with *start moved to where
** a match can first begin. */
int seek_search(Seek *sk, const char *s, size_t end, size_t *start, regmatch_t *m);

/* Whether lit is a pure literal or alternation whose every piece holds a
** byte (the analysis makes no other; a block the debug library reached
** may say otherwise), whose matches seek_count can count. */
bool seek_countable(const Literal *lit);

/* The matches of the rest of a walk of whole matches of such a literal
** over s[0, len), at *pos, the last having ended at *lastend: how many,
** with the walk moved past them (Lua 5.4's rule; its pieces are never
** empty). */
size_t seek_count(Seek *sk, const char *s, size_t len, size_t *pos, size_t *lastend);

#endif
