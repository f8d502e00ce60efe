/*
** Version shims for Lua 5.0 to 5.5 and LuaJIT.
** Every helper carries the tovi_ prefix: LuaJIT already declares several
** 5.2 auxiliary functions, and a module built against the 5.1 headers must
** load into both lua5.1 and luajit, so only calls declared by the headers
** in use are made. Version tests are ranges, so a later Lua with the same
** interface builds unchanged.
*/
#ifndef TOVI_COMPAT_H
#define TOVI_COMPAT_H

#include <limits.h>
#include <stddef.h>
#include <string.h>

/* A Lua compiled as C++ has C++ names; the usual one, C names. */
#ifndef TOVI_LUA_CXX
extern "C" {
#endif
#include <lua.h>
#include <lauxlib.h>
#ifndef TOVI_LUA_CXX
}
#endif

#ifndef LUA_VERSION_NUM
#define LUA_VERSION_NUM 500 /* 5.0 has no version number */
#endif

/* Integers are a distinct subtype from 5.3 on. */
#if LUA_VERSION_NUM >= 503
#define TOVI_HAS_INTEGERS 1
#else
#define TOVI_HAS_INTEGERS 0
#endif

#if LUA_VERSION_NUM >= 501
typedef luaL_Reg tovi_Reg;
#define tovi_createtable(L, narr, nrec) lua_createtable((L), (narr), (nrec))
#define tovi_pushint(L, n) lua_pushinteger((L), static_cast<lua_Integer>(n))
#define tovi_setfield(L, idx, k) lua_setfield((L), (idx), (k))
#define tovi_typename(L, idx) luaL_typename((L), (idx))
#else
/* 5.0: no presized tables, integers, field shorthands or luaL_typename;
** the indices given are absolute. */
typedef luaL_reg tovi_Reg;
#define tovi_createtable(L, narr, nrec) ((void)(narr), (void)(nrec), lua_newtable(L))
#define tovi_pushint(L, n) lua_pushnumber((L), static_cast<lua_Number>(n))
#define tovi_setfield(L, idx, k) (lua_pushstring((L), (k)), lua_insert((L), -2), lua_settable((L), (idx)))
#define tovi_typename(L, idx) lua_typename((L), lua_type((L), (idx)))
#endif

/* 5.4 userdata carry user values by default; ours need none. */
#if LUA_VERSION_NUM >= 504
#define tovi_newuserdata(L, sz) lua_newuserdatauv((L), (sz), 0)
#else
#define tovi_newuserdata(L, sz) lua_newuserdata((L), (sz))
#endif

/* The one value kept beside a userdata: from 5.3 a user value of any
** type (5.4's first one); on 5.2 a table or nil as its user value, and on
** 5.1 a table as its environment. Setting pops the value. */
#if LUA_VERSION_NUM >= 504
#define tovi_newuserdatauv(L, sz, n) lua_newuserdatauv((L), (sz), (n))
#define tovi_getuv(L, idx) lua_getiuservalue((L), (idx), 1)
#define tovi_setuv(L, idx) lua_setiuservalue((L), (idx), 1)
#elif LUA_VERSION_NUM == 503
#define tovi_getuv(L, idx) lua_getuservalue((L), (idx))
#define tovi_setuv(L, idx) lua_setuservalue((L), (idx))
#elif LUA_VERSION_NUM == 502
#define tovi_getenv(L, idx) lua_getuservalue((L), (idx))
#define tovi_setenv(L, idx) lua_setuservalue((L), (idx))
#elif LUA_VERSION_NUM == 501
#define tovi_getenv(L, idx) lua_getfenv((L), (idx))
#define tovi_setenv(L, idx) ((void)lua_setfenv((L), (idx)))
#define tovi_rawlen(L, idx) lua_objlen((L), (idx))
#endif
/* Room for user values only where a userdata has a count of them (5.4);
** a block's length, lua_rawlen from 5.2. */
#if LUA_VERSION_NUM < 504
#define tovi_newuserdatauv(L, sz, n) ((void)(n), lua_newuserdata((L), (sz)))
#endif
#if LUA_VERSION_NUM >= 502
#define tovi_rawlen(L, idx) lua_rawlen((L), (idx))
#endif

/* The standard "bad argument" type error; 5.4 also names a value by its
** metatable's __name, and 5.0 has its own wording. */
#if LUA_VERSION_NUM >= 504
/* A value whose __name is the expected name but that failed the test is a
** counterfeit (a table carrying the metatable): name its real type, since
** "regex_t expected, got regex_t" says nothing. */
static inline int tovi_typeerror(lua_State *L, int arg, const char *tname) {
  int counterfeit = 0;
  int t = luaL_getmetafield(L, arg, "__name"); /* pushes nothing when absent */
  if (t != LUA_TNIL) {
    counterfeit = t == LUA_TSTRING && strcmp(lua_tostring(L, -1), tname) == 0;
    lua_pop(L, 1);
  }
  if (!counterfeit) return luaL_typeerror(L, arg, tname);
  const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, arg));
  return luaL_argerror(L, arg, msg);
}
#elif LUA_VERSION_NUM < 501
#define tovi_typeerror(L, arg, tname) luaL_typerror((L), (arg), (tname))
#else
static inline int tovi_typeerror(lua_State *L, int arg, const char *tname) {
  const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, tovi_typename(L, arg));
  return luaL_argerror(L, arg, msg);
}
#endif

/*
** Store each function of a null-terminated list into the table at t,
** each with the nup upvalues on top of the stack, then pop them:
** luaL_setfuncs where it exists, written out for 5.0 and 5.1 (LuaJIT has
** it, but a 5.1 build must not call it).
*/
static inline void tovi_setfuncs(lua_State *L, int t, const tovi_Reg *l, int nup) {
  for (; l->name != NULL; l++) {
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
    lua_pushcclosure(L, l->func, nup);
    tovi_setfield(L, t, l->name);
  }
  lua_pop(L, nup);
}

#endif
