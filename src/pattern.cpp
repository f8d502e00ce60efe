/*
** The pattern object: its metatable, compiling one and keeping its
** shortcuts beside it, releasing it, the errors that name it, and pinning
** the module that makes them.
*/
#include "pattern.h"

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#include "ere.h"
#include "literal.h"
#include "locale.h"
#include "matcher.h"
#include "pace.h"

/* Nodes of a pattern's tree kept in the compile's frame: enough for a
** pattern of about 40 bytes. */
#define PATTERN_TREE_LOCAL 128

/* On 5.4, two tables' addresses are told in fewer steps than a raw
** comparison of the values; elsewhere the comparison is the cheaper. */
int pattern_hasmeta(lua_State *L, int idx, int meta) {
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return 0;
#if LUA_VERSION_NUM >= 504
  int same = lua_topointer(L, -1) == lua_topointer(L, meta);
#else
  int same = lua_rawequal(L, -1, meta);
#endif
  lua_pop(L, 1);
  return same;
}

regex_t *pattern_live(lua_State *L, int arg) {
  regex_t *re = static_cast<regex_t *>(lua_touserdata(L, arg));
  if (pattern_isreleased(re)) pattern_released(L, arg);
  return re;
}

int pattern_typeerror(lua_State *L, int arg, const char *expected) {
  luaL_checkany(L, arg);
  return tovi_typeerror(L, arg, expected);
}

/* What the registry holds under name, on top of the stack, must be a
** table: another library may have taken the name for some other value,
** which is refused rather than written into. */
static void pattern_checkmeta(lua_State *L, const char *name) {
  if (!lua_istable(L, -1))
    luaL_error(L, "registry field '%s' holds a %s, not a metatable", name, tovi_typename(L, -1));
}

void pattern_newmeta(lua_State *L, const char *name) {
  luaL_newmetatable(L, name);
  pattern_checkmeta(L, name);
}

void pattern_getmeta(lua_State *L, const char *name) {
  luaL_getmetatable(L, name);
  pattern_checkmeta(L, name);
}

/* Keep the shortcuts beside the new pattern at the top, in a block of
** their own: the literal analysis, only as long as its pieces, then the
** pattern's text when tovi's matcher is to be built at its first search
** (source not null), beside which the block has room to keep it. From 5.3
** the block is the pattern's user value, on 5.1 and 5.2 the first field of
** its environment table. */
static void pattern_attach(lua_State *L, const PatternKept *plan, const char *source) {
  size_t lsize = offsetof(PatternKept, lit) + literal_size(&plan->lit);
  size_t size = lsize + (source != nullptr ? strlen(source) + 1 : 0);
#if LUA_VERSION_NUM >= 503
  PatternKept *kept = static_cast<PatternKept *>(tovi_newuserdatauv(L, size, source != nullptr ? 1 : 0));
#elif LUA_VERSION_NUM >= 501
  lua_createtable(L, 2, 0);
  PatternKept *kept = static_cast<PatternKept *>(lua_newuserdata(L, size));
#endif
#if LUA_VERSION_NUM >= 501
  memcpy(kept, plan, lsize);
  kept->size = static_cast<unsigned>(size);
  kept->pending = source != nullptr;
  kept->src = static_cast<unsigned>(lsize);
  kept->matcher = nullptr;
  if (source != nullptr) memcpy(reinterpret_cast<char *>(kept) + lsize, source, size - lsize);
#endif
#if LUA_VERSION_NUM >= 503
  tovi_setuv(L, -2);
#elif LUA_VERSION_NUM >= 501
  lua_rawseti(L, -2, 1);
  tovi_setenv(L, -2);
#else
  (void)L, (void)plan, (void)source, (void)size; /* 5.0: no place for it */
#endif
}

