/*
** Captures by glibc's own rule, for patterns with more than one way
** through them. Once the match's span is known (the DFA's), glibc keeps,
** at each position of it, only the states from which the match's end can
** still be reached, then walks forward from the start taking at each
** branch the first way in its order that stays among them, updating the
** groups as it passes their ends. This pass does the same over a program
** shaped as glibc's own (repetitions copied as glibc copies them, the
** ways of each branch in glibc's order), with the states kept as bit
** rows: a backward pass marks the rows, the forward walk reads them. No
** Lua call, no allocation; a span longer than its rows can hold, or a
** walk that goes astray, is handed back.
*/
#ifndef TOVI_SIFT_H
#define TOVI_SIFT_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "ere.h"

/* The most instructions the pass's program may have. */
#define SIFT_INST_MAX 512

/* What a reading node of the tree is in the program: OP_BYTE with its
** byte, or OP_SET with its set's number; false when it is neither. */
typedef bool (*SiftAtom)(void *ctx, int node, unsigned char *op, unsigned char *arg);

/* Whether the pass takes the tree (by its structure: "^" only first and
** "$" only last at the top, at most 127 groups, at least one), and the
** instructions its program has and its groups. */
bool sift_takes(const EreTree *t, unsigned *ninst, unsigned *ngroups);

/* The bytes its part of the matcher's block needs (a multiple of 8). */
size_t sift_size(unsigned ninst, unsigned ngroups, unsigned ncls);

/* What the part is built from: the tree, the counts sift_takes gave,
** the classes cls (ncls of them) the bytes are read by, the sets' bits
** (32 bytes each), and what each atom is (atom, asked with ctx). */
struct SiftSource {
  const EreTree *t;
  unsigned ninst, ngroups;
  const unsigned char *cls;
  unsigned ncls;
  const unsigned char *sets;
  SiftAtom atom;
  void *ctx;
};

/* Build the part, of sift_size bytes, at mem, from src. */
void sift_build(void *mem, const SiftSource *src);

/* The groups of the match of s that m[0] holds, into m[1 .. nmatch),
** as glibc's regexec gives them for this nmatch: false where the pass
** cannot tell (regexec must), when m is not meaningful. */
bool sift_run(void *mem, const char *s, size_t nmatch, regmatch_t *m);

/* What sift_run_whole tells. */
enum { SIFT_FOUND, SIFT_NONE, SIFT_UNTOLD };

/* Whether the program begins with "^" and ends with "$": a match of a
** subject searched from its start, where "^" holds only there and "$"
** only at its end, can only be the whole subject. */
bool sift_whole(const void *mem);

/* For such a program: whether the whole of s[0, len) is a match, found by
** the backward pass alone (no other search is needed), with its groups
** into m[0 .. nmatch) as sift_run gives them; SIFT_UNTOLD where the pass
** cannot tell (the search must go on as it would have). */
int sift_run_whole(void *mem, const char *s, size_t len, size_t nmatch, regmatch_t *m);

#endif
