/*
** The search that both modules share, and what goes with it: checking and
** compiling pattern objects, reading what the C library returns, and the
** errors. Every offset regexec returns is checked before it is used.
*/
#include "search.h"

#include <dlfcn.h>
#include <stddef.h>
#include <limits.h>
#include <string.h>

#include "ere.h"
#include "locale.h"
#include "pace.h"

/* Nodes of a pattern's tree kept in the compile's frame: enough for a
** pattern of about 40 bytes. */
#define SEARCH_TREE_LOCAL 128

/* The largest regoff_t, a signed integer type of the C library's choice. */
#define REGOFF_MAX ((((regoff_t)1 << (sizeof(regoff_t) * CHAR_BIT - 2)) - 1) * 2 + 1)

/* On 5.4, two tables' addresses are told in fewer steps than a raw
** comparison of the values; elsewhere the comparison is the cheaper. */
int search_hasmeta(lua_State *L, int idx, int meta) {
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return 0;
#if LUA_VERSION_NUM >= 504
  int same = lua_topointer(L, -1) == lua_topointer(L, meta);
#else
  int same = lua_rawequal(L, -1, meta);
#endif
  lua_pop(L, 1);
  return same;
}

regex_t *search_live(lua_State *L, int arg) {
  regex_t *re = static_cast<regex_t *>(lua_touserdata(L, arg));
  if (re->re_nsub == SEARCH_RELEASED_NSUB) search_released(L, arg);
  return re;
}

int search_notpattern(lua_State *L, int arg, const char *expected) {
  luaL_checkany(L, arg);
  return tovi_typeerror(L, arg, expected);
}

/* What the registry holds under name, on top of the stack, must be a
** table: another library may have taken the name for some other value,
** which is refused rather than written into. */
static void search_checkmeta(lua_State *L, const char *name) {
  if (!lua_istable(L, -1))
    luaL_error(L, "registry field '%s' holds a %s, not a metatable", name, tovi_typename(L, -1));
}

void search_newmeta(lua_State *L, const char *name) {
  luaL_newmetatable(L, name);
  search_checkmeta(L, name);
}

void search_getmeta(lua_State *L, const char *name) {
  luaL_getmetatable(L, name);
  search_checkmeta(L, name);
}

/* Keep the analysis plan beside the new pattern at the top, in a block of
** its own only as long as its pieces: from 5.3 the pattern's user value,
** on 5.1 and 5.2 the first field of its environment table. */
static void search_attach(lua_State *L, const Literal *plan) {
  size_t size = literal_size(plan);
#if LUA_VERSION_NUM >= 503
  Literal *lit = static_cast<Literal *>(tovi_newuserdata(L, size));
  memcpy(lit, plan, size);
  lit->size = static_cast<unsigned>(size);
  tovi_setuv(L, -2);
#elif LUA_VERSION_NUM >= 501
  lua_createtable(L, 1, 0);
  Literal *lit = static_cast<Literal *>(lua_newuserdata(L, size));
  memcpy(lit, plan, size);
  lit->size = static_cast<unsigned>(size);
  lua_rawseti(L, -2, 1);
  tovi_setenv(L, -2);
#else
  (void)L, (void)plan, (void)size; /* 5.0: userdata have no place for it */
#endif
}

/* The C library's message for a pattern that did not compile, with the
** pattern (its first bytes when long) as arg's argument error. The message
** is read before anything can allocate. */
static int search_compile_error(lua_State *L, int code, const regex_t *re, const char *source, int arg) {
  char msg[128], shown[48];
  regerror(code, re, msg, sizeof msg);
  size_t n = strlen(source);
  const char *more = "";
  if (n > 40) {
    n = 40;
    /* not inside a UTF-8 character */
    while (n > 0 && (static_cast<unsigned char>(source[n]) & 0xC0) == 0x80) n--;
    more = "...";
  }
  memcpy(shown, source, n);
  shown[n] = '\0';
  return luaL_argerror(L, arg, lua_pushfstring(L, "%s in pattern \"%s%s\"", msg, shown, more));
}

