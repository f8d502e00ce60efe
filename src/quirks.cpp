/*
** The locale's quirks, from the C library's own tables: glibc's collation
** (nl_langinfo's _NL_COLLATE_* items, read as its regexec reads them when
** it measures a collating element), and its case mappings.
*/
#include "quirks.h"

#include <sys/types.h>
#include <regex.h>
#include <ctype.h>
#include <langinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include "libc.h"

bool quirks_case_beyond(void) {
  for (int c = 'A'; c <= 'z'; c++) {
    if (!isalpha(c) || c > 0x7F) continue;
    if (toupper(c) > 0x7F || tolower(c) > 0x7F) return true;
    if (MB_CUR_MAX > 1 && (towupper(static_cast<wint_t>(c)) > 0x7F || towlower(static_cast<wint_t>(c)) > 0x7F))
      return true;
  }
  return false;
}

#if LIBC_COLLATE_TABLES
/* The collation's rules, and its table of the first bytes of elements: an
** entry below zero sends a reader to the list of the elements that begin
** with that byte. Null where the collation has no rules (C, C.UTF-8),
** which glibc then compares byte by byte. */
static const int32_t *quirks_table(void) {
  /* a word item: glibc's value is a union whose first four bytes are the
  ** word, returned as its pointer member */
  const char *word = nl_langinfo(_NL_COLLATE_NRULES);
  uint32_t nrules;
  memcpy(&nrules, &word, sizeof nrules);
  if (nrules == 0) return nullptr;
  return reinterpret_cast<const int32_t *>(nl_langinfo(_NL_COLLATE_TABLEMB));
}
#endif

bool quirks_element_starts(unsigned char starts[256]) {
  memset(starts, 0, 256);
  bool any = false;
#if LIBC_COLLATE_TABLES
  const int32_t *table = quirks_table();
  if (table == nullptr) return false;
  for (unsigned b = 0; b < 256; b++) {
    int32_t i;
    memcpy(&i, table + b, sizeof i);
    starts[b] = i < 0;
    any = any || i < 0;
  }
#endif
  return any;
}

/* The list glibc's findidx reads: entries, each of an index (int32_t),
** a length n and the n bytes after the first, padded to 4 bytes; an
** index below zero is a range of sequences (2 n bytes); an entry of
** length 0 (the byte alone) ends the list. */
int quirks_elements(unsigned char b, unsigned char *seq, size_t len) {
#if LIBC_COLLATE_TABLES
  const int32_t *table = quirks_table();
  if (table == nullptr) return 0;
  int32_t i;
  memcpy(&i, table + b, sizeof i);
  if (i >= 0) return 0;
  const unsigned char *extra = reinterpret_cast<const unsigned char *>(nl_langinfo(_NL_COLLATE_EXTRAMB));
  const unsigned char *cp = extra + (-static_cast<int64_t>(i));
  size_t used = 0;
  int n = 0;
  for (int guard = 0; guard < 4096; guard++) {
    int32_t idx;
    memcpy(&idx, cp, sizeof idx);
    cp += sizeof idx;
    size_t nhere = *cp++;
    if (idx < 0) return -1;
    if (nhere == 0) return n;
    if (used + 2 + nhere > len) return -1;
    seq[used] = static_cast<unsigned char>(1 + nhere);
    seq[used + 1] = b;
    memcpy(seq + used + 2, cp, nhere);
    used += 2 + nhere;
    n++;
    cp += nhere;
    if ((1 + nhere) % 4 != 0) cp += 4 - (1 + nhere) % 4;
  }
  return -1;
#else
  (void)b, (void)seq, (void)len;
  return 0;
#endif
}

bool quirks_atom_bails(const QuirksAtom *atom, const unsigned char starts[256], const unsigned char bits[32],
                       unsigned char bail[32]) {
  memset(bail, 0, 32);
  bool utf8 = atom->utf8;
  /* "?" after it, so that glibc's search does not pass over the element
  ** by the atom's first bytes (as it does for the atom alone, which alone
  ** cannot match empty): at the element's start it takes the longest of
  ** none, the byte and the element */
  char text[260];
  size_t tlen = strlen(atom->text);
  if (tlen + 2 > sizeof text) return false;
  memcpy(text, atom->text, tlen);
  memcpy(text + tlen, "?", 2);
  regex_t re;
  if (regcomp(&re, text, atom->cflags & ~REG_NOSUB) != 0) return false;
  for (unsigned b = 0; b < (utf8 ? 0x80u : 0x100u); b++) {
    if (!starts[b]) continue;
    bool member = (bits[b >> 3] >> (b & 7)) & 1u;
    unsigned char seq[1024];
    int n = quirks_elements(static_cast<unsigned char>(b), seq, sizeof seq);
    bool differs = n < 0;
    for (size_t at = 0, k = 0; !differs && k < static_cast<size_t>(n); k++, at += 1 + seq[at]) {
      size_t len = seq[at];
      const char *e = reinterpret_cast<const char *>(seq + at + 1);
      if (memchr(e, 0, len) != nullptr) {
        differs = true; /* not one string */
        break;
      }
      if (utf8 && member && static_cast<unsigned char>(e[1]) >= 0x80) continue;
      char subject[257];
      memcpy(subject, e, len);
      subject[len] = '\0';
      regmatch_t m;
      int rc = regexec(&re, subject, 1, &m, 0);
      /* the byte's own answer, and nothing longer */
      differs = rc != 0 || m.rm_so != 0 || m.rm_eo != (member ? 1 : 0);
    }
    if (differs) bail[b >> 3] |= static_cast<unsigned char>(1u << (b & 7));
  }
  regfree(&re);
  return true;
}
