/*
** An atom's set of bytes, asked of the C library.
*/
#include "byteset.h"

#include <sys/types.h>
#include <regex.h>
#include <string.h>

#include "ere.h"
#include "libc.h"

/* The atom is asked with "+" after it over a subject of every byte in
** order, so that each search gives a whole run of members: a few calls of
** regexec an atom rather than one a byte. Each byte is a character there
** (ASCII only, in UTF-8), and an atom's match depends on no neighbour. No
** zero byte is asked about without REG_STARTEND, as no search then reads
** one. */
/* Each byte in a subject of its own: one call of regexec a byte. */
static bool byteset_alone(const regex_t *re, bool ascii, unsigned char bits[32]) {
  memset(bits, 0, 32);
  for (unsigned c = LIBC_STARTEND ? 0 : 1; c < (ascii ? 0x80u : 0x100u); c++) {
    char one[2] = {static_cast<char>(c), '\0'};
    regmatch_t m;
    m.rm_so = 0;
    m.rm_eo = 1;
#if LIBC_STARTEND
    int rc = regexec(re, one, 1, &m, REG_STARTEND);
#else
    int rc = regexec(re, one, 1, &m, 0);
#endif
    if (rc == REG_NOMATCH) continue;
    if (rc != 0 || m.rm_so != 0 || m.rm_eo != 1) return false;
    bits[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
  }
  return true;
}

bool byteset_ask(const char *atom, int cflags, bool ascii, unsigned char bits[32], bool alone) {
  char text[264];
  size_t n = strlen(atom);
  if (n + 2 > sizeof text) return false;
  memcpy(text, atom, n);
  memcpy(text + n, "+", 2);
  regex_t re;
  if (regcomp(&re, text, cflags & ~REG_NOSUB) != 0) return false;
  if (alone) {
    bool ok = byteset_alone(&re, ascii, bits);
    regfree(&re);
    return ok;
  }
  unsigned char all[257];
  size_t first = LIBC_STARTEND ? 0 : 1, len = 0;
  for (unsigned c = static_cast<unsigned>(first); c < (ascii ? 0x80u : 0x100u); c++)
    all[len++] = static_cast<unsigned char>(c);
  all[len] = 0;
  const char *subject = reinterpret_cast<const char *>(all);
  memset(bits, 0, 32);
  bool ok = true;
  for (size_t pos = 0; ok && pos < len;) {
    regmatch_t m;
    m.rm_so = static_cast<regoff_t>(pos);
    m.rm_eo = static_cast<regoff_t>(len);
#if LIBC_STARTEND
    int rc = regexec(&re, subject, 1, &m, REG_STARTEND);
#else
    int rc = regexec(&re, subject + pos, 1, &m, pos > 0 ? REG_NOTBOL : 0);
    m.rm_so += static_cast<regoff_t>(pos);
    m.rm_eo += static_cast<regoff_t>(pos);
#endif
    if (rc == REG_NOMATCH) break;
    /* an answer that is not yes or no (the C library failing), or a match
    ** that is not a run of bytes ahead, leaves the atom unknown */
    ok = rc == 0 && m.rm_so >= static_cast<regoff_t>(pos) && m.rm_eo > m.rm_so &&
         m.rm_eo <= static_cast<regoff_t>(len);
    for (regoff_t i = m.rm_so; ok && i < m.rm_eo; i++) {
      unsigned c = all[i];
      bits[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
    }
    pos = static_cast<size_t>(m.rm_eo);
  }
  regfree(&re);
  return ok;
}

void byteset_text(char c, char buf[3]) {
  size_t k = 0;
  if (strchr(ERE_SPECIAL, c) != nullptr) buf[k++] = '\\';
  buf[k++] = c;
  buf[k] = '\0';
}
