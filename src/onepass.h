/*
** Captures in one pass over a match whose end is known, for programs with
** one way through them: wherever the program branches, the next byte (or
** the match's end) says which way the match goes on, so the captures
** follow from the match alone and are the C library's. RE2's one-pass
** matcher is the model; here the DFA has found the match already, and
** this pass only follows it. No Lua call, no allocation.
*/
#ifndef TOVI_ONEPASS_H
#define TOVI_ONEPASS_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "matcher.h"
#include "program.h"

/* The most instructions a program the pass takes may have. */
#define ONEPASS_INST_MAX 255

/* Which way each branch goes: 0 to x, 1 to y, 2 no way (the byte ends
** every match there). */
#define ONEPASS_X 0
#define ONEPASS_Y 1
#define ONEPASS_NONE 2

/* A program the pass follows: its instructions and entry, each byte's
** class (bytes of one class are alike to every instruction), the sets of
** its OP_SET instructions (32 bytes each), and for each OP_SPLIT (its
** arg numbers the row) a row of ncls + 1 ways, by the class of the next
** byte, the last for the match's end. */
struct OnePass {
  const Inst *in;
  unsigned short entry, ncls;
  const unsigned char *cls;
  const unsigned char *sets;
  unsigned char *rows;
};

/* The rows a program of n instructions may need, in bytes. */
size_t onepass_rows(unsigned n, unsigned ncls);

/* Whether the program in (n instructions, at most ONEPASS_INST_MAX; op
** says where the rest is) has one way through it for every text: at
** every branch the bytes each way can read next are apart, at most one
** way can end the match without reading one, and no loop reads nothing.
** If so its rows are filled, each OP_SPLIT's arg numbers its row, and
** those whose x reads one byte and comes back become OP_RUN (with no rows,
** op->rows NULL, the verdict alone, in changed nothing). */
bool onepass_analyse(const OnePass *op, Inst *in, unsigned n);

/* The groups that took part in the match of s that m[0] holds, into
** m[1 .. nmatch) (group k + 1 from the OP_SAVE whose arg is 2k and 2k + 1;
** the others -1, -1): false where the pass meets a byte that its
** program does not read there, when m is not meaningful. */
bool onepass_run(const OnePass *op, const char *s, size_t nmatch, regmatch_t *m);

/* Whether the capture program of plan (the tree t of source) has one way
** through it: the verdict alone, the program built on the stack. */
bool onepass_one_way(MatcherPlan *plan, const EreTree *t, const char *source);

#endif
