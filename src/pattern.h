/*
** The pattern object, which both modules share: its metatable and the
** checks of a value against it, compiling one with its shortcuts beside
** it, releasing it, the errors that name it, and pinning the module.
** Private to tovi.
*/
#ifndef TOVI_PATTERN_H
#define TOVI_PATTERN_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "compat.h"
#include "literal.h"
#include "locale.h"

/* The registry name of the pattern objects' metatable. */
#define TOVI_META "regex_t"

/* What re_nsub holds once a pattern is released, its one mark: no
** compiled pattern has that many subexpressions, so a search sees a
** release with one load, and the block stays exactly one regex_t. */
#define PATTERN_RELEASED_NSUB (~static_cast<size_t>(0))

/* Whether re carries that mark. */
static inline bool pattern_isreleased(const regex_t *re) { return re->re_nsub == PATTERN_RELEASED_NSUB; }

/* Whether the value at idx is a pattern object (it carries the metatable
** at meta) that is not released. */
static inline bool pattern_islive(lua_State *L, int idx, int meta);

/* Nonzero when the value at idx carries the metatable at meta. */
int pattern_hasmeta(lua_State *L, int idx, int meta);

/* The pattern object at arg, which carries the metatable: its regex_t,
** or "regex_t already released" raised. */
regex_t *pattern_live(lua_State *L, int arg);

/* The type error for arg, which is not a pattern object, naming
** expected. Never returns. */
int pattern_typeerror(lua_State *L, int arg, const char *expected);

/* The metatable registered under name (made when absent), or an error when
** another library left some other value there; pushed. */
void pattern_newmeta(lua_State *L, const char *name);

/* The metatable tovi registered under name, pushed, or the same error. */
void pattern_getmeta(lua_State *L, const char *name);

/* A new pattern object compiled from source with cflags, with the
** metatable that is the calling function's first upvalue, left on the
** stack; or the C library's message raised:
** alone when arg is 0, else as an argument error for arg that names the
** pattern. in, when not null, gets the locale regcomp read (not known: a
** thread's own). The collector is told what the compiled pattern holds. */
int pattern_compile(lua_State *L, const char *source, int cflags, int arg, LocaleKey *in);

/*
** What a compiled pattern keeps beside its regex_t, in a block of its own:
** from 5.3 the pattern's user value, on 5.1 and 5.2 the first field of its
** environment table (5.0 keeps none). The locale its shortcuts were made
** in, outside of which none is taken; its matcher's build; and its
** literal analysis, last, holding bytes only as far as its pieces reach,
** then the pattern's text while its matcher is still to be built.
*/
struct PatternKept {
  unsigned size;  /* of the block */
  unsigned src;   /* where the pattern's text begins in it (pending) */
  void *matcher;  /* the matcher's block once built, kept beside this one
                  ** (and so alive: from 5.3 as its user value, on 5.1 and
                  ** 5.2 as the environment's second field); null: none */
  int cflags;     /* what the pattern was compiled with */
  bool pending;   /* its matcher is to be built at its first search; false
                  ** once the build's allocations are made, so that a search
                  ** a finaliser makes meanwhile goes without */
  LocaleKey key;
  Literal lit;
};

/* Push the one value that anchors, for a call, what the pattern at idx
** (an absolute index) keeps, and return its block (null: none, or not a
** full userdata). Inline: a pattern that keeps none pays one call of the
** C API (three on 5.1 and 5.2). */
static inline void *pattern_kept_push(lua_State *L, int idx);

/* The block that pattern_kept_push returned for the pattern at idx, on
** top of the stack: checked, and its matcher built at the first search
** that needs it; null where it is not such a block (only the debug
** library can put anything else there) or was made in another locale.
** *asked is set when the locale was asked and nothing ran after: no
** build, whose allocations can run a finaliser. */
PatternKept *pattern_kept(lua_State *L, int idx, void *block, bool *asked);

/* Free re's compiled pattern once, and mark it released. */
void pattern_release(regex_t *re);

/* The errors: the C library's message for code, a pattern at arg that
** __gc released, and one released while a walk over it was under way.
** None returns. */
int pattern_raise(lua_State *L, int code, const regex_t *re);
int pattern_released(lua_State *L, int arg);
int pattern_released_midwalk(lua_State *L);

/* Keep the calling module mapped for the life of the process. */
void pattern_pin(void);

static inline bool pattern_islive(lua_State *L, int idx, int meta) {
  return pattern_hasmeta(L, idx, meta) && !pattern_isreleased(static_cast<regex_t *>(lua_touserdata(L, idx)));
}

static inline void *pattern_kept_push(lua_State *L, int idx) {
#if LUA_VERSION_NUM >= 503
  return tovi_getuv(L, idx) == LUA_TUSERDATA ? lua_touserdata(L, -1) : nullptr;
#elif LUA_VERSION_NUM >= 501
  tovi_getenv(L, idx);
#if LUA_VERSION_NUM == 502
  if (!lua_istable(L, -1)) return nullptr; /* nil, pushed */
#endif
  lua_rawgeti(L, -1, 1); /* on 5.1 the environment is always a table */
  lua_replace(L, -2);
  /* null for nil; a light userdata has no length, so the check refuses it */
  return lua_touserdata(L, -1);
#else
  (void)idx;
  lua_pushnil(L);
  return nullptr;
#endif
}

#endif
