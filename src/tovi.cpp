/*
** tovi: POSIX extended regular expressions for Lua.
**
** Compiling and matching are the C library's regcomp/regexec; this file is
** only the binding. Lua raises errors with longjmp (or a C++ throw when the
** host's Lua is built as C++), so every function below is a plain function
** over the Lua stack whose locals are trivially destructible, and all
** scratch memory lives either in the C frame or in Lua-owned userdata.
*/

#include <sys/types.h>
#include <dlfcn.h>
#include <regex.h>

/* C headers only: the module needs no C++ library, so it builds against
** any C library's headers (musl's too). */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "compat.h"
#include "tovi.h"

/* Registry names. A released pattern swaps its metatable for the second
** one, so a stale object can never reach regexec or regfree again while the
** block stays exactly one regex_t. */
#define TOVI_META "regex_t"
#define TOVI_RELEASED "regex_t released"

/* Every function of the module carries both metatables as upvalues, so the
** type test needs no registry lookup, and the key "n" ready interned. */
#define LIVE_META lua_upvalueindex(1)
#define RELEASED_META lua_upvalueindex(2)
#define KEY_N lua_upvalueindex(3)

/* What re_nsub holds once a pattern is released: no compiled pattern has
** that many subexpressions, so a walk can see a release by its callback
** with one load. */
#define RELEASED_NSUB (~static_cast<size_t>(0))

/* Offsets for patterns with up to 15 captures live in the C frame; larger
** arrays are Lua-owned userdata, so no error path can leak them. */
#define TOVI_LOCAL_MATCHES 16

