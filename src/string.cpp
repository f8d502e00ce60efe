/*
** tovi.string: Lua's string-library operations (find, match, gmatch, gsub)
** and split, count, escape and compile with flags, on tovi's pattern
** objects (S.lines and S.at are lines.cpp's). A search from inside the
** subject still sees the bytes before it, and empty matches follow Lua
** 5.4's rule. As in the core, every function is a plain function over the
** Lua stack, scratch memory is the C frame's or Lua's, and the pattern is
** checked before every search.
*/

#include "buffer.h"
#include "ere.h"
#include "libc.h"
#include "locale.h"
#include "search.h"
#include "strlib.h"
#include "tovi.h"

#include <stdlib.h>
#include <string.h>

/*
** An integer argument, or def when it is absent, as luaL_optinteger. Lua
** 5.1 and LuaJIT convert a float outside lua_Integer's range to its
** opposite (math.huge and 2^63 to INT64_MIN), so there a magnitude past
** 2^52, far beyond any subject or count, is clamped to 2^52 first, and
** NaN is refused as 5.3 and later refuse it. 5.3 and later raise for both.
*/
static lua_Integer str_optint(lua_State *L, int arg, lua_Integer def) {
#if !TOVI_HAS_INTEGERS
  if (lua_isnoneornil(L, arg)) return def;
  const lua_Number far = 4503599627370496.0; /* 2^52 */
  lua_Number d = luaL_checknumber(L, arg);
  if (d != d) luaL_argerror(L, arg, "number has no integer representation");
  if (d >= far) return static_cast<lua_Integer>(far);
  if (d <= -far) return -static_cast<lua_Integer>(far);
#endif
  return luaL_optinteger(L, arg, def);
}

/* Lua 5.4's initial position: 1-based, negative from the end, clipped to
** 1 below; may lie past the end. */
size_t str_init(lua_State *L, int arg, size_t len) {
  lua_Integer pos = str_optint(L, arg, 1);
  if (pos > 0) return static_cast<size_t>(pos);
  if (pos == 0 || pos < -static_cast<lua_Integer>(len)) return 1;
  return len - static_cast<size_t>(-pos) + 1;
}

/* The text of a pattern at arg, which must hold no zero byte: the C
** library would end the pattern there. */
static const char *str_source(lua_State *L, int arg) {
  size_t l;
  const char *source = lua_tolstring(L, arg, &l); /* a number becomes its string */
  if (memchr(source, '\0', l) != nullptr) luaL_argerror(L, arg, "pattern contains a zero byte");
  return source;
}

/* Empty the cache, whose patterns were compiled in another locale. */
static void str_clear_cache(lua_State *L) {
  lua_pushnil(L);
  while (lua_next(L, CACHE) != 0) {
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_pushnil(L);
    lua_rawset(L, CACHE);
  }
}

/*
** The pattern at arg, a live pattern object left at arg: an object as
** given, or a string (or number) compiled without flags, once per state
** and locale. The cache holds the object weakly, so the collector may
** empty it; what a call uses stays anchored at arg. Under a thread's own
** locale nothing is cached. Inlined whole into str_args, as when it had
** no other caller: cut in two there, a string's cache lookup became a
** call and S.find with a string pattern cost 1% more.
*/
static inline __attribute__((always_inline)) regex_t *str_fetch_pattern(lua_State *L, int arg) {
  if (pattern_hasmeta(L, arg, LIVE_META)) return pattern_live(L, arg);
  int t = lua_type(L, arg);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) pattern_typeerror(L, arg, "string or regex_t");
  LocaleState locale = locale_check(static_cast<LocaleKey *>(lua_touserdata(L, CACHE_LOCALE)));
  if (locale == LOCALE_CHANGED) str_clear_cache(L);
  if (t == LUA_TNUMBER) lua_tolstring(L, arg, nullptr); /* its string is the key */
  if (locale == LOCALE_PRIVATE) {
    lua_pushnil(L);
  } else {
    lua_pushvalue(L, arg);
    lua_rawget(L, CACHE);
  }
  /* A cached object that a finaliser released (5.1 keeps such values in
  ** weak tables until the next cycle) is compiled anew. It is kept only
  ** when it was compiled in the cache's locale, which a finaliser that an
  ** allocation of the compile ran may have changed. */
  if (!pattern_islive(L, -1, LIVE_META)) {
    lua_pop(L, 1);
    LocaleKey compiled;
    pattern_compile(L, str_source(L, arg), REG_EXTENDED, arg, &compiled);
    const LocaleKey *cached = static_cast<LocaleKey *>(lua_touserdata(L, CACHE_LOCALE));
    if (locale != LOCALE_PRIVATE && locale_equal(&compiled, cached)) {
      lua_pushvalue(L, arg);
      lua_pushvalue(L, -2);
      lua_rawset(L, CACHE);
    }
  }
  lua_replace(L, arg);
  return static_cast<regex_t *>(lua_touserdata(L, arg));
}

