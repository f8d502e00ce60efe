/*
** Version shims for Lua 5.1 to 5.4 and LuaJIT.
** Every helper carries the tovi_ prefix: LuaJIT already declares several
** 5.2 auxiliary functions, and a module built against the 5.1 headers must
** load into both lua5.1 and luajit, so only calls declared by the headers
** in use are made.
*/
#ifndef TOVI_COMPAT_H
#define TOVI_COMPAT_H

#include <climits>
#include <cstddef>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
}

#if !defined(LUA_VERSION_NUM) || LUA_VERSION_NUM < 501
#error "tovi needs Lua 5.1 or later (or LuaJIT)"
#endif

/* Integers are a distinct subtype from 5.3 on. */
#if LUA_VERSION_NUM >= 503
#define TOVI_HAS_INTEGERS 1
#else
#define TOVI_HAS_INTEGERS 0
#endif

/* 5.4 userdata carry user values by default; ours need none. */
#if LUA_VERSION_NUM >= 504
#define tovi_newuserdata(L, sz) lua_newuserdatauv((L), (sz), 0)
#else
#define tovi_newuserdata(L, sz) lua_newuserdata((L), (sz))
#endif

/* The standard "bad argument" type error; 5.4 also names a value by its
** metatable's __name. */
#if LUA_VERSION_NUM >= 504
#define tovi_typeerror(L, arg, tname) luaL_typeerror((L), (arg), (tname))
#else
static inline int tovi_typeerror(lua_State *L, int arg, const char *tname) {
  const char *msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, arg));
  return luaL_argerror(L, arg, msg);
}
#endif

/*
** A collector step as if bytes had been allocated, for memory that Lua
** cannot see: 5.5 counts it in bytes, earlier versions in kilobytes. A
** collector that the script stopped stays stopped where the version can
** tell (5.1 cannot).
*/
static inline void tovi_gcstep(lua_State *L, size_t bytes) {
#ifdef LUA_GCISRUNNING
  if (lua_gc(L, LUA_GCISRUNNING, 0) == 0) return;
#endif
#if LUA_VERSION_NUM >= 505
  lua_gc(L, LUA_GCSTEP, bytes);
#else
  size_t kb = bytes / 1024;
  lua_gc(L, LUA_GCSTEP, kb == 0 ? 1 : kb > INT_MAX ? INT_MAX : static_cast<int>(kb));
#endif
}

/*
** Store each function of a null-terminated list into the table below the
** nup upvalues on top of the stack, sharing those upvalues, then pop them:
** luaL_setfuncs where it exists, written out for 5.1 (LuaJIT has it, but a
** 5.1 build must not call it).
*/
static inline void tovi_setfuncs(lua_State *L, const luaL_Reg *l, int nup) {
  for (; l->name != nullptr; l++) {
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -nup);
    lua_pushcclosure(L, l->func, nup);
    lua_setfield(L, -(nup + 2), l->name);
  }
  lua_pop(L, nup);
}

#endif
