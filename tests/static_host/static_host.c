/* A host that links tovi in statically: registers luaopen_tovi and
** luaopen_tovi_string in package.preload and runs the script named on its command line. Written
** in C, so that it builds against any C library (the musl test uses it);
** compiled as C++ for a Lua that is compiled as C++. */
#if defined(__cplusplus) && !defined(TOVI_LUA_CXX)
extern "C" {
#endif
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
#if defined(__cplusplus) && !defined(TOVI_LUA_CXX)
}
#endif
#include <stdio.h>

#include "preload.h"

int main(int argc, char **argv) {
  lua_State *L;
  int i, status;
  if (argc < 2) {
    fprintf(stderr, "usage: %s script.lua [args]\n", argv[0]);
    return 2;
  }
  L = luaL_newstate();
  if (L == NULL) return 1;
  luaL_openlibs(L);
  tovi_preload_modules(L);

  lua_newtable(L); /* arg, as the stand-alone interpreter sets it */
  for (i = 1; i < argc; i++) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - 1);
  }
  lua_setglobal(L, "arg");

  status = luaL_loadfile(L, argv[1]);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char *msg = lua_tostring(L, -1);
    fprintf(stderr, "%s\n", msg != NULL ? msg : "(error object is not a string)");
  }
  lua_close(L);
  return status == 0 ? 0 : 1;
}
