/* Preloaded into the interpreter, a regexec that counts its calls and
** defers to the C library; required as the Lua module "count_regexec", it
** gives a function returning the count, so that a test can tell which
** searches reached the C library. Compiled as C++ for a Lua built as C++,
** whose API then has C++ names; the two entries keep C names. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <regex.h>
#include <stddef.h>

#include <lua.h>

#ifdef __cplusplus
#define C_NAME extern "C"
#else
#define C_NAME
#endif

typedef int (*regexec_fn)(const regex_t *, const char *, size_t, regmatch_t *, int);

static double calls;

C_NAME int regexec(const regex_t *re, const char *s, size_t n, regmatch_t *m, int flags) {
  calls++;
  regexec_fn real = (regexec_fn)dlsym(RTLD_NEXT, "regexec");
  return real(re, s, n, m, flags);
}

static int count(lua_State *L) {
  lua_pushnumber(L, calls);
  return 1;
}

C_NAME int luaopen_count_regexec(lua_State *L) {
  lua_pushcfunction(L, count);
  return 1;
}
