/*
** tovi.string: Lua's string-library operations (find, match, gmatch, gsub)
** and split, count, escape and compile with flags, on tovi's pattern
** objects. A search from inside the subject still sees the bytes before
** it, and empty matches follow Lua 5.4's rule. As in the core, every
** function is a plain function over the Lua stack, scratch memory is the C
** frame's or Lua's, and the pattern is checked before every search.
*/

#include "posix.h"
#include "tovi.h"

/* Upvalues of every function of the library: both pattern metatables, and
** the cache of patterns given as strings (a table with weak values). */
#define LIVE_META lua_upvalueindex(1)
#define RELEASED_META lua_upvalueindex(2)
#define CACHE lua_upvalueindex(3)

/* No match has ended yet. */
#define NO_END (~static_cast<size_t>(0))

/* The subject: all of it, and the part the C library searches (without
** REG_STARTEND, up to the first zero byte). Lua keeps the string in place
** while it is on the stack or an upvalue. */
struct Subject {
  const char *s;
  size_t len;
  size_t end;
};

static void str_subject(lua_State *L, int arg, Subject *sub) {
  sub->s = luaL_checklstring(L, arg, &sub->len);
  sub->end = TOVI_STARTEND ? sub->len : strlen(sub->s);
  posix_check_length(L, arg, sub->end);
}

/* Lua 5.4's initial position: 1-based, negative from the end, clipped to
** 1 below; may lie past the end. */
static size_t str_init(lua_State *L, int arg, size_t len) {
  lua_Integer pos = luaL_optinteger(L, arg, 1);
  if (pos > 0) return static_cast<size_t>(pos);
  if (pos == 0 || pos < -static_cast<lua_Integer>(len)) return 1;
  return len - static_cast<size_t>(-pos) + 1;
}

/*
** The pattern at arg, a live pattern object left at arg: an object as
** given, or a string (or number) compiled without flags once per state.
** The cache holds the object weakly, so the collector may empty it; what
** a call uses stays anchored at arg.
*/
static regex_t *str_pattern(lua_State *L, int arg) {
  if (posix_hasmeta(L, arg, LIVE_META)) return static_cast<regex_t *>(lua_touserdata(L, arg));
  int t = lua_type(L, arg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) {
    luaL_checkany(L, arg);
    if (posix_hasmeta(L, arg, RELEASED_META)) posix_released(L, arg);
    tovi_typeerror(L, arg, "string or regex_t");
  }
  const char *source = lua_tolstring(L, arg, nullptr); /* a number becomes its string */
  lua_pushvalue(L, arg);
  lua_rawget(L, CACHE);
  /* A cached object that a finaliser released (5.1 keeps such values in
  ** weak tables until the next cycle) is compiled anew. */
  if (!posix_hasmeta(L, -1, LIVE_META)) {
    lua_pop(L, 1);
    posix_compile(L, source, REG_EXTENDED, LIVE_META);
    lua_pushvalue(L, arg);
    lua_pushvalue(L, -2);
    lua_rawset(L, CACHE);
  }
  lua_replace(L, arg);
  return static_cast<regex_t *>(lua_touserdata(L, arg));
}

/*
** One search from byte start, filling nmatch entries of m with offsets
** into the whole subject, on a pattern that must still have nsub
** subexpressions. With REG_STARTEND the C library sees the bytes before
** start, so "^" and "\<" judge start by its context; without it the rest
** is searched as a string of its own, with REG_NOTBOL after the start.
** Entry 0 is checked here: within the searched part, not before start.
*/
static int str_exec(const regex_t *re, size_t nsub, const Subject *sub, size_t start,
                    size_t nmatch, regmatch_t *m) {
  if (re->re_nsub != nsub) return SEARCH_RELEASED;
#if TOVI_STARTEND
  m[0].rm_so = static_cast<regoff_t>(start);
  m[0].rm_eo = static_cast<regoff_t>(sub->end);
  int rc = regexec(re, sub->s, nmatch, m, REG_STARTEND);
  if (rc != 0) return rc;
#else
  int rc = regexec(re, sub->s + start, nmatch, m, start > 0 ? REG_NOTBOL : 0);
  if (rc != 0) return rc;
  size_t rest = sub->end - start;
  for (size_t i = 0; i < nmatch; i++) {
    if (posix_inside(m[i], rest)) {
      m[i].rm_so += static_cast<regoff_t>(start);
      m[i].rm_eo += static_cast<regoff_t>(start);
    } else if (i == 0 || m[i].rm_so != -1 || m[i].rm_eo != -1) {
      return SEARCH_BADOFFSETS;
    }
  }
#endif
  if (!posix_inside(m[0], sub->end) || static_cast<size_t>(m[0].rm_so) < start) return SEARCH_BADOFFSETS;
  return 0;
}

