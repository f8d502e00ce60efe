/*
** The matcher's block, private to the units that make and run it: its
** header and the offsets of its arrays, the DFA's states and transitions,
** and the steps that build them (dfa.cpp) as the search (matcher.cpp)
** needs them.
*/
#ifndef TOVI_DFA_H
#define TOVI_DFA_H

#include <stddef.h>
#include <stdint.h>

#include "bytescan.h"
#include "matcher.h"
#include "program.h"

/* What a transition holds besides a state's number. */
#define ST_WIDE 0xFFFB    /* (returned only) a character beyond ASCII: its
                          ** class decides (wide.h) */
#define ST_FULL 0xFFFC    /* (returned only) no room for the new state */
#define ST_BAIL 0xFFFD    /* a byte left to the C library */
#define ST_DEAD 0xFFFE    /* no match goes on */
#define ST_UNBUILT 0xFFFF /* not built yet */

/* A built transition, as the search loop reads it: the target's row of
** transitions (its number times the classes) above 8 bits, its flags
** below; the values above are kept as they are, beyond any row. */
#define TR_SPECIAL 0xFFFFFF00u
#define TR_BAIL (TR_SPECIAL + (ST_BAIL - ST_FULL))
#define TR_DEAD (TR_SPECIAL + (ST_DEAD - ST_FULL))
#define TR_UNBUILT (TR_SPECIAL + (ST_UNBUILT - ST_FULL))
#define TR_WIDE (TR_SPECIAL + 0x10)

/* A state's flags. */
#define SF_ACC 0x01    /* a match ends here */
#define SF_ACCEOL 0x02 /* one ends here where "$" holds */
#define SF_ACCNL 0x04  /* one ends here before a newline (REG_NEWLINE) */
#define SF_EOL 0x08    /* it holds a "$" still to pass */
#define SF_FRESH 0x10  /* its loop is still to look for (dfa_loop) */
#define SF_LOOP 0x20   /* it has one: State.leave says which bytes end it */

/* A state: its instructions, pool[at, at + n), sorted. */
struct State {
  unsigned at, hash;
  unsigned short n;
  unsigned char flags, bol;
  ByteRanges leave; /* SF_LOOP: the bytes whose transition is not back here */
};

/* The block. Its arrays follow the header, at the offsets it records. */
struct Matcher {
  unsigned short ninst, nsets, ncls, entry;
  unsigned short nstates, maxstates;
  unsigned pool_used, pool_max;
  unsigned short start[2];
  unsigned char newline, utf8, anchors;
  unsigned char bails;      /* the sets' bail bytes are kept (after them) */
  unsigned char onepass;    /* the capture pass is built (cap_at, rows_at) */
  unsigned short cap_entry; /* where the capture program begins */
  unsigned short ngroups;   /* the groups it marks */
  unsigned char ready; /* first[] is made (1), or could not be (2), or is
                       ** made with pike_left above 0 (3) */
  short firstbyte;     /* the one byte of first[], or -1 */
  unsigned char cls[256];   /* each byte's class */
  unsigned char first[256]; /* whether a match may begin at the byte,
                            ** at a start where "^" does not hold */
  ByteScan firsts;          /* first[] as ranges, when it can be */
  uint32_t loop;            /* the transition of the last SF_LOOP state a */
  ByteScan leave;           /* search met, and the bytes that leave it */
  unsigned inst_at, sets_at, states_at, trans_at, pool_at, marks_at, stack_at, list_at;
  unsigned cap_at, rows_at;
  unsigned sift_at;    /* glibc's rule's pass (sift.h), built where the */
  unsigned char sifts; /* one-pass one is not */
  unsigned char sift_whole; /* and it alone can search (matcher_whole) */
  unsigned pike_at; /* the simulation's lists (pikevm_scratch) */
  unsigned touched_at, ntouched; /* the instructions marked since the marks
                                 ** were last cleared */
  size_t fill;      /* bytes the DFA read since the states were last emptied */
  size_t pike_left; /* bytes the next searches read in the simulation
                    ** before the DFA is tried again */
  size_t reads, built; /* all bytes read and states built, for the tests */
  unsigned char wide;  /* characters beyond ASCII are read whole, their
                       ** classes after the bytes' (wide_at, atoms_at) */
  unsigned short bcls; /* the bytes' classes, below the characters' */
  int cflags;          /* the pattern's, for asking about characters */
  unsigned wide_at, atoms_at;
};

#define AT(mt, type, off) reinterpret_cast<type *>(reinterpret_cast<char *>(mt) + (off))

static inline Inst *m_inst(Matcher *mt) { return AT(mt, Inst, mt->inst_at); }
static inline const unsigned char *m_set(Matcher *mt, unsigned k) {
  return AT(mt, unsigned char, mt->sets_at) + 32 * k;
}
static inline const unsigned char *m_bail(Matcher *mt, unsigned k) {
  return AT(mt, unsigned char, mt->sets_at) + 32 * (mt->nsets + k);
}
static inline State *m_states(Matcher *mt) { return AT(mt, State, mt->states_at); }
static inline uint32_t *m_trans(Matcher *mt) { return AT(mt, uint32_t, mt->trans_at); }
static inline unsigned short *m_pool(Matcher *mt) { return AT(mt, unsigned short, mt->pool_at); }


/* Sizes of the block's parts, from the plan. */
struct Layout {
  unsigned ninst, ncls, maxstates, pool_max;
  size_t inst, sets, states, trans, pool, marks, stack, list, touched, cap, rows, sift, pike, wide, atoms, size;
};

/* A state, or what stands for none, as a transition holds it. */
static inline uint32_t encode(Matcher *mt, unsigned k) {
  if (k >= ST_FULL) return TR_SPECIAL + (k - ST_FULL);
  return (static_cast<uint32_t>(k) * mt->ncls) << 8 | m_states(mt)[k].flags;
}

static inline unsigned decode(const Matcher *mt, uint32_t v) {
  return v >= TR_SPECIAL ? ST_FULL + (v - TR_SPECIAL) : (v >> 8) / mt->ncls;
}

/* The state a search begins in where "^" holds or not. */
unsigned dfa_start(Matcher *mt, bool bol);

/* The transition of state k on class cls (a character's, from mt->bcls,
** where characters are read whole), built and kept. */
unsigned dfa_step(Matcher *mt, unsigned k, unsigned cls);

/* State k, met in its own loop: its loop looked for, once. */
uint32_t dfa_loop(Matcher *mt, unsigned k);

/* Empty the states; what they were built from stays. */
void dfa_flush(Matcher *mt);

/* The bytes a match can begin with, made once for the pattern's life. */
bool dfa_ready(Matcher *mt);

/* The capture pass's part of the block, the last, from at (a multiple of
** 8): where its program and rows go, and the block's size (onepass.cpp). */
void onepass_layout(Layout *l, const MatcherPlan *plan, size_t at);

/* The capture program, kept where it has one way through (onepass.cpp). */
void onepass_build(Matcher *mt, const MatcherPlan *plan, const EreTree *t, const char *source,
                   const Layout *l);

/* The captures of the match m[0] holds by the one-pass pass, which mt
** has (onepass.cpp). */
bool onepass_captures(const Matcher *mt, const char *s, size_t nmatch, regmatch_t *m);

#endif
