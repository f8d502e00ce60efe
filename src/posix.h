/*
** What the modules of tovi share, each compiled into each module: the
** registry names and markers, the checks of what the C library returns,
** compiling a pattern object, and keeping a module loaded. Private: every
** function is file-local to the module that includes it.
*/
#ifndef TOVI_POSIX_H
#define TOVI_POSIX_H

#include <sys/types.h>
#include <dlfcn.h>
#include <regex.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "compat.h"

/* Registry names. A released pattern swaps its metatable for the second
** one, so a stale object can never reach regexec or regfree again while the
** block stays exactly one regex_t. */
#define TOVI_META "regex_t"
#define TOVI_RELEASED "regex_t released"

/* What re_nsub holds once a pattern is released: no compiled pattern has
** that many subexpressions, so a walk can see a release by its callback
** with one load. */
#define RELEASED_NSUB (~static_cast<size_t>(0))

/* Offsets for patterns with up to 15 captures live in the C frame; larger
** arrays are Lua-owned userdata, so no error path can leak them. */
#define TOVI_LOCAL_MATCHES 16

/* Raise the C library's message for code, unchanged. The buffer is in the
** frame; a message longer than it (none known) goes to Lua-owned memory. */
static inline int posix_raise(lua_State *L, int code, const regex_t *re) {
  char local[128];
  size_t need = regerror(code, re, local, sizeof local);
  if (need <= sizeof local) {
    lua_pushstring(L, local);
  } else {
    char *big = static_cast<char *>(tovi_newuserdata(L, need));
    /* That allocation may have run a finaliser that released re. */
    regerror(code, re->re_nsub == RELEASED_NSUB ? nullptr : re, big, need);
    lua_pushstring(L, big);
  }
  return lua_error(L);
}

/* Nonzero when the value at idx carries the metatable at meta. */
static inline int posix_hasmeta(lua_State *L, int idx, int meta) {
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return 0;
  int same = lua_rawequal(L, -1, meta);
  lua_pop(L, 1);
  return same;
}

/* The largest regoff_t, a signed integer type of the C library's choice. */
#define REGOFF_MAX ((((regoff_t)1 << (sizeof(regoff_t) * CHAR_BIT - 2)) - 1) * 2 + 1)

/* A searched length that the C library's offsets can hold plus one, or an
** argument error: glibc computes len + 1 in a regoff_t and says "no match"
** when that overflows. */
static inline void posix_check_length(lua_State *L, int arg, size_t len) {
  if (len >= static_cast<size_t>(REGOFF_MAX))
    luaL_argerror(L, arg, "subject too long for the C library's match offsets");
}

/* The C library's offsets are checked before any is used: an entry that
** took part lies within the len bytes searched, one that did not is -1, -1. */
static inline int posix_badoffsets(lua_State *L) {
  return luaL_error(L, "regexec returned match offsets outside the subject");
}

static inline bool posix_inside(const regmatch_t &m, size_t len) {
  return m.rm_so >= 0 && m.rm_so <= m.rm_eo && static_cast<size_t>(m.rm_eo) <= len;
}

/* With REG_STARTEND the C library is told where the text ends (and
** starts) instead of measuring it on every call. */
#if defined(REG_STARTEND) && !defined(TOVI_NO_STARTEND)
#define TOVI_STARTEND 1
#else
#define TOVI_STARTEND 0
#endif

/* Room on the Lua stack for nsub captures and extra values more; every C
** function starts with LUA_MINSTACK free slots. */
static inline void posix_room(lua_State *L, size_t nsub, int extra) {
  if (nsub + extra > LUA_MINSTACK)
    luaL_checkstack(L, nsub < static_cast<size_t>(INT_MAX - extra) ? static_cast<int>(nsub) + extra : INT_MAX,
                    "too many captures");
}

/* Outcomes of ours beside regexec's codes, which are never negative. */
#define SEARCH_RELEASED (-1)
#define SEARCH_BADOFFSETS (-2)

/* The error for a pattern, argument arg, that __gc has released. */
static inline int posix_released(lua_State *L, int arg) {
  return luaL_argerror(L, arg, "regex_t already released");
}

/* A search that failed other than by finding nothing, on the pattern at
** argument arg. The message is read before anything can allocate. */
static inline int posix_fail(lua_State *L, int rc, const regex_t *re, int arg) {
  if (rc == SEARCH_RELEASED) return posix_released(L, arg);
  if (rc == SEARCH_BADOFFSETS) return posix_badoffsets(L);
  return posix_raise(L, rc, re);
}

/*
** A rough size of what regcomp builds for p, in bytes, so that the
** collector can pace dropped patterns by the memory they hold rather than
** by their small Lua block. The C library's node count grows with the
** atoms once counted repetitions are unrolled, optional copies ({m,n}
** beyond m) costing more; only pacing depends on this, so it saturates.
*/
#define FOOTPRINT_BASE 512
#define FOOTPRINT_NODE 192
#define FOOTPRINT_DEPTH 32

