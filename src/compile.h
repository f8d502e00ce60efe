/*
** The Thompson compiler: the program of a tree the plan takes, as
** program.h has it, for the DFA and (with its groups marked) the capture
** pass.
*/
#ifndef TOVI_COMPILE_H
#define TOVI_COMPILE_H

#include "plan.h"
#include "program.h"

struct Builder {
  PlanRead j;
  Inst *in;
  unsigned n;
  bool saves; /* groups mark where they begin and end (the capture
              ** program) */
};

/* The whole program of the tree into b, ending in OP_MATCH: its entry. */
unsigned short compile_program(Builder *b);

#endif
