/*
** The result of a gsub, built in Lua-owned memory the cheapest way each
** Lua allows. From 5.2 luaL_Buffer grows one block; on 5.1, LuaJIT and
** 5.0 it keeps pieces on the stack and concatenates them as it goes, each
** byte copied again at every level (and, on LuaJIT, each piece interned),
** so there a block of its own doubles in a userdata at a stack slot.
*/
#ifndef TOVI_BUFFER_H
#define TOVI_BUFFER_H

#include <stddef.h>
#include <string.h>

#include "compat.h"

#if LUA_VERSION_NUM >= 502

struct Buffer {
  luaL_Buffer b;
};

/* Start B; expect says how long the result may be (unused here). From
** buffer_init to buffer_push, what the caller pushes it pops again. */
static inline void buffer_init(lua_State *L, Buffer *B, size_t expect) {
  (void)expect;
  luaL_buffinit(L, &B->b);
}
static inline void buffer_add(Buffer *B, const char *s, size_t l) { luaL_addlstring(&B->b, s, l); }
static inline void buffer_addchar(Buffer *B, char c) { luaL_addchar(&B->b, c); }
/* Room for l more bytes, written at what it returns, then counted in by
** buffer_commit; can raise. */
static inline char *buffer_reserve(Buffer *B, size_t l) { return luaL_prepbuffsize(&B->b, l); }
static inline void buffer_commit(Buffer *B, size_t l) { luaL_addsize(&B->b, l); }
/* The string at idx (an absolute index), added. */
static inline void buffer_addvalue(Buffer *B, int idx) {
  lua_pushvalue(B->b.L, idx);
  luaL_addvalue(&B->b);
}
/* The result, pushed. */
static inline void buffer_push(Buffer *B) { luaL_pushresult(&B->b); }

#else

struct Buffer {
  lua_State *L;
  char *p;      /* the block, or null before the first byte */
  size_t n;     /* bytes in it */
  size_t size;  /* its size */
  size_t first; /* the size its first block gets */
  int slot;     /* where the block is anchored */
};

/* Start B, pushing the slot that anchors its block; its first block has
** room for expect bytes, the result's likely length. */
void buffer_init(lua_State *L, Buffer *B, size_t expect);

/* Room for l more bytes, in a new block when need be; can raise. */
void buffer_grow(Buffer *B, size_t l);

static inline void buffer_add(Buffer *B, const char *s, size_t l) {
  if (B->size - B->n < l) buffer_grow(B, l);
  if (l > 0) memcpy(B->p + B->n, s, l);
  B->n += l;
}
static inline void buffer_addchar(Buffer *B, char c) { buffer_add(B, &c, 1); }
static inline char *buffer_reserve(Buffer *B, size_t l) {
  if (B->size - B->n < l) buffer_grow(B, l);
  return B->p + B->n;
}
static inline void buffer_commit(Buffer *B, size_t l) { B->n += l; }
/* The string at idx (an absolute index), added; it stays anchored there
** while the block grows. */
static inline void buffer_addvalue(Buffer *B, int idx) {
  size_t l;
  const char *s = lua_tolstring(B->L, idx, &l);
  buffer_add(B, s, l);
}
/* The result, pushed above the slot. */
void buffer_push(Buffer *B);

#endif

#endif