/* The text of entry i of the match in m (0, the whole match, was checked
** by the search), and its length; nullptr when a capture took no part.
** The entry is copied and checked before it is used. */
static const char *str_capture(lua_State *L, const Subject *sub, const regmatch_t *m, size_t i,
                               size_t *len) {
  regmatch_t c = m[i];
  if (posix_inside(c, sub->end)) {
    *len = static_cast<size_t>(c.rm_eo - c.rm_so);
    return sub->s + c.rm_so;
  }
  if (c.rm_so != -1 || c.rm_eo != -1) posix_badoffsets(L);
  return nullptr;
}

/* Push entry i of the match in m: its text, or false for a capture that
** took no part. */
static void str_push_capture(lua_State *L, const Subject *sub, const regmatch_t *m, size_t i) {
  size_t len;
  const char *text = str_capture(L, sub, m, i, &len);
  if (text != nullptr) lua_pushlstring(L, text, len);
  else lua_pushboolean(L, 0);
}

/* Push the captures, or the whole match when the pattern has none (and
** whole is set); returns how many were pushed. Room was made. */
static int str_push_captures(lua_State *L, const Subject *sub, const regmatch_t *m, size_t nsub,
                             bool whole) {
  if (nsub == 0) {
    if (!whole) return 0;
    str_push_capture(L, sub, m, 0);
    return 1;
  }
  for (size_t i = 1; i <= nsub; i++) str_push_capture(L, sub, m, i);
  return static_cast<int>(nsub);
}

/* Add entry i of the match in m to b; nothing for a capture that took no
** part. */
static void str_add_capture(lua_State *L, luaL_Buffer *b, const Subject *sub, const regmatch_t *m,
                            size_t i) {
  size_t len;
  const char *text = str_capture(L, sub, m, i, &len);
  if (text != nullptr) luaL_addlstring(b, text, len);
}

/* Offsets for nmatch entries: the frame's when they fit, else a Lua-owned
** userdata left on the stack. */
static regmatch_t *str_offsets(lua_State *L, size_t nmatch, regmatch_t *local) {
  if (nmatch <= TOVI_LOCAL_MATCHES) return local;
  return static_cast<regmatch_t *>(tovi_newuserdata(L, nmatch * sizeof(regmatch_t)));
}

/*
** The next match of a walk from *pos under Lua 5.4's rule: an empty match
** where the previous match ended is not taken, and the search moves one
** byte on. Returns 0 with the match in m and *pos, *lastend moved past it,
** REG_NOMATCH at the end of the walk, or a failure code.
*/
static int str_next(const regex_t *re, size_t nsub, const Subject *sub, size_t *pos,
                    size_t *lastend, size_t nmatch, regmatch_t *m) {
  while (*pos <= sub->end) {
    int rc = str_exec(re, nsub, sub, *pos, nmatch, m);
    if (rc != 0) return rc;
    size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
    if (so == eo && so == *lastend) {
      *pos = so + 1;
      continue;
    }
    *pos = *lastend = eo;
    return 0;
  }
  return REG_NOMATCH;
}

/* Arguments 1 and 2, the subject and the pattern; nsub is read while the
** pattern is known to be live. */
static regex_t *str_args(lua_State *L, Subject *sub, size_t *nsub) {
  str_subject(L, 1, sub);
  regex_t *re = str_pattern(L, 2);
  *nsub = re->re_nsub;
  return re;
}

/* Where a walk (gmatch, count) starts from init at arg: past the end of
** the searched part when init is past #s + 1, so that it finds nothing. */
static size_t str_walk_start(lua_State *L, int arg, const Subject *sub) {
  size_t init = str_init(L, arg, sub->len);
  return init > sub->len + 1 ? sub->end + 1 : init - 1;
}

