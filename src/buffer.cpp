/*
** The growing block of 5.1, LuaJIT and 5.0: a userdata at a stack slot,
** replaced by one of twice the size (or more) when it is full, so each
** byte is copied a bounded number of times; the old one is garbage.
** From 5.1 the last block up to 1 MiB is kept for the next call, weakly:
** LuaJIT maps every block over 128 KiB afresh and unmaps it when freed,
** so a new one costs a page fault for each 4 KiB written, more than the
** writing.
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

#if LUA_VERSION_NUM >= 501
#define BUFFER_KEPT "tovi buffer"

/* Push the table that keeps the last block between calls, made on first
** use: weak, so a collection that finds no call using the block frees it. */
static void buffer_keeper(lua_State *L) {
  lua_pushliteral(L, BUFFER_KEPT);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "__mode");
  lua_pushliteral(L, "v");
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  lua_pushliteral(L, BUFFER_KEPT);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

/* Push the keeper and what it keeps: the length of that, a full userdata
** without a metatable (what a buffer makes), or 0 for any other value. */
static size_t buffer_kept(lua_State *L) {
  buffer_keeper(L);
  lua_rawgeti(L, -1, 1);
  if (lua_type(L, -1) != LUA_TUSERDATA) return 0;
  if (lua_getmetatable(L, -1)) {
    lua_pop(L, 1);
    return 0;
  }
  return tovi_rawlen(L, -1);
}

/* The kept block, if it has room for size bytes, taken out of the keeper
** (a gsub that a replacement function or a finaliser runs meanwhile makes
** its own) and anchored at the slot; its length into *size. */
static char *buffer_take(Buffer *B, size_t *size) {
  lua_State *L = B->L;
  size_t kept = buffer_kept(L);
  if (kept < *size) {
    lua_pop(L, 2);
    return nullptr;
  }
  char *p = static_cast<char *>(lua_touserdata(L, -1));
  lua_replace(L, B->slot);
  lua_pushnil(L);
  lua_rawseti(L, -2, 1);
  lua_pop(L, 1);
  *size = kept;
  return p;
}

/* The largest block kept: room for the result of a gsub over any line
** and most texts, while one over a large text leaves its block to the
** collector at once instead of holding it to the next collection. */
#define BUFFER_KEEP_MAX (static_cast<size_t>(1) << 20)

/* The block at the slot kept for the next call, unless one as long is
** kept already, or it is past the bound. */
static void buffer_keep(Buffer *B) {
  lua_State *L = B->L;
  if (B->size > BUFFER_KEEP_MAX) return;
  size_t kept = buffer_kept(L);
  lua_pop(L, 1);
  if (kept < B->size) {
    lua_pushvalue(L, B->slot);
    lua_rawseti(L, -2, 1);
  }
  lua_pop(L, 1);
}
#else
/* 5.0 tells no userdata's length, so nothing is kept there. */
static char *buffer_take(Buffer *, size_t *) { return nullptr; }
static void buffer_keep(Buffer *) {}
#endif

void buffer_grow(Buffer *B, size_t l) {
  if (l > static_cast<size_t>(-1) / 2 - B->n) luaL_error(B->L, "resulting string too large");
  size_t size = B->size == 0 ? B->first : B->size * 2;
  if (size < B->n + l) size = B->n + l;
  char *p = B->size == 0 ? buffer_take(B, &size) : nullptr;
  if (p == nullptr) {
    p = static_cast<char *>(lua_newuserdata(B->L, size));
    if (B->n > 0) memcpy(p, B->p, B->n);
    lua_replace(B->L, B->slot);
  }
  B->p = p;
  B->size = size;
}

void buffer_push(Buffer *B) {
  lua_pushlstring(B->L, B->p != nullptr ? B->p : "", B->n);
  if (B->p != nullptr) buffer_keep(B);
}

#endif