/* The source was checked before the userdata exists, so a missing pattern
** is reported as missing rather than as the new userdata in its place.
** A finaliser can run at any allocation and switch the locale, so the
** locale is read, the source analysed and regcomp run with no allocation
** between them: all three see one locale, the one the shortcuts record. */
int search_compile(lua_State *L, const char *source, int cflags, int meta, int arg, LocaleKey *in) {
  /* the tree's nodes: in the frame, or for a long pattern a block of its
  ** own below the new object, made before the reading */
  EreNode local[SEARCH_TREE_LOCAL];
  size_t len = strlen(source);
  EreTree tree;
  tree.room = static_cast<int>(ere_room(len));
  bool scratch = tree.room > SEARCH_TREE_LOCAL;
  tree.nodes = scratch ? static_cast<EreNode *>(tovi_newuserdata(L, sizeof(EreNode) * tree.room)) : local;
  regex_t *re = static_cast<regex_t *>(tovi_newuserdatauv(L, sizeof(regex_t), 1));
  LocaleKey key;
  memset(&key, 0, sizeof key);
  locale_check(&key); /* a thread's own locale leaves it not known */
  ere_read(&tree, source, cflags);
  Literal plan;
  int kind = literal_analyse(&plan, &tree, source, cflags, &key);
  int rc = regcomp(re, source, cflags);
  if (in != nullptr) *in = key;
  /* On failure the block holds nothing to free and never gets the
  ** metatable, so no finaliser runs for it. */
  if (rc != 0) return arg == 0 ? search_raise(L, rc, re) : search_compile_error(L, rc, re, source, arg);
  lua_pushvalue(L, meta);
  lua_setmetatable(L, -2);
  if (kind != LIT_NONE) {
    search_attach(L, &plan);
  } else {
#if LUA_VERSION_NUM == 501
    /* The globals as its environment (what a userdata gets unless a
    ** sandbox made the module) say "none" in the cheapest compare. */
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    tovi_setenv(L, -2);
#endif
  }
  /* The new object is on the stack, out of reach of any finaliser the step
  ** runs. */
  pace_step(L, pace_footprint(&tree, len));
  if (scratch) lua_remove(L, -2);
  return 1;
}

/* Only the debug library can put anything else where the block is kept,
** and what it changes is trusted, as Lua's own libraries trust it: one
** type check, a full userdata as long as the block it claims to be. */
void search_literal_check(lua_State *L, Search *q, Shortcut *sc) {
#if LUA_VERSION_NUM >= 501
#if LUA_VERSION_NUM < 503
  lua_rawgeti(L, -1, 1); /* the environment table is on top */
  lua_replace(L, -2);
  if (lua_type(L, -1) != LUA_TUSERDATA) return;
#endif
  Literal *lit = static_cast<Literal *>(lua_touserdata(L, -1));
  size_t size = tovi_rawlen(L, -1);
  if (size < offsetof(Literal, bytes) || lit->size != size) return;
  /* Made in another locale, or under a thread's own: none for this call. */
  if (!locale_same(&lit->key)) return;
  sc->lit = lit;
  memset(sc->next, 0, sizeof sc->next);
  sc->tries = sc->answers = 0;
  q->sc = sc;
#else
  (void)L, (void)q, (void)sc; /* 5.0 keeps none */
#endif
}

/* glibc computes len + 1 in a regoff_t and says "no match" when that
** overflows. */
void search_check_length(lua_State *L, int arg, size_t len) {
  if (len >= static_cast<size_t>(REGOFF_MAX))
    luaL_argerror(L, arg, "subject too long for the C library's match offsets");
}

/*
** The first occurrence at or after at, before end, of the len bytes at
** needle: memchr for its byte at r (likely its rarest), each place it
** stops at checked whole. Where those places turn out too many for what
** they yield, memmem, which is linear, does the rest.
*/
static const char *search_bytes(const char *at, const char *end, const char *needle, size_t len, size_t r) {
  if (static_cast<size_t>(end - at) < len) return nullptr;
  if (r >= len) r = 0;
  const char *p = at + r, *limit = end - len + r + 1, *from = p;
  size_t misses = 0;
  while (p < limit) {
    const char *q = static_cast<const char *>(memchr(p, needle[r], static_cast<size_t>(limit - p)));
    if (q == nullptr) return nullptr;
    /* the last byte first: most false stops fail there, without a call */
    if (q[len - 1 - r] == needle[len - 1] && memcmp(q - r, needle, len) == 0) return q - r;
    p = q + 1;
    if (++misses > 16 && static_cast<size_t>(p - from) < misses * 16)
      return static_cast<const char *>(memmem(p - r, static_cast<size_t>(end - (p - r)), needle, len));
  }
  return nullptr;
}

const char *search_plain(const char *at, const char *end, const char *needle, size_t len) {
  if (len == 0) return at <= end ? at : nullptr;
  return search_bytes(at, end, needle, len, literal_rarest(needle, len));
}

/* Where piece k of sc first occurs at or after at, before end, or null.
** What was found is kept for the next search of the walk, which starts
** no earlier: a place at or after its start is still the first one. */
static inline const char *search_piece(Shortcut *sc, unsigned k, const char *at, const char *end) {
  const char *h = sc->next[k];
  if (h == nullptr || h < at) {
    const Literal *lit = sc->lit;
    h = search_bytes(at, end, lit->bytes + lit->off[k], lit->len[k], lit->rare[k]);
    if (h == nullptr) h = end;
    sc->next[k] = h;
  }
  return h == end ? nullptr : h;
}

