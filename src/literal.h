/*
** Literal shortcuts: what a pattern's text says about the bytes every match
** holds, read once when it is compiled, so that a search can answer from
** a substring search, or start the C library where a match can begin. The
** analysis says nothing wherever the C library's answer could differ from
** a byte comparison; a search then calls regexec as it always did.
*/
#ifndef TOVI_LITERAL_H
#define TOVI_LITERAL_H

#include <stddef.h>

#include "ere.h"
#include "locale.h"
#include "utf8.h"

/* Bytes a piece may hold, and the alternatives an alternation may have. */
#define LIT_PIECE_MAX 255
#define LIT_MAXALT 8

/* What a pattern is, for a search. */
enum LiteralKind {
  LIT_NONE,     /* nothing known: regexec decides */
  LIT_PURE,     /* piece 0 is the whole pattern: its leftmost occurrence
                ** is the match */
  LIT_ALT,      /* pieces 0..nalt-1 are the alternatives of the whole
                ** pattern, or of its one group around the whole */
  LIT_REQUIRED  /* piece 0 (when not empty) begins every match, piece 1
                ** (when not empty) is in every match; regexec decides */
};

/* Where a leading "^" lets piece 0 stand, for LIT_REQUIRED. */
enum LiteralAnchor {
  LIT_FREE,  /* anywhere: the search skips to its first occurrence */
  LIT_START, /* only at the start of the search, and only when the search
             ** starts at offset 0 ("^" without REG_NEWLINE) */
  LIT_LINE   /* at the start of a line ("^" with REG_NEWLINE): skipping to
             ** it needs a search that sees the bytes before it */
};

/*
** The analysis, as it is kept beside a compiled pattern (never inside its
** block, and last in what the pattern keeps, PatternKept), holding bytes
** only as far as its pieces reach (a search clamps rare to its piece).
*/
struct Literal {
  unsigned char kind, anchor, nalt;
  unsigned char off[LIT_MAXALT], len[LIT_MAXALT];
  unsigned char rare[LIT_MAXALT][3]; /* the bytes of each piece a search
                                     ** looks for first: likely its rarest */
  unsigned short ends; /* where the last piece ends in bytes */
  bool cased;          /* under REG_ICASE: bytes[ends + i] is the other
                       ** byte the C library matches for bytes[i] (itself
                       ** where there is none) */
  bool until_high;     /* under REG_ICASE in UTF-8, where a character
                       ** beyond ASCII can match an ASCII letter (glibc
                       ** matches U+017F, the long s, for "s") or move
                       ** what regexec finds after it: the pieces'
                       ** answers hold only before the first character
                       ** utf8_case_stop stops at, whose table is
                       ** bytes[table] on */
  unsigned short table;
  unsigned char longest; /* the longest piece's length */
  char bytes[4 * (LIT_PIECE_MAX + 1) + UTF8_CASE_SIZE];
};

/* The offsets of the three bytes of the len bytes at p that are likely
** the rarest in text, at different offsets (some the same when len is
** below 3), for a search to look for first; with other (not null), each
** byte stands with the other byte of its case there. */
void literal_rarest(const char *p, const char *other, size_t len, size_t at[3]);

/* How many bytes a kept copy of lit needs, from its start. */
size_t literal_size(const Literal *lit);

/* The shortcuts of source, read by regcomp with cflags into the tree t
** in the locale in force, which key names (not known: a thread's own:
** then none),
** into lit (size is the caller's). Returns lit->kind; nothing in lit but
** kind is meaningful when it is LIT_NONE. */
int literal_analyse(Literal *lit, const EreTree *t, const char *source, int cflags, const LocaleKey *key);

#endif
