/*
** The matcher's program: a Thompson program compiled from the reader's
** tree, which the matcher runs as a DFA and the capture pass follows one
** way through; glibc's rule's pass (sift.h) builds its own in the same
** instructions. Private to the three.
*/
#ifndef TOVI_PROGRAM_H
#define TOVI_PROGRAM_H

#include <stddef.h>

#include "byteset.h"

/* The program's instructions. */
enum MatcherOp {
  OP_BYTE,  /* one byte, arg, then x */
  OP_SET,   /* a byte of set arg, then x */
  OP_SPLIT, /* x or y */
  OP_JMP,   /* x */
  OP_BOL,   /* "^" holds here, then x */
  OP_EOL,   /* "$" holds here, then x */
  OP_MATCH,
  OP_SAVE,  /* (the capture program's only) a group's start (arg even) or
            ** end (odd) is here, then x */
  OP_RUN    /* (the capture pass's only) an OP_SPLIT whose x reads one
            ** byte and comes back: the bytes that go to x are passed at
            ** once */
};

/* n rounded up to a multiple of 8: the parts of a block, 8-aligned. */
static inline size_t up8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

/* No instruction: the end of a list of holes. */
#define NOHOLE 0xFFFF

struct Inst {
  unsigned char op, arg;
  unsigned short x, y;
};

/* Whether instruction in reads byte c (its sets at sets, 32 bytes each). */
static inline bool program_reads(const Inst *in, const unsigned char *sets, unsigned c) {
  return (in->op == OP_BYTE && in->arg == c) || (in->op == OP_SET && byteset_has(sets + 32 * in->arg, c));
}

/* A hole is a field still to point somewhere: instruction h / 2's x (h
** even) or y (odd). The holes of a piece being compiled are linked
** through those fields themselves, to NOHOLE. */
static inline unsigned short *program_field(Inst *in, unsigned hole) {
  Inst *i = &in[hole >> 1];
  return (hole & 1) ? &i->y : &i->x;
}

/* Point every hole of the list at to. */
static inline void program_patch(Inst *in, unsigned hole, unsigned short to) {
  while (hole != NOHOLE) {
    unsigned short *f = program_field(in, hole);
    hole = *f;
    *f = to;
  }
}

/* The two lists as one. */
static inline unsigned short program_join(Inst *in, unsigned short h1, unsigned short h2) {
  if (h1 == NOHOLE) return h2;
  unsigned short h = h1;
  while (*program_field(in, h) != NOHOLE) h = *program_field(in, h);
  *program_field(in, h) = h2;
  return h1;
}

#endif
