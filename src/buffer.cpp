/*
** The growing block of 5.1, LuaJIT and 5.0: a userdata at a stack slot,
** replaced by one of twice the size (or more) when it is full, so each
** byte is copied a bounded number of times; the old one is garbage.
*/
#include "buffer.h"

#if LUA_VERSION_NUM < 502

#include <limits.h>

void buffer_init(lua_State *L, Buffer *B, size_t expect) {
  B->L = L;
  B->p = nullptr;
  B->n = B->size = 0;
  B->first = expect < LUAL_BUFFERSIZE ? LUAL_BUFFERSIZE : expect;
  lua_pushnil(L);
  B->slot = lua_gettop(L);
}

void buffer_grow(Buffer *B, size_t l) {
  if (l > static_cast<size_t>(-1) / 2 - B->n) luaL_error(B->L, "resulting string too large");
  size_t size = B->size == 0 ? B->first : B->size * 2;
  if (size < B->n + l) size = B->n + l;
  char *p = static_cast<char *>(lua_newuserdata(B->L, size));
  if (B->n > 0) memcpy(p, B->p, B->n);
  lua_replace(B->L, B->slot);
  B->p = p;
  B->size = size;
}

void buffer_push(Buffer *B) {
  lua_pushlstring(B->L, B->p != nullptr ? B->p : "", B->n);
}

#endif
