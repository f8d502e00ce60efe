/*
** The program the capture pass of sift.h runs: a tree's instructions in
** the shape glibc gives its own nodes (repetitions copied as glibc copies
** them, each branch's ways in glibc's order), so that taking the first
** way in order is taking glibc's.
*/
#ifndef TOVI_SHAPE_H
#define TOVI_SHAPE_H

#include "ere.h"
#include "program.h"
#include "sift.h"

/* What shape_program reads (t, in, atom, ctx, map) and gives (the rest). */
struct Shaped {
  const EreTree *t;
  Inst *in;           /* room for SIFT_INST_MAX instructions */
  SiftAtom atom;      /* what each reading node is; null: counting only */
  void *ctx;
  unsigned char *map; /* each group's number, or the group it shares */
  unsigned n;         /* the instructions made */
  unsigned short entry, match;
  unsigned char anchors; /* 1: "^" leads the top sequence, 2: "$" ends it */
};

/* The program of sh->t into sh->in: false where it does not fit or the
** tree holds what the pass does not take. */
bool shape_program(Shaped *sh);

#endif