regex_t *str_pattern(lua_State *L, int arg) { return str_fetch_pattern(L, arg); }

/* Argument 1, the subject, into w: the part of it the C library searches
** (without REG_STARTEND, up to the first zero byte) and its whole length.
** Lua keeps the subject in place while it is on the stack or an upvalue. */
static inline void str_subject(lua_State *L, Walk *w) {
  w->q.s = luaL_checklstring(L, 1, &w->len);
  w->q.end = LIBC_STARTEND ? w->len : strlen(w->q.s);
  search_check_length(L, 1, w->q.end);
}

/* Arguments 1 and 2, the subject and the pattern, into w; nsub is read
** while the pattern is known to be live. */
void str_args(lua_State *L, Walk *w) {
  str_subject(L, w);
  w->q.re = str_fetch_pattern(L, 2);
  w->q.nsub = w->q.re->re_nsub;
  w->q.sc = nullptr; /* until walk_begin */
}

/* Push entry i of the match: its text, or false for a capture that took
** no part. */
void str_push_capture(lua_State *L, const Walk *w, size_t i) {
  size_t len;
  const char *text = search_capture(L, &w->q, w->m, i, &len);
  if (text != nullptr) lua_pushlstring(L, text, len);
  else lua_pushboolean(L, 0);
}

/* Push the captures, or the whole match when the pattern has none (and
** whole is set), where the room for them is made already; returns how
** many were pushed. */
static int str_push_made(lua_State *L, const Walk *w, bool whole) {
  size_t nsub = w->q.nsub;
  if (nsub == 0) {
    if (!whole) return 0;
    str_push_capture(L, w, 0);
    return 1;
  }
  for (size_t i = 1; i <= nsub; i++) str_push_capture(L, w, i);
  return static_cast<int>(nsub);
}

/* The same, making room for them first, as lstrlib's push_captures does. */
int str_push_captures(lua_State *L, const Walk *w, bool whole) {
  search_stack(L, w->q.nsub);
  return str_push_made(L, w, whole);
}

/* Add entry i of the match to b; nothing for a capture that took no
** part. */
static void str_add_capture(lua_State *L, Buffer *b, const Walk *w, size_t i) {
  size_t len;
  const char *text = search_capture(L, &w->q, w->m, i, &len);
  if (text != nullptr) buffer_add(b, text, len);
}

/* Where a walk (gmatch, count) from init starts: past the end of the
** searched part when init is past #s + 1, so that it finds nothing. */
static void str_walk_from(Walk *w, size_t init) {
  w->pos = init > w->len + 1 ? w->q.end + 1 : init - 1;
}

