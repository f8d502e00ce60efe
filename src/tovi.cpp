/*
** tovi: POSIX extended regular expressions for Lua.
**
** Compiling and matching are the C library's regcomp/regexec; this file is
** only the binding. Lua raises errors with longjmp (or a C++ throw when the
** host's Lua is built as C++), so every function below is a plain function
** over the Lua stack whose locals are trivially destructible, and all
** scratch memory lives either in the C frame or in Lua-owned userdata.
*/

/* C headers only (here and in search.h): the module needs no C++ library,
** so it builds against any C library's headers (musl's too). */
#include "search.h"
#include "tovi.h"

#include <stdint.h>
#include <string.h>

/* Every function of the module carries the metatable as an upvalue, so
** the type test needs no registry lookup, and the key "n" ready interned. */
#define LIVE_META lua_upvalueindex(1)
#define KEY_N lua_upvalueindex(2)

/* Argument 1 as a live pattern, or a standard argument error: nothing is
** read from a value before its metatable says it is a regex_t of ours. */
static regex_t *posix_checkpattern(lua_State *L) {
  if (!pattern_hasmeta(L, 1, LIVE_META)) pattern_typeerror(L, 1, TOVI_META);
  return pattern_live(L, 1);
}

/* The arguments that match and gmatch share, checked into q (the subject
** up to its first zero byte, which is where every search ends). nsub is
** read while the pattern is known to be live; the calls after it can
** allocate, and so run a finaliser that releases the pattern, which the
** search checks for every time. */
static inline __attribute__((always_inline)) void posix_getargs(lua_State *L, Search *q) {
  q->re = posix_checkpattern(L);
  q->nsub = q->re->re_nsub;
  q->s = luaL_checklstring(L, 2, nullptr);
  q->end = strlen(q->s);
  search_check_length(L, 2, q->end);
  search_room(L, q->nsub + 3);
}

/* Push a table of the captures of the match in m that took part, keyed
** 1..nsub; nrec presizes the hash part for fields the caller adds. */
static inline void posix_push_matches(lua_State *L, const Search *q, const regmatch_t *m, int nrec) {
  tovi_createtable(L, static_cast<int>(q->nsub), nrec);
  for (size_t i = 1; i <= q->nsub; i++) {
    size_t len;
    const char *text = search_capture(L, q, m, i, &len);
    if (text != nullptr) {
      lua_pushlstring(L, text, len);
      lua_rawseti(L, -2, static_cast<int>(i));
    }
  }
}

/* p:match(subject) -> start, end, captures (with n); nothing when no
** match. One search, as a walk of one step. */
static int posix_match(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  Walk w;
  posix_getargs(L, &w.q);
  walk_begin(L, &w, 1, w.q.nsub + 1, local);
  walk_now(&w);
  if (!walk_next(L, &w, WALK_REST)) return 0;
  const regmatch_t *m = w.m;
  tovi_pushint(L, m[0].rm_so + 1);
  tovi_pushint(L, m[0].rm_eo);
  posix_push_matches(L, &w.q, m, 1);
  lua_pushvalue(L, KEY_N);
  tovi_pushint(L, w.q.nsub);
  lua_rawset(L, -3);
  return 3;
}

/*
** The match limit: truncated toward zero to 64 bits, low 32 bits kept, so
** -1 is the largest count; NaN, infinities and magnitudes from 2^63 up give
** 0. The range is tested before converting, which is undefined outside it.
** Integers, and strings that are integer numerals, are taken exactly.
*/
static uint32_t posix_limit(lua_State *L, int idx) {
#if TOVI_HAS_INTEGERS
  if (lua_isinteger(L, idx)) return static_cast<uint32_t>(static_cast<lua_Unsigned>(lua_tointeger(L, idx)));
  size_t slen;
  /* Only a conversion that reads the whole string, zero bytes included,
  ** counts; anything else is luaL_checknumber's to judge. */
  if (lua_type(L, idx) == LUA_TSTRING && lua_stringtonumber(L, lua_tolstring(L, idx, &slen)) == slen + 1) {
    int exact = lua_isinteger(L, -1);
    lua_Integer i = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (exact) return static_cast<uint32_t>(static_cast<lua_Unsigned>(i));
  }
#endif
  lua_Number d = luaL_checknumber(L, idx);
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

/* p:gmatch(subject, f [, limit]) -> number of calls of f(match, captures).
** Each search sees the rest of the subject as a string of its own. */
static int posix_gmatch(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  Walk w;
  posix_getargs(L, &w.q);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  int limited = lua_gettop(L) > 3;
  uint32_t limit = limited ? posix_limit(L, 4) : 0;
  walk_begin(L, &w, 1, w.q.nsub + 1, local);
  uint32_t count = 0;
  /* After an empty match the next search starts one byte on, so the walk
  ** always ends. */
  while (!(limited && count >= limit) && walk_next(L, &w, WALK_REST)) {
    count++;
    const regmatch_t *m = w.m;
    lua_pushvalue(L, 3);
    lua_pushlstring(L, w.q.s + m[0].rm_so, static_cast<size_t>(m[0].rm_eo - m[0].rm_so));
    posix_push_matches(L, &w.q, m, 0);
    lua_call(L, 2, 0);
  }
  tovi_pushint(L, count);
  return 1;
}

/* tovi.newPOSIX(pattern) -> pattern object, or the C library's message. */
static int posix_comp(lua_State *L) {
  return pattern_compile(L, luaL_checklstring(L, 1, nullptr), REG_EXTENDED, 0, nullptr);
}

/* __gc, also callable by scripts: frees a live pattern once, then marks it
** released, so that the collector's own call later does nothing; any other
** value is left alone. */
static int posix_gc(lua_State *L) {
  if (pattern_hasmeta(L, 1, LIVE_META)) pattern_release(static_cast<regex_t *>(lua_touserdata(L, 1)));
  return 0;
}

static const tovi_Reg posixmeta[] = {
  {"match", posix_match},
  {"gmatch", posix_gmatch},
  {"__gc", posix_gc},
  {nullptr, nullptr},
};

static const tovi_Reg tovilib[] = {
  {"newPOSIX", posix_comp},
  {nullptr, nullptr},
};

/* The metatable registered under name, with __index pointing at itself,
** left on the stack. */
static void createmeta(lua_State *L, const char *name) {
  pattern_newmeta(L, name);
  lua_pushliteral(L, "__index");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
}

/* Store list into the table at t, each function with the upvalues above. */
static void posix_register(lua_State *L, int t, int live, const tovi_Reg *list) {
  lua_pushvalue(L, live);
  lua_pushliteral(L, "n");
  tovi_setfuncs(L, t, list, 2);
}

/* The global tovi, made and stored when it is nil; run protected, since a
** metamethod of the globals table may raise. */
static int posix_global(lua_State *L) {
  lua_getglobal(L, "tovi");
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "tovi");
  }
  return 1;
}

TOVI_API int luaopen_tovi(lua_State *L) {
  pattern_pin();
  createmeta(L, TOVI_META);
  int live = lua_gettop(L);
  posix_register(L, live, live, posixmeta);
  /* Reuse a global tovi that exists, or make and publish one; a host whose
  ** globals refuse the read or the store (strict-globals sandboxes) gets
  ** the library table without a global. The store into a value that
  ** cannot take fields still fails with Lua's own error. */
  lua_pushcfunction(L, posix_global);
  if (lua_pcall(L, 0, 1, 0) != 0) {
    lua_pop(L, 1);
    lua_newtable(L);
  }
  posix_register(L, lua_gettop(L), live, tovilib);
  return 1;
}