/* find and match: one search from init. */
static int str_find_aux(lua_State *L, bool find) {
  regmatch_t local[TOVI_LOCAL_MATCHES];
  Subject sub;
  size_t nsub;
  regex_t *re = str_args(L, &sub, &nsub);
  size_t init = str_init(L, 3, sub.len);
  if (init > sub.len + 1 || init - 1 > sub.end) {
    lua_pushnil(L);
    return 1;
  }
  posix_room(L, nsub, 2);
  /* Captures are asked for only when the pattern has some. */
  size_t nmatch = nsub + 1;
  regmatch_t *m = str_offsets(L, nmatch, local);
  int rc = str_exec(re, nsub, &sub, init - 1, nmatch, m);
  if (rc == REG_NOMATCH) {
    lua_pushnil(L);
    return 1;
  }
  if (rc != 0) return posix_fail(L, rc, re, 2);
  if (!find) return str_push_captures(L, &sub, m, nsub, true);
  tovi_pushint(L, m[0].rm_so + 1);
  tovi_pushint(L, m[0].rm_eo);
  return 2 + str_push_captures(L, &sub, m, nsub, false);
}

/* S.find(s, pattern [, init]) -> start, end, captures...; or nil. */
static int str_find(lua_State *L) { return str_find_aux(L, true); }

/* S.match(s, pattern [, init]) -> captures, or the whole match; or nil. */
static int str_match(lua_State *L) { return str_find_aux(L, false); }

/*
** The iterator's state, a userdata kept as its upvalue beside the subject
** and the pattern object, which it anchors. The offsets follow it.
*/
struct Walk {
  Subject sub;
  size_t pos, lastend, nsub, nmatch;
};

static regmatch_t *str_walk_offsets(Walk *w) {
  return reinterpret_cast<regmatch_t *>(w + 1);
}

static int str_gmatch_step(lua_State *L) {
  Walk *w = static_cast<Walk *>(lua_touserdata(L, lua_upvalueindex(3)));
  const regex_t *re = static_cast<const regex_t *>(lua_touserdata(L, lua_upvalueindex(2)));
  regmatch_t *m = str_walk_offsets(w);
  posix_room(L, w->nsub, 1);
  int rc = str_next(re, w->nsub, &w->sub, &w->pos, &w->lastend, w->nmatch, m);
  if (rc == REG_NOMATCH) {
    w->pos = w->sub.end + 1; /* stays ended */
    return 0;
  }
  if (rc == SEARCH_RELEASED) return luaL_error(L, "regex_t released during its gmatch iteration");
  if (rc != 0) return posix_fail(L, rc, re, 2);
  return str_push_captures(L, &w->sub, m, w->nsub, true);
}

/* S.gmatch(s, pattern [, init]) -> an iterator over what S.match gives. */
static int str_gmatch(lua_State *L) {
  Subject sub;
  size_t nsub;
  str_args(L, &sub, &nsub); /* the pattern stays at 2, for the iterator */
  size_t start = str_walk_start(L, 3, &sub);
  lua_settop(L, 2);
  size_t nmatch = nsub + 1;
  Walk *w = static_cast<Walk *>(tovi_newuserdata(L, sizeof(Walk) + nmatch * sizeof(regmatch_t)));
  w->sub = sub;
  w->pos = start;
  w->lastend = NO_END;
  w->nsub = nsub;
  w->nmatch = nmatch;
  lua_pushcclosure(L, str_gmatch_step, 3);
  return 1;
}

/* Whether a gsub replacement string names a capture, %1 to %9. */
static bool str_names_capture(const char *p, size_t l) {
  const char *end = p + l;
  while ((p = static_cast<const char *>(memchr(p, '%', static_cast<size_t>(end - p)))) != nullptr) {
    if (++p == end) break;
    if (*p >= '1' && *p <= '9') return true;
    p++; /* past "%%" or "%0" */
  }
  return false;
}

