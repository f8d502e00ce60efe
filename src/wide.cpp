/*
** Characters beyond ASCII, asked about and remembered.
*/
#include "wide.h"

#include <sys/types.h>
#include <regex.h>
#include <string.h>

/* Whether atom text holds the n bytes at p, as regexec says: 1, 0, or -1
** for anything else (a match of part of it, a failure). */
static int wide_ask(const char *text, int cflags, const unsigned char *p, size_t n) {
  regex_t re;
  if (regcomp(&re, text, cflags & ~REG_NOSUB) != 0) return -1;
  char subject[8];
  memcpy(subject, p, n);
  subject[n] = '\0';
  regmatch_t m;
  int rc = regexec(&re, subject, 1, &m, 0);
  regfree(&re);
  if (rc == REG_NOMATCH) return 0;
  return rc == 0 && m.rm_so == 0 && static_cast<size_t>(m.rm_eo) == n ? 1 : -1;
}

int wide_class(WideTable *w, const WideAtoms *a, const unsigned char *p, size_t n) {
  uint32_t c = n == 2 ? (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu)
             : n == 3 ? (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)
                      : (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  int known = wide_known(w, p, n);
  if (known >= 0) return known;
  uint64_t answer = 0;
  for (unsigned k = 0, at = 0; k < a->nsets; k++) {
    const char *text = a->texts + at;
    int r = wide_ask(text, a->cflags, p, n);
    if (r < 0) return -1;
    if (r) answer |= static_cast<uint64_t>(1) << k;
    at += static_cast<unsigned>(strlen(text)) + 1;
  }
  unsigned cl = 0;
  while (cl < w->nclasses && w->answer[cl] != answer) cl++;
  if (cl == w->nclasses) {
    if (cl == WIDE_CLASSES) return -1;
    w->answer[cl] = answer;
    w->nclasses++;
  }
  /* a full table is emptied: the classes stay as they were */
  if (4 * (w->used + 1) > 3 * WIDE_SLOTS) {
    memset(w->slot, 0, sizeof w->slot);
    w->used = 0;
  }
  uint32_t h = (c * 2654435761u) >> 22;
  while (w->slot[h] != 0) h = (h + 1) & (WIDE_SLOTS - 1);
  w->slot[h] = c << 8 | (cl + 1);
  w->used++;
  return static_cast<int>(cl);
}