/* Raise the C library's message for code, unchanged. The buffer is in the
** frame; a message longer than it (none known) goes to Lua-owned memory. */
static int posix_raise(lua_State *L, int code, const regex_t *re) {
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

/* The error for a pattern that __gc has released. */
static int posix_released(lua_State *L) {
  return luaL_argerror(L, 1, "regex_t already released");
}

/* Nonzero when the value at idx carries the metatable at meta. */
static int posix_hasmeta(lua_State *L, int idx, int meta) {
  if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return 0;
  int same = lua_rawequal(L, -1, meta);
  lua_pop(L, 1);
  return same;
}

/* Argument 1 as a live pattern, or a standard argument error: nothing is
** read from a value before its metatable says it is a compiled regex_t. */
static regex_t *posix_checkpattern(lua_State *L) {
  if (posix_hasmeta(L, 1, LIVE_META)) return static_cast<regex_t *>(lua_touserdata(L, 1));
  luaL_checkany(L, 1);
  if (posix_hasmeta(L, 1, RELEASED_META)) posix_released(L);
  tovi_typeerror(L, 1, TOVI_META);
  return nullptr;
}

/* The largest regoff_t, a signed integer type of the C library's choice. */
#define REGOFF_MAX ((((regoff_t)1 << (sizeof(regoff_t) * CHAR_BIT - 2)) - 1) * 2 + 1)

/* Length up to the first zero byte, which is where every search ends; the
** C library's offsets must be able to hold it plus one (glibc computes
** len + 1 in a regoff_t and says "no match" when that overflows). */
static size_t posix_subject_length(lua_State *L, const char *subject) {
  size_t len = strlen(subject);
  if (len >= static_cast<size_t>(REGOFF_MAX))
    luaL_argerror(L, 2, "subject too long for the C library's match offsets");
  return len;
}

/*
** The arguments that match and gmatch share. Returns the offsets array:
** local when it is large enough, else a new userdata left on the stack.
** re_nsub is read while the pattern is known to be live; the calls after
** it can allocate, and so run a finaliser that releases the pattern, which
** posix_exec checks for before every search.
*/
static regmatch_t *posix_getargs(lua_State *L, size_t *nsub, const char **subject,
                                 size_t *len, regex_t **pattern, regmatch_t *local) {
  *pattern = posix_checkpattern(L);
  *nsub = (*pattern)->re_nsub;
  *subject = luaL_checklstring(L, 2, nullptr);
  *len = posix_subject_length(L, *subject);
  /* Every C function starts with LUA_MINSTACK free slots. */
  if (*nsub + 2 > LUA_MINSTACK)
    luaL_checkstack(L, *nsub < INT_MAX - 2 ? static_cast<int>(*nsub) + 2 : INT_MAX,
                    "too many captures");
  /* nsub is now bounded by the stack limit, so the size cannot overflow. */
  if (*nsub < TOVI_LOCAL_MATCHES) return local;
  return static_cast<regmatch_t *>(tovi_newuserdata(L, (*nsub + 1) * sizeof(regmatch_t)));
}

/* The C library's offsets are checked before any is used: an entry that
** took part lies within the len bytes searched, one that did not is -1, -1. */
static int posix_badoffsets(lua_State *L) {
  return luaL_error(L, "regexec returned match offsets outside the subject");
}

static inline bool posix_inside(const regmatch_t &m, size_t len) {
  return m.rm_so >= 0 && m.rm_so <= m.rm_eo && static_cast<size_t>(m.rm_eo) <= len;
}

/* Push a table of the captures that took part, keyed 1..nsub; nrec
** presizes the hash part for fields the caller adds. */
static void posix_push_matches(lua_State *L, const char *subject, size_t len,
                               const regmatch_t *offsets, size_t nsub, int nrec) {
  tovi_createtable(L, static_cast<int>(nsub), nrec);
  for (size_t i = 1; i <= nsub; i++) {
    const regmatch_t &m = offsets[i];
    if (posix_inside(m, len)) {
      lua_pushlstring(L, subject + m.rm_so, static_cast<size_t>(m.rm_eo - m.rm_so));
      lua_rawseti(L, -2, static_cast<int>(i));
    } else if (m.rm_so != -1 || m.rm_eo != -1) {
      posix_badoffsets(L);
    }
  }
}

/*
** One search over the len bytes at s, on a pattern that must still have
** the nsub it had when the call began: a released one has the marker, and
** the search is refused with SEARCH_RELEASED. With REG_STARTEND the C
** library is told where the text ends instead of measuring it again on
** every call; rm_so stays 0 so "^" anchors at s and nothing before s is
** looked at.
*/
/* Outcomes of ours beside regexec's codes, which are never negative. */
#define SEARCH_RELEASED (-1)
#define SEARCH_BADOFFSETS (-2)

static int posix_exec(const regex_t *re, size_t nsub, const char *s, size_t len,
                      regmatch_t *offsets) {
  if (re->re_nsub != nsub) return SEARCH_RELEASED;
#if defined(REG_STARTEND) && !defined(TOVI_NO_STARTEND)
  offsets[0].rm_so = 0;
  offsets[0].rm_eo = static_cast<regoff_t>(len);
  int rc = regexec(re, s, nsub + 1, offsets, REG_STARTEND);
#else
  int rc = regexec(re, s, nsub + 1, offsets, 0);
#endif
  if (rc == 0 && !posix_inside(offsets[0], len)) rc = SEARCH_BADOFFSETS;
  return rc;
}

/* A search that failed other than by finding nothing. The message is
** read before anything can allocate. */
static int posix_fail(lua_State *L, int rc, const regex_t *re) {
  if (rc == SEARCH_RELEASED) return posix_released(L);
  if (rc == SEARCH_BADOFFSETS) return posix_badoffsets(L);
  return posix_raise(L, rc, re);
}

/* p:match(subject) -> start, end, captures (with n); nothing when no match. */
static int posix_match(lua_State *L) {
  regmatch_t local[TOVI_LOCAL_MATCHES];
  size_t nsub, len;
  const char *subject;
  regex_t *pattern;
  regmatch_t *offsets = posix_getargs(L, &nsub, &subject, &len, &pattern, local);
  int rc = posix_exec(pattern, nsub, subject, len, offsets);
  if (rc == REG_NOMATCH) return 0;
  if (rc != 0) return posix_fail(L, rc, pattern);
  tovi_pushint(L, offsets[0].rm_so + 1);
  tovi_pushint(L, offsets[0].rm_eo);
  posix_push_matches(L, subject, len, offsets, nsub, 1);
  lua_pushvalue(L, KEY_N);
  tovi_pushint(L, nsub);
  lua_rawset(L, -3);
  return 3;
}

/*
** The match limit: truncated toward zero to 64 bits, low 32 bits kept, so
** -1 is the largest count; NaN, infinities and magnitudes from 2^63 up give
** 0. The range is tested before converting, which is undefined outside it.
** Integers, and strings that are integer numerals, are taken exactly.
*/
static uint32_t posix_limit(lua_State *L, int idx) {
#if TOVI_HAS_INTEGERS
  if (lua_isinteger(L, idx)) return static_cast<uint32_t>(static_cast<lua_Unsigned>(lua_tointeger(L, idx)));
  size_t slen;
  /* Only a conversion that reads the whole string, zero bytes included,
  ** counts; anything else is luaL_checknumber's to judge. */
  if (lua_type(L, idx) == LUA_TSTRING && lua_stringtonumber(L, lua_tolstring(L, idx, &slen)) == slen + 1) {
    int exact = lua_isinteger(L, -1);
    lua_Integer i = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (exact) return static_cast<uint32_t>(static_cast<lua_Unsigned>(i));
  }
#endif
  lua_Number d = luaL_checknumber(L, idx);
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

/* p:gmatch(subject, f [, limit]) -> number of calls of f(match, captures). */
static int posix_gmatch(lua_State *L) {
  regmatch_t local[TOVI_LOCAL_MATCHES];
  int top = lua_gettop(L); /* before posix_getargs, which may push the offsets */
  size_t nsub, len;
  const char *subject;
  regex_t *pattern;
  regmatch_t *offsets = posix_getargs(L, &nsub, &subject, &len, &pattern, local);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  int limited = top > 3;
  uint32_t limit = limited ? posix_limit(L, 4) : 0;
  uint32_t count = 0;
  const char *pos = subject;
  const char *end = subject + len;
  /* After an empty match the next search starts one byte on, so the walk
  ** always ends: it stops once the position passes the end. */
  while (pos <= end && !(limited && count >= limit)) {
    size_t rest = static_cast<size_t>(end - pos);
    int rc = posix_exec(pattern, nsub, pos, rest, offsets);
    if (rc == REG_NOMATCH) break;
    if (rc == SEARCH_RELEASED && count > 0)
      return luaL_error(L, "regex_t released during its gmatch walk");
    if (rc != 0) return posix_fail(L, rc, pattern);
    count++;
    const char *next = pos + offsets[0].rm_eo + (offsets[0].rm_so == offsets[0].rm_eo);
    lua_pushvalue(L, 3);
    lua_pushlstring(L, pos + offsets[0].rm_so,
                    static_cast<size_t>(offsets[0].rm_eo - offsets[0].rm_so));
    posix_push_matches(L, pos, rest, offsets, nsub, 0);
    lua_call(L, 2, 0);
    pos = next;
  }
  tovi_pushint(L, count);
  return 1;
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

static size_t posix_sat_mul(size_t a, size_t b) {
  return (b != 0 && a > SIZE_MAX / 4 / b) ? SIZE_MAX / 4 : a * b;
}

/* A repetition count, read past; large ones saturate. */
static size_t posix_count(const char **p, bool *any) {
  size_t n = 0;
  for (*any = false; **p >= '0' && **p <= '9'; (*p)++, *any = true)
    if (n < 100000) n = n * 10 + static_cast<size_t>(**p - '0');
  return n;
}

static size_t posix_footprint(const char *p) {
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

/* tovi.newPOSIX(pattern) -> pattern object, or the C library's message. */
static int posix_comp(lua_State *L) {
  /* Checked before the userdata exists, so a missing pattern is reported
  ** as missing rather than as the new userdata in its place. */
  const char *source = luaL_checklstring(L, 1, nullptr);
  regex_t *re = static_cast<regex_t *>(tovi_newuserdata(L, sizeof(regex_t)));
  int rc = regcomp(re, source, REG_EXTENDED);
  /* On failure the block holds nothing to free and never gets the
  ** metatable, so no finaliser runs for it. */
  if (rc != 0) return posix_raise(L, rc, re);
  lua_pushvalue(L, LIVE_META);
  lua_setmetatable(L, -2);
  /* Counted as if Lua had allocated it, so that dropped patterns are
  ** collected at the pace of the memory they hold. The new object is on
  ** the stack, out of reach of any finaliser this runs. */
  tovi_gcstep(L, posix_footprint(source));
  return 1;
}

/* __gc, also callable by scripts: frees a live pattern once, then marks it
** released; any other value is left alone. */
static int posix_gc(lua_State *L) {
  if (posix_hasmeta(L, 1, LIVE_META)) {
    regex_t *re = static_cast<regex_t *>(lua_touserdata(L, 1));
    regfree(re);
    re->re_nsub = RELEASED_NSUB;
    lua_pushvalue(L, RELEASED_META);
    lua_setmetatable(L, 1);
  }
  return 0;
}

static const tovi_Reg posixmeta[] = {
  {"match", posix_match},
  {"gmatch", posix_gmatch},
  {"__gc", posix_gc},
  {nullptr, nullptr},
};

static const tovi_Reg tovilib[] = {
  {"newPOSIX", posix_comp},
  {nullptr, nullptr},
};

/* The metatable registered under name (made or fetched), with __index
** pointing at itself, left on the stack. Another library may have taken
** the name for a value that is not a table: refuse it rather than write
** into it. */
static void posix_newmeta(lua_State *L, const char *name) {
  luaL_newmetatable(L, name);
  if (!lua_istable(L, -1))
    luaL_error(L, "registry field '%s' holds a %s, not a metatable", name, tovi_typename(L, -1));
}

static void createmeta(lua_State *L, const char *name) {
  posix_newmeta(L, name);
  lua_pushliteral(L, "__index");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
}

/* Store list into the table at t, each function with the upvalues above. */
static void posix_register(lua_State *L, int t, int live, int released, const tovi_Reg *list) {
  lua_pushvalue(L, live);
  lua_pushvalue(L, released);
  lua_pushliteral(L, "n");
  tovi_setfuncs(L, t, list, 3);
}

/*
** Keep this module mapped for the life of the process. Hosts that unload C
** modules when a state closes (LuaJIT) would otherwise run a late
** finaliser that calls into tovi after its code is gone. The extra
** reference pins nothing else: RTLD_NOLOAD opens no file anew.
*/
static void posix_pin(void) {
#ifndef TOVI_STATIC
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&posix_pin), &self) != 0 && self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

TOVI_API int luaopen_tovi(lua_State *L) {
  posix_pin();
  createmeta(L, TOVI_META);
  int live = lua_gettop(L);
  /* Released objects keep the methods (so a second __gc is a no-op and a
  ** match gets a clear error) behind __index, but their metatable has no
  ** __gc of its own, which would queue the object for finalising again. */
  posix_newmeta(L, TOVI_RELEASED);
  int released = lua_gettop(L);
  tovi_getfield(L, released, "__index");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    tovi_setfield(L, released, "__index");
  }
  posix_register(L, live, live, released, posixmeta);
  posix_register(L, lua_gettop(L), live, released, posixmeta);
  lua_pop(L, 1);
  /* Reuse a global tovi that exists; the store into a value that cannot
  ** take fields fails with Lua's own error. */
  lua_getglobal(L, "tovi");
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "tovi");
  }
  posix_register(L, lua_gettop(L), live, released, tovilib);
  return 1;
}
