/*
** The matcher's reading of UTF-8 characters beyond ASCII: each valid one
** is one symbol, and which of the pattern's atoms hold it is the C
** library's answer (regcomp and regexec of the atom alone over the
** character), asked the first time a search meets the character and
** remembered in the matcher's block, with the other characters of the
** same answer under one class. Bounded: when the characters fill their
** table it is emptied, and an answer that is not yes or no, or more kinds
** of answer than there are classes, hands the search back. No Lua call,
** no allocation of Lua's.
*/
#ifndef TOVI_WIDE_H
#define TOVI_WIDE_H

#include <stddef.h>
#include <stdint.h>

/* Classes of characters beyond ASCII, and characters remembered. */
#define WIDE_CLASSES 6
#define WIDE_SLOTS 1024

/* The remembered answers; zeroed, none. */
struct WideTable {
  unsigned nclasses, used;
  uint64_t answer[WIDE_CLASSES]; /* bit k: atom k holds the class's
                                 ** characters */
  uint32_t slot[WIDE_SLOTS];     /* code point << 8 | 1 + class, or 0 */
};

/* The atoms, as the matcher's block keeps them: nsets texts one after
** another, each ended by a zero byte, compiled under cflags. */
struct WideAtoms {
  const char *texts;
  unsigned nsets;
  int cflags;
};

/* The class remembered for the valid character of n bytes (from 2) at p,
** or -1 where none is. */
static inline int wide_known(const WideTable *w, const unsigned char *p, size_t n) {
  uint32_t c = n == 2 ? (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)
             : n == 3 ? (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                      : (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  uint32_t h = (c * 2654435761u) >> 22; /* ten bits */
  for (unsigned probe = 0; probe < WIDE_SLOTS; probe++, h = (h + 1) & (WIDE_SLOTS - 1)) {
    uint32_t s = w->slot[h];
    if (s == 0) break;
    if (s >> 8 == c) return static_cast<int>(s & 0xFF) - 1;
  }
  return -1;
}

/* The class of the valid character of n bytes (from 2) at p, or -1 where
** the search is to be handed back. */
int wide_class(WideTable *w, const WideAtoms *a, const unsigned char *p, size_t n);

#endif