/* Add the replacement string at 3 for the match in m, as string.gsub. */
static void str_add_s(lua_State *L, luaL_Buffer *b, const Subject *sub, const regmatch_t *m,
                      size_t nsub) {
  size_t l;
  const char *p = lua_tolstring(L, 3, &l);
  const char *end = p + l;
  const char *at;
  while ((at = static_cast<const char *>(memchr(p, '%', static_cast<size_t>(end - p)))) != nullptr) {
    luaL_addlstring(b, p, static_cast<size_t>(at - p));
    p = at + 1;
    if (p < end && *p == '%') {
      luaL_addchar(b, '%');
    } else if (p < end && *p >= '0' && *p <= '9') {
      size_t i = static_cast<size_t>(*p - '0');
      if (i == 1 && nsub == 0) i = 0; /* %1 is the whole match without groups */
      if (i > nsub)
        luaL_error(L, "invalid capture index %%%d in replacement string", static_cast<int>(i));
      str_add_capture(L, b, sub, m, i);
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", '%');
    }
    p++;
  }
  luaL_addlstring(b, p, static_cast<size_t>(end - p));
}

/* Add the value of a table or function repl at 3 for the match in m: its
** result, or the match itself for false or nil. */
static void str_add_value(lua_State *L, luaL_Buffer *b, const Subject *sub, const regmatch_t *m,
                          size_t nsub, int tr) {
  posix_room(L, nsub, 3);
  if (tr == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    int n = str_push_captures(L, sub, m, nsub, true);
    lua_call(L, n, 1);
  } else {
    str_push_capture(L, sub, m, nsub == 0 ? 0 : 1);
    lua_gettable(L, 3);
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    str_add_capture(L, b, sub, m, 0);
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  } else {
    luaL_addvalue(b);
  }
}

/* S.gsub(s, pattern, repl [, n]) -> string, number of replacements. */
static int str_gsub(lua_State *L) {
  regmatch_t local[TOVI_LOCAL_MATCHES];
  Subject sub;
  size_t nsub;
  regex_t *re = str_args(L, &sub, &nsub);
  int tr = lua_type(L, 3);
  lua_Integer max_n = luaL_optinteger(L, 4, static_cast<lua_Integer>(sub.len) + 1);
  if (tr != LUA_TNUMBER && tr != LUA_TSTRING && tr != LUA_TFUNCTION && tr != LUA_TTABLE)
    tovi_typeerror(L, 3, "string/function/table");
  /* Captures are asked for only when the replacement uses them. */
  bool caps;
  if (tr == LUA_TSTRING || tr == LUA_TNUMBER) {
    size_t l;
    const char *r = lua_tolstring(L, 3, &l);
    caps = nsub > 0 && str_names_capture(r, l);
  } else {
    caps = nsub > 0;
  }
  size_t nmatch = caps ? nsub + 1 : 1;
  regmatch_t *m = str_offsets(L, nmatch, local);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t pos = 0, lastend = NO_END, copied = 0;
  lua_Integer n = 0;
  while (n < max_n) {
    int rc = str_next(re, nsub, &sub, &pos, &lastend, nmatch, m);
    if (rc == REG_NOMATCH) break;
    if (rc != 0) return posix_fail(L, rc, re, 2);
    size_t so = static_cast<size_t>(m[0].rm_so);
    luaL_addlstring(&b, sub.s + copied, so - copied);
    /* Without the captures, m has the whole match only: a string repl
    ** then names none, a table or function sees a pattern with none. */
    if (tr == LUA_TSTRING || tr == LUA_TNUMBER)
      str_add_s(L, &b, &sub, m, caps ? nsub : 0);
    else
      str_add_value(L, &b, &sub, m, nsub, tr);
    copied = lastend;
    n++;
  }
  luaL_addlstring(&b, sub.s + copied, sub.len - copied);
  luaL_pushresult(&b);
  tovi_pushint(L, n);
  return 2;
}

/* S.split(s, pattern [, max]) -> the pieces between successive matches,
** at most max splits. */
static int str_split(lua_State *L) {
  regmatch_t m[1];
  Subject sub;
  size_t nsub;
  regex_t *re = str_args(L, &sub, &nsub);
  bool limited = !lua_isnoneornil(L, 3);
  lua_Integer max_n = limited ? luaL_checkinteger(L, 3) : 0;
  lua_newtable(L);
  int t = lua_gettop(L);
  size_t pos = 0, lastend = NO_END, copied = 0;
  lua_Integer n = 0;
  while (!limited || n < max_n) {
    int rc = str_next(re, nsub, &sub, &pos, &lastend, 1, m);
    if (rc == REG_NOMATCH) break;
    if (rc != 0) return posix_fail(L, rc, re, 2);
    size_t so = static_cast<size_t>(m[0].rm_so);
    lua_pushlstring(L, sub.s + copied, so - copied);
    lua_rawseti(L, t, static_cast<int>(++n));
    copied = lastend;
  }
  lua_pushlstring(L, sub.s + copied, sub.len - copied);
  lua_rawseti(L, t, static_cast<int>(n + 1));
  return 1;
}

