/* Preloaded into the interpreter, a regexec that misbehaves on cue, by the
** first byte of the text it is given:
**   '!'  fails with REG_ESPACE
**   '?'  matches, with capture 1 at rm_so = 0, rm_eo = -1 (as glibc has
**        been seen to return in a UTF-8 locale)
**   '~'  matches, with the whole match ending past the text
**   '#'  matches, with capture 1 starting at -2
** and defers to the C library otherwise, so a test can see what the binding
** does with a C library that fails or returns offsets it must not trust. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <regex.h>
#include <stddef.h>
#include <string.h>

typedef int (*regexec_fn)(const regex_t *, const char *, size_t, regmatch_t *, int);

int regexec(const regex_t *re, const char *s, size_t n, regmatch_t *m, int flags) {
  regoff_t at = (flags & REG_STARTEND) ? m[0].rm_so : 0;
  regoff_t end = (flags & REG_STARTEND) ? m[0].rm_eo : (regoff_t)strlen(s);
  char cue = s[at];
  if (cue == '!') return REG_ESPACE;
  regexec_fn real = (regexec_fn)dlsym(RTLD_NEXT, "regexec");
  int rc = real(re, s, n, m, flags);
  if (rc != 0) return rc;
  if (cue == '?' && n > 1) m[1].rm_so = 0, m[1].rm_eo = -1;
  if (cue == '~') m[0].rm_eo = end + 1;
  if (cue == '#' && n > 1) m[1].rm_so = -2;
  return 0;
}
