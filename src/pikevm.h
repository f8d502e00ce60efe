/*
** The matcher's second runner: its program simulated over sets of
** instructions, one pass over the subject for every start at once, in
** time proportional to the bytes read times the instructions. The matcher
** goes on in it where its DFA would cost more than that: a search whose
** anchored runs keep reading far past their start, or whose states
** outgrow the block. It finds the same leftmost-longest match the DFA's
** search finds, with nothing allocated: its lists live in the matcher's
** block.
*/
#ifndef TOVI_PIKEVM_H
#define TOVI_PIKEVM_H

#include <stddef.h>

#include "program.h"

/* The program and what the run reads of the block. */
struct PikeVM {
  const Inst *inst;
  unsigned ninst, entry;
  const unsigned char *sets;  /* 32 bytes a set */
  const unsigned char *first; /* whether a match may begin at a byte where
                              ** "^" does not hold (the DFA's first[]) */
  bool newline, utf8;
  void *scratch; /* pikevm_scratch(ninst) bytes, 8-aligned */
};

/* The bytes of scratch a program of ninst instructions needs (a multiple
** of 8). */
size_t pikevm_scratch(unsigned ninst);

enum { PIKE_FOUND, PIKE_NONE, PIKE_BAIL };

/* A search: the subject u[0, end) and the place p it begins at, where "^"
** holds as bol says (given); the match and the bytes read (returned). */
struct PikeSearch {
  const unsigned char *u;
  size_t end, p;
  bool bol;
  size_t so, eo, reads;
};

/* The leftmost-longest match in u[p, end) of a match beginning at p or
** after ("$" holds at end and, under REG_NEWLINE, before a newline; "^" at
** p where bol says so, and after a newline under REG_NEWLINE): PIKE_FOUND
** with it in so, eo; PIKE_NONE; or PIKE_BAIL where a byte from 0x80 is
** to be read in UTF-8 (the C library's, as for the DFA). reads gets the
** bytes the run read. */
int pikevm_search(const PikeVM *vm, PikeSearch *s);

#endif