/* S.count(s, pattern [, init]) -> the number of matches S.gmatch gives. */
static int str_count(lua_State *L) {
  regmatch_t m[1];
  Subject sub;
  size_t nsub;
  regex_t *re = str_args(L, &sub, &nsub);
  size_t pos = str_walk_start(L, 3, &sub), lastend = NO_END;
  lua_Integer n = 0;
  for (;;) {
    int rc = str_next(re, nsub, &sub, &pos, &lastend, 1, m);
    if (rc == REG_NOMATCH) break;
    if (rc != 0) return posix_fail(L, rc, re, 2);
    n++;
  }
  tovi_pushint(L, n);
  return 1;
}

/* S.escape(text) -> a pattern matching text literally: a backslash before
** each character that POSIX makes special in an extended expression, the
** one escape it defines for every C library. */
static int str_escape(lua_State *L) {
  size_t l;
  const char *s = luaL_checklstring(L, 1, &l);
  if (memchr(s, '\0', l) != nullptr) luaL_argerror(L, 1, "a pattern cannot hold a zero byte");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (size_t i = 0; i < l; i++) {
    if (strchr(".[\\()*+?{|^$", s[i]) != nullptr) luaL_addchar(&b, '\\');
    luaL_addchar(&b, s[i]);
  }
  luaL_pushresult(&b);
  return 1;
}

/* S.compile(pattern [, flags]) -> a pattern object, as tovi.newPOSIX. */
static int str_compile(lua_State *L) {
  const char *source = luaL_checklstring(L, 1, nullptr);
  size_t l;
  const char *flags = luaL_optlstring(L, 2, "", &l);
  int cflags = REG_EXTENDED;
  for (size_t i = 0; i < l; i++) {
    int bit = flags[i] == 'i' ? REG_ICASE : flags[i] == 'n' ? REG_NEWLINE : 0;
    if (bit == 0) {
      unsigned char c = static_cast<unsigned char>(flags[i]);
      const char *msg = c > ' ' && c < 127 ? lua_pushfstring(L, "unknown flag '%c'", c)
                                          : lua_pushfstring(L, "unknown flag byte %d", c);
      return luaL_argerror(L, 2, msg);
    }
    if (cflags & bit) return luaL_argerror(L, 2, lua_pushfstring(L, "flag '%c' repeated", flags[i]));
    cflags |= bit;
  }
  return posix_compile(L, source, cflags, LIVE_META);
}

static const tovi_Reg stringlib[] = {
  {"compile", str_compile},
  {"find", str_find},
  {"match", str_match},
  {"gmatch", str_gmatch},
  {"gsub", str_gsub},
  {"split", str_split},
  {"count", str_count},
  {"escape", str_escape},
  {nullptr, nullptr},
};

/* The metatable tovi registered under name, pushed. */
static void str_meta(lua_State *L, const char *name) {
  luaL_getmetatable(L, name);
  posix_checkmeta(L, name);
}

TOVI_API int luaopen_tovi_string(lua_State *L) {
  posix_pin();
  /* tovi itself, through require, so that both share its metatables. */
  lua_getglobal(L, "require");
  if (!lua_isfunction(L, -1)) return luaL_error(L, "tovi.string needs require to open tovi");
  lua_pushliteral(L, "tovi");
  lua_call(L, 1, 0);
  tovi_createtable(L, 0, 8);
  int lib = lua_gettop(L);
  str_meta(L, TOVI_META);
  str_meta(L, TOVI_RELEASED);
  lua_newtable(L); /* the cache */
  lua_newtable(L);
  lua_pushliteral(L, "__mode");
  lua_pushliteral(L, "v");
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  tovi_setfuncs(L, lib, stringlib, 3);
  return 1;
}