/* The C library's message for a pattern that did not compile, with the
** pattern (its first bytes when long) as arg's argument error. The message
** is read before anything can allocate. */
static int pattern_compile_error(lua_State *L, int code, const regex_t *re, const char *source, int arg) {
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

#if LUA_VERSION_NUM >= 501
/* Nodes of a pattern's tree the build keeps in its frame. */
#define PATTERN_TREE_BUILD 64

/* Build the matcher of the pattern at idx, whose block kept (pending) is
** on top of the stack, in the locale the pattern was compiled in, and keep
** it beside the block. Without room in that locale, or in another locale,
** it has none. The allocations that can run a finaliser (one that may
** switch the locale) come before the locale is checked or after
** everything read in it is in the plan. The build is tried once, unless
** an allocation raises: the pattern is still pending through them, so that
** a memory error in one leaves the build to a later search (marked done
** first, it went without its matcher for good). A search a finaliser makes
** meanwhile may build it too; the build it interrupted replaces that one. */
static void pattern_build_matcher(lua_State *L, PatternKept *kept, int idx) {
  const char *source = reinterpret_cast<const char *>(kept) + kept->src;
  int top = lua_gettop(L);
  EreNode local[PATTERN_TREE_BUILD];
  EreTree tree;
  tree.room = static_cast<int>(ere_room(strlen(source)));
  tree.nodes = tree.room > PATTERN_TREE_BUILD ? static_cast<EreNode *>(tovi_newuserdata(L, sizeof(EreNode) * tree.room))
                                             : local;
  MatcherPlan plan;
  plan.taken = false;
  if (locale_same(&kept->key)) {
    ere_read(&tree, source, kept->cflags);
    matcher_plan(&plan, &tree, source, kept->cflags);
  }
  void *mem = nullptr;
  if (plan.taken) {
    mem = tovi_newuserdata(L, matcher_size(&plan));
    kept->pending = false; /* a search a finaliser makes meanwhile goes without */
    matcher_build(mem, &plan, &tree, source);
#if LUA_VERSION_NUM >= 503
    (void)idx; /* the block keeps it itself */
    tovi_setuv(L, top);
#else
    tovi_getenv(L, idx);
    lua_insert(L, -2);
    lua_rawseti(L, -2, 2);
#endif
  }
  lua_settop(L, top);
  kept->pending = false;
  kept->matcher = mem;
}

/* Only the debug library can put anything else where the blocks are kept,
** and what it changes is trusted, as Lua's own libraries trust it: one
** type check, a full userdata (the caller saw one, or a light userdata,
** whose length is 0) as long as the block it claims to be. */
PatternKept *pattern_kept(lua_State *L, int idx, void *block, bool *asked) {
  PatternKept *kept = static_cast<PatternKept *>(block);
  *asked = false;
  size_t size = tovi_rawlen(L, -1);
  if (size < offsetof(PatternKept, lit) + offsetof(Literal, bytes) || kept->size != size) return nullptr;
  /* Made in another locale, or under a thread's own: none for this call. */
  if (!locale_same(&kept->key)) return nullptr;
  *asked = !kept->pending;
  if (kept->pending) pattern_build_matcher(L, kept, idx);
  return kept;
}

#else

PatternKept *pattern_kept(lua_State *L, int idx, void *block, bool *asked) {
  (void)L, (void)idx, (void)block; /* 5.0 keeps none */
  *asked = false;
  return nullptr;
}

#endif

#if LUA_VERSION_NUM == 501
#define PATTERN_PLAINENV "tovi no shortcuts"

/* Push the environment of every pattern without shortcuts: an empty table
** of the module's, kept in the registry (made there as the collector's
** stepper is), whose first field says "none" to a search. Not the globals,
** which a userdata gets by default: a script can store any value there. */
static void pattern_plainenv(lua_State *L) {
  lua_pushliteral(L, PATTERN_PLAINENV);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushliteral(L, PATTERN_PLAINENV);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}
#endif

/* The source was checked before the userdata exists, so a missing pattern
** is reported as missing rather than as the new userdata in its place.
** A finaliser can run at any allocation and switch the locale, so the
** locale is read, the source analysed and regcomp run with no allocation
** between them: all three see one locale, the one the shortcuts record. */
int pattern_compile(lua_State *L, const char *source, int cflags, int arg, LocaleKey *in) {
  /* the tree's nodes: in the frame, or for a long pattern a block of its
  ** own below the new object, made before the reading */
  EreNode local[PATTERN_TREE_LOCAL];
  size_t len = strlen(source);
  EreTree tree;
  tree.room = static_cast<int>(ere_room(len));
  bool scratch = tree.room > PATTERN_TREE_LOCAL;
  tree.nodes = scratch ? static_cast<EreNode *>(tovi_newuserdata(L, sizeof(EreNode) * tree.room)) : local;
  regex_t *re = static_cast<regex_t *>(tovi_newuserdatauv(L, sizeof(regex_t), 1));
  LocaleKey key;
  memset(&key, 0, sizeof key);
  locale_check(&key); /* a thread's own locale leaves it not known */
  ere_read(&tree, source, cflags);
  PatternKept plan;
  int kind = literal_analyse(&plan.lit, &tree, source, cflags, &key);
  int rc = regcomp(re, source, cflags);
  /* tovi's matcher, for a pattern whose structure it takes (a pure
  ** literal needs none), is built at its first search, in this locale. */
  bool matcher = rc == 0 && key.known && kind != LIT_PURE && kind != LIT_ALT && matcher_takes(&tree, source, cflags);
  plan.key = key;
  plan.cflags = cflags;
  if (in != nullptr) *in = key;
  /* On failure the block holds nothing to free and never gets the
  ** metatable, so no finaliser runs for it. */
  if (rc != 0) return arg == 0 ? pattern_raise(L, rc, re) : pattern_compile_error(L, rc, re, source, arg);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setmetatable(L, -2);
  if (kind != LIT_NONE || matcher) {
    pattern_attach(L, &plan, matcher ? source : nullptr);
#if LUA_VERSION_NUM == 501
    /* 5.1 (and LuaJIT) run pending finalisers inside an allocation's step,
    ** so a first search allocating in a finaliser would nest them: the
    ** matcher is built here, before the compile's own step. */
    if (matcher) {
      int self = lua_gettop(L);
      pattern_build_matcher(L, static_cast<PatternKept *>(pattern_kept_push(L, self)), self);
      lua_pop(L, 1);
    }
#endif
  } else {
#if LUA_VERSION_NUM == 501
    pattern_plainenv(L);
    tovi_setenv(L, -2);
#endif
  }
  /* The new object is on the stack, out of reach of any finaliser the step
  ** runs. */
  pace_step(L, pace_footprint(&tree, len));
  if (scratch) lua_remove(L, -2);
  return 1;
}

void pattern_release(regex_t *re) {
  if (pattern_isreleased(re)) return;
  regfree(re);
  re->re_nsub = PATTERN_RELEASED_NSUB;
}

/* The buffer is in the frame; a message longer than it (none known) goes
** to Lua-owned memory. */
int pattern_raise(lua_State *L, int code, const regex_t *re) {
  char local[128];
  size_t need = regerror(code, re, local, sizeof local);
  if (need <= sizeof local) {
    lua_pushstring(L, local);
  } else {
    char *big = static_cast<char *>(tovi_newuserdata(L, need));
    /* That allocation may have run a finaliser that released re. */
    regerror(code, pattern_isreleased(re) ? nullptr : re, big, need);
    lua_pushstring(L, big);
  }
  return lua_error(L);
}

int pattern_released(lua_State *L, int arg) {
  return luaL_argerror(L, arg, "regex_t already released");
}

int pattern_released_midwalk(lua_State *L) {
  return luaL_error(L, "regex_t released during its walk");
}

/*
** Hosts that unload C modules when a state closes (LuaJIT) would otherwise
** run a late finaliser that calls into tovi after its code is gone. dladdr
** names the module this unit is compiled into. The extra reference pins
** nothing else: RTLD_NOLOAD opens no file anew.
*/
void pattern_pin(void) {
#ifndef TOVI_STATIC
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&pattern_pin), &self) != 0 && self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}
