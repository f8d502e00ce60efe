// A tiny embedding host for the C++ tests: a fresh state with the standard
// libraries and tovi registered in package.preload, as a static host would.
#pragma once

#ifndef TOVI_LUA_CXX  // a Lua compiled as C++ has C++ names
extern "C" {
#endif
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
#ifndef TOVI_LUA_CXX
}
#endif
#include <string>

#include "../static_host/preload.h"

// Opens the standard libraries and makes require "tovi" and
// require "tovi.string" open the modules.
inline void tovi_preload(lua_State *L) {
  luaL_openlibs(L);
  tovi_preload_modules(L);
}

// A state with the given allocator; 5.5 also takes a seed for its hashes.
inline lua_State *tovi_newstate(lua_Alloc f, void *ud) {
#if LUA_VERSION_NUM >= 505
  return lua_newstate(f, ud, 0);
#else
  return lua_newstate(f, ud);
#endif
}

inline lua_State *tovi_test_state() {
  lua_State *L = luaL_newstate();
  tovi_preload(L);
  return L;
}

// Runs a chunk under pcall; returns "" on success, else the error text.
inline std::string tovi_run(lua_State *L, const char *code, int nresults = 0) {
  if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, nresults, 0) != 0) {
    const char *msg = lua_tostring(L, -1);
    std::string err = msg ? msg : "(non-string error)";
    lua_pop(L, 1);
    return err;
  }
  return "";
}
