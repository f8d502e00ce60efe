/* Preloaded into the interpreter: regexec reports REG_ESPACE for a search
** whose text starts with '!', and defers to the C library otherwise, so a
** test can see what the binding does with a failing search. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <regex.h>
#include <stddef.h>

typedef int (*regexec_fn)(const regex_t *, const char *, size_t, regmatch_t *, int);

int regexec(const regex_t *re, const char *s, size_t n, regmatch_t *m, int flags) {
  if (s[(flags & REG_STARTEND) ? m[0].rm_so : 0] == '!') return REG_ESPACE;
  regexec_fn real = (regexec_fn)dlsym(RTLD_NEXT, "regexec");
  return real(re, s, n, m, flags);
}
