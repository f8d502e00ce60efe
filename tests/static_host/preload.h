/* For programs that link tovi in: registers both modules in
** package.preload, as a host would, so that require "tovi" and
** require "tovi.string" open them. The Lua headers come first. */
#ifndef TOVI_PRELOAD_H
#define TOVI_PRELOAD_H

#include "tovi.h"

static inline void tovi_preload_modules(lua_State *L) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, luaopen_tovi);
  lua_setfield(L, -2, "tovi");
  lua_pushcfunction(L, luaopen_tovi_string);
  lua_setfield(L, -2, "tovi.string");
  lua_pop(L, 2);
}

/* The same, and tovi opened through require, which also sets the global. */
static inline void tovi_require_tovi(lua_State *L) {
  tovi_preload_modules(L);
  lua_getglobal(L, "require");
  lua_pushliteral(L, "tovi");
  lua_call(L, 1, 0);
}

#endif
