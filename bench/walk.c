/* The walk's cost per match by subject size, for a C library that has no
** C++ library to run the main benchmark with (musl): the raw regexec loop
** making the searches tovi makes, tovi's gmatch, Lua's string.gmatch and
** tovi.string's for iterator (which searches the same way there),
** timed in the same run, each the best of three. Written in C; links tovi
** and Lua statically.
**   walk [MiB ...]     (default: 1 16) */
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>

#include "../tests/static_host/preload.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

/* A log-like text of about n bytes (whole lines), the same on every run. */
static char *log_text(size_t n, size_t *len) {
  static const char *const paths[] = {"/", "/login", "/api/items", "/api/items/42", "/static/app.js"};
  char *s = malloc(n + 160);
  size_t at = 0;
  unsigned x = 12345;
  while (at < n) {
    x = x * 1103515245u + 12345u;
    at += (size_t)sprintf(s + at, "t=%u user=u%u status=%s path=%s took=%ums\n", (x >> 8) % 86400,
                          (x >> 12) % 1000, ((x >> 4) % 4) ? "ok" : "fail", paths[(x >> 16) % 5],
                          (x >> 20) % 900);
  }
  *len = at;
  return s;
}

/* The searches tovi makes where the C library has no REG_STARTEND. */
static long raw_walk(const regex_t *re, const char *s, size_t len) {
  regmatch_t m[1];
  const char *pos = s, *end = s + len;
  long n = 0;
  while (pos <= end && regexec(re, pos, 1, m, 0) == 0) {
    n++;
    pos += m[0].rm_eo + (m[0].rm_so == m[0].rm_eo);
  }
  return n;
}

static const char *const chunk =
  "local text = ...\n"
  "local S = require 'tovi.string'\n"
  "local p, n = tovi.newPOSIX('[0-9]+'), 0\n"
  "local function count() n = n + 1 end\n"
  "local t0 = os.clock(); p:gmatch(text, count); local t1 = os.clock()\n"
  "local m = 0; for _ in text:gmatch('%d+') do m = m + 1 end\n"
  "local t2 = os.clock()\n"
  "local k = 0; for _ in S.gmatch(text, p) do k = k + 1 end\n"
  "local t3 = os.clock()\n"
  "assert(n == m and k == n)\n"
  "return n, t1 - t0, t2 - t1, t3 - t2\n";

int main(int argc, char **argv) {
  int sizes[8] = {1, 16}, nsizes = 2, i;
  lua_State *L = luaL_newstate();
  regex_t re;
  if (argc > 1) {
    nsizes = 0;
    for (i = 1; i < argc && nsizes < 8; i++) sizes[nsizes++] = atoi(argv[i]);
  }
  luaL_openlibs(L);
  tovi_require_tovi(L);
  regcomp(&re, "[0-9]+", REG_EXTENDED);
  printf("%-10s %12s %12s %12s %12s %10s %10s\n", "ns/match", "raw regexec", "tovi", "Lua gmatch", "S iterator",
         "tovi/raw", "tovi/Lua");
  for (i = 0; i < nsizes; i++) {
    size_t len;
    char *text = log_text((size_t)sizes[i] << 20, &len);
    double raw = 1e30, tovi = 1e30, lua = 1e30, str = 1e30;
    long n = 0;
    int rep;
    for (rep = 0; rep < 3; rep++) {
      double t0 = now(), t;
      n = raw_walk(&re, text, len);
      t = (now() - t0) / n * 1e9;
      if (t < raw) raw = t;
      if (luaL_loadstring(L, chunk) != 0) return 1;
      lua_pushlstring(L, text, len);
      if (lua_pcall(L, 1, 4, 0) != 0) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
      }
      if ((long)lua_tonumber(L, -4) != n) return 1;
      t = lua_tonumber(L, -3) / n * 1e9;
      if (t < tovi) tovi = t;
      t = lua_tonumber(L, -2) / n * 1e9;
      if (t < lua) lua = t;
      t = lua_tonumber(L, -1) / n * 1e9;
      if (t < str) str = t;
      lua_pop(L, 4);
      lua_gc(L, LUA_GCCOLLECT, 0);
    }
    printf("%4d MiB   %12.1f %12.1f %12.1f %12.1f %10.2f %10.2f\n", sizes[i], raw, tovi, lua, str, tovi / raw,
           tovi / lua);
    free(text);
  }
  regfree(&re);
  lua_close(L);
  return 0;
}