/* A pattern's literal is in each of its matches, so where it is absent
** there is none; where every match begins with it, none begins before
** its first occurrence; where it is the whole pattern, that occurrence is
** the match (leftmost, and all of its matches are that long). */
int search_shortcut(Shortcut *sc, const char *s, size_t end, size_t *start, size_t nmatch, regmatch_t *m) {
  const Literal *lit = sc->lit;
  /* A walk whose literals are everywhere is left to regexec, which then
  ** costs what it did without them. */
  if (lit->kind == LIT_REQUIRED && sc->tries >= 16 && sc->answers == 0) return SEARCH_OFF;
  if (!locale_still(&sc->lit->key)) return SEARCH_REGEXEC;
  size_t from = *start;
  const char *stop = s + end;
  if (lit->kind == LIT_REQUIRED) {
    sc->tries++;
    size_t at = from, plen = lit->len[0];
    if (lit->anchor == LIT_START) {
      /* "^" holds only where the search starts, and only at offset 0 */
      if (from != 0 || plen > end || memcmp(s, lit->bytes, plen) != 0) return sc->answers++, REG_NOMATCH;
    } else if (plen > 0) {
      const char *h = search_piece(sc, 0, s + from, stop);
      if (h == nullptr) return sc->answers++, REG_NOMATCH;
      if (lit->anchor == LIT_FREE || SEARCH_STARTEND) at = static_cast<size_t>(h - s);
    }
    if (lit->len[1] > 0 && search_piece(sc, 1, s + at, stop) == nullptr) return sc->answers++, REG_NOMATCH;
    *start = at;
    return SEARCH_REGEXEC;
  }
  /* A pure literal, or alternatives: the earliest, the longest there. */
  const char *best = nullptr;
  size_t len = 0;
  unsigned n = lit->kind == LIT_ALT ? lit->nalt : 1;
  for (unsigned k = 0; k < n; k++) {
    const char *h = search_piece(sc, k, s + from, stop);
    if (h != nullptr && (best == nullptr || h < best || (h == best && lit->len[k] > len))) {
      best = h;
      len = lit->len[k];
    }
  }
  if (best == nullptr) return REG_NOMATCH;
  m[0].rm_so = static_cast<regoff_t>(best - s);
  m[0].rm_eo = static_cast<regoff_t>(best - s + static_cast<ptrdiff_t>(len));
  if (nmatch > 1) m[1] = m[0]; /* the one group, around the whole */
  return 0;
}

/* The entry is copied before it is checked, so what is used is what was
** checked. */
const char *search_capture(lua_State *L, const Search *q, const regmatch_t *m, size_t i,
                           size_t *len) {
  regmatch_t c = m[i];
  if (search_inside(c, q->end)) {
    *len = static_cast<size_t>(c.rm_eo - c.rm_so);
    return q->s + c.rm_so;
  }
  if (c.rm_so != -1 || c.rm_eo != -1) search_badoffsets(L);
  return nullptr;
}

regmatch_t *search_offsets(lua_State *L, size_t nmatch, regmatch_t *local) {
  if (nmatch <= SEARCH_LOCAL) return local;
  return static_cast<regmatch_t *>(tovi_newuserdata(L, nmatch * sizeof(regmatch_t)));
}

/* Past the stack limit this raises, which also bounds nsub, so sizes
** computed from it cannot overflow. */
void search_stack(lua_State *L, size_t n) {
  luaL_checkstack(L, n < static_cast<size_t>(INT_MAX) ? static_cast<int>(n) : INT_MAX, "too many captures");
}

void search_room(lua_State *L, size_t n) {
  if (n > LUA_MINSTACK) search_stack(L, n);
}

/* The buffer is in the frame; a message longer than it (none known) goes
** to Lua-owned memory. */
int search_raise(lua_State *L, int code, const regex_t *re) {
  char local[128];
  size_t need = regerror(code, re, local, sizeof local);
  if (need <= sizeof local) {
    lua_pushstring(L, local);
  } else {
    char *big = static_cast<char *>(tovi_newuserdata(L, need));
    /* That allocation may have run a finaliser that released re. */
    regerror(code, re->re_nsub == SEARCH_RELEASED_NSUB ? nullptr : re, big, need);
    lua_pushstring(L, big);
  }
  return lua_error(L);
}

int search_released(lua_State *L, int arg) {
  return luaL_argerror(L, arg, "regex_t already released");
}

int search_released_midwalk(lua_State *L) {
  return luaL_error(L, "regex_t released during its walk");
}

int search_badoffsets(lua_State *L) {
  return luaL_error(L, "regexec returned match offsets outside the subject");
}

/* The message is read before anything can allocate. */
int search_fail(lua_State *L, int rc, const regex_t *re, int arg) {
  if (rc == SEARCH_RELEASED) return search_released(L, arg);
  if (rc == SEARCH_BADOFFSETS) return search_badoffsets(L);
  return search_raise(L, rc, re);
}

/*
** Hosts that unload C modules when a state closes (LuaJIT) would otherwise
** run a late finaliser that calls into tovi after its code is gone. dladdr
** names the module this unit is compiled into. The extra reference pins
** nothing else: RTLD_NOLOAD opens no file anew.
*/
void search_pin(void) {
#ifndef TOVI_STATIC
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&search_pin), &self) != 0 && self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}