/* find and match: one search from init, as a walk of one step; top is
** the count of arguments. */
static inline __attribute__((always_inline)) int str_find_aux(lua_State *L, bool find, int top) {
  regmatch_t local[SEARCH_LOCAL];
  Walk w;
  str_args(L, &w);
  size_t init = top >= 3 ? str_init(L, 3, w.len) : 1; /* most calls give no init */
  if (init > w.len + 1 || init - 1 > w.q.end) {
    lua_pushnil(L);
    return 1;
  }
  /* Captures are asked for only when the pattern has some. */
  walk_begin(L, &w, 2, w.q.nsub + 1, local);
  walk_now(&w);
  w.pos = init - 1;
  if (!walk_next(L, &w, WALK_CONTEXT)) {
    lua_pushnil(L);
    return 1;
  }
  /* pushed since the call began: the shortcuts' value and the offsets'
  ** block, then the two offsets and the captures; a call begins with
  ** LUA_MINSTACK free slots, so most patterns need no check */
  search_room(L, w.q.nsub + 4);
  if (!find) return str_push_made(L, &w, true);
  tovi_pushint(L, w.m[0].rm_so + 1);
  tovi_pushint(L, w.m[0].rm_eo);
  return 2 + str_push_made(L, &w, false);
}

/* S.find with plain set: the text at 2 found as bytes, as string.find
** finds it, in the whole subject on every C library, with no captures. */
static int str_find_plain(lua_State *L) {
  size_t len, plen;
  const char *s = luaL_checklstring(L, 1, &len);
  int t = lua_type(L, 2);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return tovi_typeerror(L, 2, "string");
  const char *text = lua_tolstring(L, 2, &plen);
  size_t init = str_init(L, 3, len);
  const char *at = init > len + 1 ? nullptr : literal_plain(s + init - 1, s + len, text, plen);
  if (at == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  tovi_pushint(L, at - s + 1);
  tovi_pushint(L, static_cast<size_t>(at - s) + plen);
  return 2;
}

/* S.find(s, pattern [, init [, plain]]) -> start, end, captures...; or
** nil. */
static int str_find(lua_State *L) {
  /* the count first: a call without plain pays one cheap look */
  int top = lua_gettop(L);
  if (top >= 4 && lua_toboolean(L, 4)) return str_find_plain(L);
  return str_find_aux(L, true, top);
}

/* S.match(s, pattern [, init]) -> captures, or the whole match; or nil. */
static int str_match(lua_State *L) { return str_find_aux(L, false, lua_gettop(L)); }

/*
** An iterator step, of the walk at idx. The walk is a userdata kept
** beside the subject and the pattern object, which it anchors, and the
** pattern's literal shortcuts, as the iterator's upvalues; what only the
** debug library can change there is trusted. A finaliser may run the same
** iterator while this step pushes its captures, so the step searches into
** offsets of its own, made before the search, and the walk moves on before
** anything is pushed: each step returns the captures of one match, and the
** steps return each match once.
*/
static inline __attribute__((always_inline)) int str_gmatch_on(lua_State *L, int idx) {
  regmatch_t local[SEARCH_LOCAL];
  Walk *w = static_cast<Walk *>(lua_touserdata(L, idx));
  w->m = search_offsets(L, w->nmatch, local);
  /* No script runs during the search; what the captures are read from is
  ** copied first. */
  bool found = walk_next(L, w, WALK_CONTEXT);
  if (!found) return 0;
  /* only the search and its offsets are read by the push: the walk, with
  ** its literal search's state, is some 750 bytes */
  Walk step;
  step.q = w->q;
  step.m = w->m;
  return str_push_captures(L, &step, true);
}

/* The step as a C closure over the walk's anchors. */
static int str_gmatch_step(lua_State *L) { return str_gmatch_on(L, lua_upvalueindex(3)); }

/* The step that GMATCH_MAKER's iterator calls with the anchors, the walk
** third: one function for every walk. The walk is checked as far as its
** size, since any script can reach this function through the debug
** library. */
static int str_gmatch_shared(lua_State *L) {
  if (lua_type(L, 3) != LUA_TUSERDATA || tovi_rawlen(L, 3) != sizeof(Walk))
    return tovi_typeerror(L, 3, "gmatch walk");
  return str_gmatch_on(L, 3);
}

/* GMATCH_MAKER's value, pushed: a function of the anchors that returns the
** iterator. Only where LuaJIT's compiler runs (the 5.1 interface, with a
** jit library loaded); elsewhere nil, and the iterator is str_gmatch_step. */
static void str_gmatch_maker(lua_State *L) {
  static const char chunk[] = "local step = ...\n"
                              "return function(s, p, w, k) return function() return step(s, p, w, k) end end";
#if LUA_VERSION_NUM == 501
  /* LuaJIT's jit library, as it registers it, read raw: a script's
  ** guard on the globals sees no read */
  lua_pushliteral(L, "_LOADED");
  lua_rawget(L, LUA_REGISTRYINDEX);
  bool jit = false;
  if (lua_istable(L, -1)) {
    lua_pushliteral(L, "jit");
    lua_rawget(L, -2);
    jit = lua_istable(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  if (jit && luaL_loadbuffer(L, chunk, sizeof chunk - 1, "=tovi.string") == 0) {
    lua_pushcfunction(L, str_gmatch_shared);
    lua_call(L, 1, 1);
    return;
  }
#else
  (void)chunk, (void)str_gmatch_shared;
#endif
  lua_pushnil(L);
}

/* S.gmatch(s, pattern [, init]) -> an iterator over what S.match gives.
** LuaJIT's compiled loops check that the function they call is the one
** they were compiled for: a C closure made anew for each walk fails that
** check in each, and a loop that starts one walk a line spends its time
** compiling side traces, then in the interpreter (some 650 ns a line where
** the work is 260). Closures of one Lua function pass it, so there the
** iterator is one, and it calls one C function for every walk. */
static int str_gmatch(lua_State *L) {
  Walk first;
  str_args(L, &first); /* the pattern stays at 2, for the iterator */
  size_t init = str_init(L, 3, first.len);
  lua_settop(L, 2);
  Walk *w = static_cast<Walk *>(tovi_newuserdata(L, sizeof(Walk)));
  /* what str_args read; walk_begin sets the rest */
  w->q = first.q;
  w->len = first.len;
  /* no offsets yet (each step makes its own), and a failure names no
  ** argument */
  walk_begin(L, w, 2, 0, nullptr);
  w->nmatch = w->q.nsub + 1;
  w->arg = 0;
  str_walk_from(w, init);
  if (lua_isnil(L, GMATCH_MAKER)) {
    lua_pushcclosure(L, str_gmatch_step, 4);
    return 1;
  }
  lua_pushvalue(L, GMATCH_MAKER);
  lua_insert(L, 1);
  lua_call(L, 4, 1);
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

/* Add the replacement string at 3 for the match, as string.gsub; nsub is
** the captures it may name. */
static void str_add_s(lua_State *L, Buffer *b, const Walk *w, size_t nsub) {
  size_t l;
  const char *p = lua_tolstring(L, 3, &l);
  const char *end = p + l;
  const char *at;
  while ((at = static_cast<const char *>(memchr(p, '%', static_cast<size_t>(end - p)))) != nullptr) {
    buffer_add(b, p, static_cast<size_t>(at - p));
    p = at + 1;
    if (p < end && *p == '%') {
      buffer_addchar(b, '%');
    } else if (p < end && *p >= '0' && *p <= '9') {
      size_t i = static_cast<size_t>(*p - '0');
      if (i == 1 && nsub == 0) i = 0; /* %1 is the whole match without groups */
      if (i > nsub)
        luaL_error(L, "invalid capture index %%%d in replacement string", static_cast<int>(i));
      str_add_capture(L, b, w, i);
    } else {
      luaL_error(L, "invalid use of '%c' in replacement string", '%');
    }
    p++;
  }
  buffer_add(b, p, static_cast<size_t>(end - p));
}

/* The value of a table or function repl at 3 for the match, moved to the
** slot held: true when it replaces the match; false, leaving nothing, when
** it is false or nil, which keeps the match as it is. Kept out of line: a
** Lua call dwarfs a call, and inlined it costs the string repl's loop its
** registers. */
__attribute__((noinline)) static bool str_value(lua_State *L, const Walk *w, bool call, int held) {
  if (call) {
    lua_pushvalue(L, 3);
    int n = str_push_captures(L, w, true);
    lua_call(L, n, 1);
  } else {
    str_push_capture(L, w, w->q.nsub == 0 ? 0 : 1);
    lua_gettable(L, 3);
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  lua_replace(L, held);
  return true;
}

/* How a gsub replacement is used. */
enum Repl { REPL_STRING, REPL_TABLE, REPL_FUNCTION };

/* How repl at 3 is used, checked: and whether it needs the captures (a
** string that names one, or a table or function on a pattern with
** groups). */
static Repl str_repl(lua_State *L, size_t nsub, bool *caps) {
  int tr = lua_type(L, 3);
  Repl repl = tr == LUA_TFUNCTION ? REPL_FUNCTION : tr == LUA_TTABLE ? REPL_TABLE : REPL_STRING;
  if (repl == REPL_STRING && tr != LUA_TNUMBER && tr != LUA_TSTRING)
    tovi_typeerror(L, 3, "string/function/table");
  *caps = nsub > 0;
  if (repl == REPL_STRING) {
    size_t l;
    const char *r = lua_tolstring(L, 3, &l);
    *caps = *caps && str_names_capture(r, l);
  }
  return repl;
}

/* A gsub whose repl is its own bytes at every match: the replacements
** so far, the most it makes, and how much of the subject is in the
** result. */
struct Verbatim {
  lua_Integer n, max_n;
  size_t copied;
  const char *r;
  size_t rlen;
};

/* The replacements of the matches the matcher finds alone, a batch at a
** time: the bytes of a batch are counted, made room for at once and
** copied. Where it stops, walk_next goes on. */
static void str_gsub_spans(Walk *w, Buffer *b, Verbatim *v) {
  MatcherSpans sp;
  if (v->rlen > (static_cast<size_t>(-1) / 2) / MATCHER_SPANS) return; /* the sums below stay in range */
  for (;;) {
    lua_Integer left = v->max_n - v->n;
    sp.room = left < MATCHER_SPANS ? static_cast<size_t>(left) : MATCHER_SPANS;
    if (left <= 0 || walk_spans(w, &sp) == 0) return;
    size_t total = 0, from = v->copied;
    for (size_t i = 0; i < sp.n; i++) {
      total += sp.so[i] - from + v->rlen;
      from = sp.eo[i];
    }
    /* the offsets are the subject's, at 1, which no script can change;
    ** sixteen bytes more give a short copy room to be one move */
    char *out = buffer_reserve(b, total + 16);
    for (size_t i = 0; i < sp.n; i++) {
      size_t k = sp.so[i] - v->copied;
      const char *src = w->q.s + v->copied;
      if (k <= 16 && w->len - v->copied >= 16) memcpy(out, src, 16);
      else memcpy(out, src, k);
      if (v->rlen == 1) out[k] = v->r[0];
      else memcpy(out + k, v->r, v->rlen);
      out += k + v->rlen;
      v->copied = sp.eo[i];
    }
    buffer_commit(b, total);
    v->n += static_cast<lua_Integer>(sp.n);
  }
}

/* S.gsub(s, pattern, repl [, n]) -> string, number of replacements. */
static int str_gsub(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  Walk w;
  str_args(L, &w);
  lua_Integer max_n = str_optint(L, 4, static_cast<lua_Integer>(w.len) + 1);
  bool caps;
  Repl repl = str_repl(L, w.q.nsub, &caps);
  /* Room for what walk_begin pushes (the offsets block and the shortcuts'
  ** anchor), the slot that holds a value of repl, what the buffer keeps on
  ** the stack (never more than LUA_MINSTACK), and repl with the captures
  ** or its key, and its result. */
  int held = 0;
  if (repl != REPL_STRING) {
    search_room(L, 3 + LUA_MINSTACK + w.q.nsub + 2);
    lua_pushnil(L);
    held = lua_gettop(L);
  }
  walk_begin(L, &w, 2, caps ? w.q.nsub + 1 : 1, local);
  /* Only a replacement is copied, with the text before it: a gsub that
  ** changes nothing returns its subject, as Lua 5.4's does. */
  Buffer b;
  buffer_init(L, &b, w.len);
  /* A string repl without "%" is its own bytes at every match; the string
  ** stays at 3, where Lua keeps it in place. */
  size_t rlen = 0;
  const char *rtext = repl == REPL_STRING ? lua_tolstring(L, 3, &rlen) : nullptr;
  bool verbatim = rtext != nullptr && memchr(rtext, '%', rlen) == nullptr;
  Verbatim v = {0, max_n, 0, rtext, rlen};
  if (verbatim) str_gsub_spans(&w, &b, &v);
  size_t copied = v.copied;
  bool changed = v.n > 0;
  lua_Integer n = v.n;
  for (; n < max_n && walk_next(L, &w, WALK_CONTEXT); n++) {
    size_t so = static_cast<size_t>(w.m[0].rm_so);
    /* Without the captures, m has the whole match only: a string repl
    ** then names none, a table or function sees a pattern with none. */
    if (verbatim) {
      buffer_add(&b, w.q.s + copied, so - copied);
      buffer_add(&b, rtext, rlen);
    } else if (repl == REPL_STRING) {
      buffer_add(&b, w.q.s + copied, so - copied);
      str_add_s(L, &b, &w, caps ? w.q.nsub : 0);
    } else if (str_value(L, &w, repl == REPL_FUNCTION, held)) {
      buffer_add(&b, w.q.s + copied, so - copied);
      buffer_addvalue(&b, held);
    } else {
      continue; /* the match stays in what is still to copy */
    }
    copied = w.lastend;
    changed = true;
  }
  if (changed) {
    buffer_add(&b, w.q.s + copied, w.len - copied);
    buffer_push(&b);
  } else {
    lua_pushvalue(L, 1); /* a number subject is its string by now */
  }
  tovi_pushint(L, n);
  return 2;
}

/* S.split(s, pattern [, max]) -> the pieces between successive matches,
** at most max splits. */
static int str_split(lua_State *L) {
  regmatch_t m[1];
  Walk w;
  str_args(L, &w);
  bool limited = !lua_isnoneornil(L, 3);
  lua_Integer max_n = str_optint(L, 3, 0);
  walk_begin(L, &w, 2, 1, m);
  lua_newtable(L);
  int t = lua_gettop(L);
  size_t copied = 0;
  lua_Integer n = 0;
  while ((!limited || n < max_n) && walk_next(L, &w, WALK_CONTEXT)) {
    size_t so = static_cast<size_t>(m[0].rm_so);
    lua_pushlstring(L, w.q.s + copied, so - copied);
    lua_rawseti(L, t, static_cast<int>(++n));
    copied = w.lastend;
  }
  lua_pushlstring(L, w.q.s + copied, w.len - copied);
  lua_rawseti(L, t, static_cast<int>(n + 1));
  return 1;
}

/* S.count(s, pattern [, init]) -> the number of matches S.gmatch gives. */
static int str_count(lua_State *L) {
  regmatch_t m[1];
  Walk w;
  /* "\n" as a string, the count of lines: each newline is a match of its
  ** own in every locale (no character of a multibyte encoding holds its
  ** byte), so they are counted in one pass; not where the C library finds
  ** no match at all in a text with a byte that does not decode (musl).
  ** Nothing is compiled: in a loop that allocates, the collector empties
  ** the cache often, and compiling "\n" again cost more than the count */
  size_t plen;
  const char *text = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &plen) : nullptr;
  if (text != nullptr && plen == 1 && text[0] == '\n' && (LIBC_UNDECODABLE_BYTES || MB_CUR_MAX == 1)) {
    str_subject(L, &w);
    size_t init = str_init(L, 3, w.len);
    tovi_pushint(L, init - 1 >= w.q.end ? 0 : str_newlines(w.q.s + init - 1, w.q.end - (init - 1)));
    return 1;
  }
  str_args(L, &w);
  size_t init = str_init(L, 3, w.len);
  walk_begin(L, &w, 2, 1, m);
  str_walk_from(&w, init);
  lua_Integer n = static_cast<lua_Integer>(walk_count(&w));
  while (walk_next(L, &w, WALK_CONTEXT)) n++;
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
    if (strchr(ERE_SPECIAL, s[i]) != nullptr) luaL_addchar(&b, '\\');
    luaL_addchar(&b, s[i]);
  }
  luaL_pushresult(&b);
  return 1;
}

/* The flags S.compile takes, each a letter for a cflags bit. */
static const struct {
  char letter;
  int bit;
} str_flags[] = {
  {'i', REG_ICASE},
  {'n', REG_NEWLINE},
};

/* S.compile(pattern [, flags]) -> a pattern object, as tovi.newPOSIX. */
static int str_compile(lua_State *L) {
  luaL_checkstring(L, 1);
  const char *source = str_source(L, 1);
  size_t l;
  const char *flags = luaL_optlstring(L, 2, "", &l);
  int cflags = REG_EXTENDED;
  for (size_t i = 0; i < l; i++) {
    int bit = 0;
    for (const auto &f : str_flags)
      if (flags[i] == f.letter) bit = f.bit;
    if (bit == 0) {
      unsigned char c = static_cast<unsigned char>(flags[i]);
      const char *msg = c > ' ' && c < 127 ? lua_pushfstring(L, "unknown flag '%c'", c)
                                          : lua_pushfstring(L, "unknown flag byte %d", c);
      return luaL_argerror(L, 2, msg);
    }
    if (cflags & bit) return luaL_argerror(L, 2, lua_pushfstring(L, "flag '%c' repeated", flags[i]));
    cflags |= bit;
  }
  LocaleKey in;
  pattern_compile(L, source, cflags, 1, &in);
  lua_pushvalue(L, -1);
  tovi_createtable(L, 3, 0);
  lua_pushvalue(L, 1);
  lua_rawseti(L, -2, 1);
  tovi_pushint(L, cflags);
  lua_rawseti(L, -2, 2);
  *static_cast<LocaleKey *>(tovi_newuserdata(L, sizeof(LocaleKey))) = in;
  lua_rawseti(L, -2, 3);
  lua_rawset(L, SOURCES);
  return 1;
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
  {"lines", str_lines},
  {"linefinds", str_linefinds},
  {"at", str_at},
  {nullptr, nullptr},
};

TOVI_API int luaopen_tovi_string(lua_State *L) {
  pattern_pin();
  /* tovi itself, through require, so that both share its metatables. */
  lua_getglobal(L, "require");
  if (!lua_isfunction(L, -1)) return luaL_error(L, "tovi.string needs require to open tovi");
  lua_pushliteral(L, "tovi");
  lua_call(L, 1, 0);
  tovi_createtable(L, 0, static_cast<int>(sizeof stringlib / sizeof stringlib[0])); /* and _VERSION */
  int lib = lua_gettop(L);
  pattern_getmeta(L, TOVI_META);
  lua_newtable(L); /* the cache */
  lua_newtable(L);
  lua_pushliteral(L, "__mode");
  lua_pushliteral(L, "v");
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  LocaleKey *k = static_cast<LocaleKey *>(tovi_newuserdata(L, sizeof(LocaleKey)));
  memset(k, 0, sizeof *k); /* no locale yet */
  lua_newtable(L); /* the sources */
  lua_newtable(L);
  lua_pushliteral(L, "__mode");
  lua_pushliteral(L, "k");
  lua_rawset(L, -3);
  lua_setmetatable(L, -2);
  str_gmatch_maker(L);
  tovi_setfuncs(L, lib, stringlib, STR_UPVALUES);
  lua_pushliteral(L, "tovi " TOVI_VERSION);
  tovi_setfield(L, lib, "_VERSION");
  return 1;
}