static inline size_t posix_sat_mul(size_t a, size_t b) {
  return (b != 0 && a > SIZE_MAX / 4 / b) ? SIZE_MAX / 4 : a * b;
}

/* A repetition count, read past; large ones saturate. */
static inline size_t posix_count(const char **p, bool *any) {
  size_t n = 0;
  for (*any = false; **p >= '0' && **p <= '9'; (*p)++, *any = true)
    if (n < 100000) n = n * 10 + static_cast<size_t>(**p - '0');
  return n;
}

static inline size_t posix_footprint(const char *p) {
  size_t outer[FOOTPRINT_DEPTH];
  int depth = 0, deeper = 0; /* groups on the stack, groups beyond it */
  size_t total = 0, last = 0; /* nodes so far in this group, in its last atom */
  while (*p != '\0') {
    char c = *p++;
    size_t atom = 1;
    switch (c) {
      case '(':
        if (depth < FOOTPRINT_DEPTH) { outer[depth++] = total; total = 0; last = 0; continue; }
        deeper++;
        break;
      case ')':
        if (deeper > 0) { deeper--; break; }
        if (depth == 0) break;
        last = total + 1;
        total = outer[--depth] + last;
        continue;
      case '[': /* a set costs a bitmap or a charset */
        atom = 4;
        if (*p == '^') p++;
        if (*p == ']') p++;
        while (*p != '\0' && *p != ']') {
          if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
            char kind = p[1];
            for (p += 2; *p != '\0' && !(*p == kind && p[1] == ']'); p++) {}
            if (*p != '\0') p += 2;
          } else {
            p++;
          }
        }
        if (*p == ']') p++;
        break;
      case '\\':
        if (*p != '\0') p++;
        break;
      case '*': case '+': case '?':
        total++;
        last++;
        continue;
      case '{': {
        bool digits;
        size_t m = posix_count(&p, &digits), n = m;
        if (*p == ',') { /* {m,n}, or {m,} counted as one copy more */
          p++;
          n = posix_count(&p, &digits);
          if (!digits) n = m + 1;
        }
        if (*p == '}') p++;
        if (n < m) n = m;
        size_t copies = (m > 0 ? m : 1) + 3 * (n - m);
        size_t grown = posix_sat_mul(last, copies) + 1;
        total = total - last + grown;
        last = grown;
        continue;
      }
      case '|':
        total++;
        last = 0;
        continue;
      default:
        break;
    }
    total += atom;
    last = atom;
  }
  while (depth > 0) total = outer[--depth] + total;
  return FOOTPRINT_BASE + posix_sat_mul(total, FOOTPRINT_NODE);
}

/*
** A new pattern object compiled from source with cflags, with the live
** metatable at meta, left on the stack; or the C library's message raised.
** The source was checked before the userdata exists, so a missing pattern
** is reported as missing rather than as the new userdata in its place.
*/
static inline int posix_compile(lua_State *L, const char *source, int cflags, int meta) {
  regex_t *re = static_cast<regex_t *>(tovi_newuserdata(L, sizeof(regex_t)));
  int rc = regcomp(re, source, cflags);
  /* On failure the block holds nothing to free and never gets the
  ** metatable, so no finaliser runs for it. */
  if (rc != 0) return posix_raise(L, rc, re);
  lua_pushvalue(L, meta);
  lua_setmetatable(L, -2);
  /* Counted as if Lua had allocated it, so that dropped patterns are
  ** collected at the pace of the memory they hold. The new object is on
  ** the stack, out of reach of any finaliser this runs. */
  tovi_gcstep(L, posix_footprint(source));
  return 1;
}

/* What the registry holds under name, on top of the stack, must be a
** table: another library may have taken the name for some other value,
** which is refused rather than written into. */
static inline void posix_checkmeta(lua_State *L, const char *name) {
  if (!lua_istable(L, -1))
    luaL_error(L, "registry field '%s' holds a %s, not a metatable", name, tovi_typename(L, -1));
}

/* The metatable registered under name (made or fetched), left on the
** stack. */
static inline void posix_newmeta(lua_State *L, const char *name) {
  luaL_newmetatable(L, name);
  posix_checkmeta(L, name);
}

/*
** Keep this module mapped for the life of the process. Hosts that unload C
** modules when a state closes (LuaJIT) would otherwise run a late
** finaliser that calls into tovi after its code is gone. dladdr names the
** module that includes this header. The extra reference pins nothing
** else: RTLD_NOLOAD opens no file anew.
*/
static inline void posix_pin(void) {
#ifndef TOVI_STATIC
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&posix_pin), &self) != 0 && self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

#endif
