/*
** tovi.string: Lua's string-library operations (find, match, gmatch, gsub)
** and split, count, escape and compile with flags, on tovi's pattern
** objects. A search from inside the subject still sees the bytes before
** it, and empty matches follow Lua 5.4's rule. As in the core, every
** function is a plain function over the Lua stack, scratch memory is the C
** frame's or Lua's, and the pattern is checked before every search.
*/

#include "buffer.h"
#include "ere.h"
#include "locale.h"
#include "search.h"
#include "tovi.h"

#include <langinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__) && !defined(TOVI_NO_SIMD)
#include <emmintrin.h>
#endif

/* Upvalues of every function of the library: the pattern metatable, the
** cache of patterns given as strings (a table with weak values), and the
** locale the cache was filled in (a LocaleKey). */
#define LIVE_META lua_upvalueindex(1)
#define CACHE lua_upvalueindex(2)
#define CACHE_LOCALE lua_upvalueindex(3)
/* The text and flags of each pattern S.compile made ({source, cflags},
** and the anchored pattern S.at runs, once made), a table with weak keys:
** what S.lines and S.at read of a pattern's text, which its object does
** not keep. */
#define SOURCES lua_upvalueindex(4)
#define STR_UPVALUES 4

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
static size_t str_init(lua_State *L, int arg, size_t len) {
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
** locale nothing is cached.
*/
static regex_t *str_pattern(lua_State *L, int arg) {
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

/* Arguments 1 and 2, the subject and the pattern, into w: the part of the
** subject the C library searches (without REG_STARTEND, up to the first
** zero byte) and the whole subject's length; nsub is read while the
** pattern is known to be live. Lua keeps the subject in place while it is
** on the stack or an upvalue. */
static inline void str_args(lua_State *L, Walk *w) {
  w->q.s = luaL_checklstring(L, 1, &w->len);
  w->q.end = LIBC_STARTEND ? w->len : strlen(w->q.s);
  search_check_length(L, 1, w->q.end);
  w->q.re = str_pattern(L, 2);
  w->q.nsub = w->q.re->re_nsub;
  w->q.sc = nullptr; /* until walk_begin */
}

/* Push entry i of the match: its text, or false for a capture that took
** no part. */
static void str_push_capture(lua_State *L, const Walk *w, size_t i) {
  size_t len;
  const char *text = search_capture(L, &w->q, w->m, i, &len);
  if (text != nullptr) lua_pushlstring(L, text, len);
  else lua_pushboolean(L, 0);
}

/* Push the captures, or the whole match when the pattern has none (and
** whole is set), making room for them first, as lstrlib's push_captures
** does; returns how many were pushed. */
static int str_push_captures(lua_State *L, const Walk *w, bool whole) {
  size_t nsub = w->q.nsub;
  if (nsub == 0) {
    if (!whole) return 0;
    str_push_capture(L, w, 0);
    return 1;
  }
  search_stack(L, nsub);
  for (size_t i = 1; i <= nsub; i++) str_push_capture(L, w, i);
  return static_cast<int>(nsub);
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
  w.pos = init - 1;
  if (!walk_next(L, &w, WALK_CONTEXT)) {
    lua_pushnil(L);
    return 1;
  }
  if (!find) return str_push_captures(L, &w, true);
  tovi_pushint(L, w.m[0].rm_so + 1);
  tovi_pushint(L, w.m[0].rm_eo);
  return 2 + str_push_captures(L, &w, false);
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
** An iterator step. The walk is a userdata kept as the iterator's upvalue
** beside the subject and the pattern object, which it anchors, and the
** pattern's literal shortcuts; what only the debug library can change
** there is trusted. A finaliser may run the same iterator while this step
** pushes its captures, so the step searches into offsets of its own, made
** before the search, and the walk moves on before anything is pushed:
** each step returns the captures of one match, and the steps return each
** match once.
*/
static int str_gmatch_step(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  Walk *w = static_cast<Walk *>(lua_touserdata(L, lua_upvalueindex(3)));
  w->m = search_offsets(L, w->nmatch, local);
  /* No script runs during the search; what the captures are read from is
  ** copied first. */
  bool found = walk_next(L, w, WALK_CONTEXT);
  Walk step = *w;
  if (!found) return 0;
  return str_push_captures(L, &step, true);
}

/* S.gmatch(s, pattern [, init]) -> an iterator over what S.match gives. */
static int str_gmatch(lua_State *L) {
  Walk first;
  str_args(L, &first); /* the pattern stays at 2, for the iterator */
  size_t init = str_init(L, 3, first.len);
  lua_settop(L, 2);
  Walk *w = static_cast<Walk *>(tovi_newuserdata(L, sizeof(Walk)));
  *w = first;
  /* no offsets yet (each step makes its own), and a failure names no
  ** argument */
  walk_begin(L, w, 2, 0, nullptr);
  w->nmatch = w->q.nsub + 1;
  w->arg = 0;
  str_walk_from(w, init);
  lua_pushcclosure(L, str_gmatch_step, 4);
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

static size_t str_newlines(const char *p, size_t n);

/* S.count(s, pattern [, init]) -> the number of matches S.gmatch gives. */
static int str_count(lua_State *L) {
  regmatch_t m[1];
  Walk w;
  /* "\n" as a string, the count of lines: each newline is a match of its
  ** own in every locale (no character of a multibyte encoding holds its
  ** byte), so they are counted in one pass */
  size_t plen;
  const char *text = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &plen) : nullptr;
  bool newlines = text != nullptr && plen == 1 && text[0] == '\n';
  str_args(L, &w);
  size_t init = str_init(L, 3, w.len);
  if (newlines) {
    tovi_pushint(L, init - 1 >= w.q.end ? 0 : str_newlines(w.q.s + init - 1, w.q.end - (init - 1)));
    return 1;
  }
  walk_begin(L, &w, 2, 1, m);
  str_walk_from(&w, init);
  lua_Integer n = static_cast<lua_Integer>(walk_count(&w));
  while (walk_next(L, &w, WALK_CONTEXT)) n++;
  tovi_pushint(L, n);
  return 1;
}

/*
** Whether a pattern's text, read as regcomp reads an extended one, holds
** nothing whose answer depends on what lies outside the part searched:
** "^" and "$" outside brackets (at a newline they hold only under
** REG_NEWLINE), "\`" and "\'". With strict, for S.at's run of the rest as
** a text of its own: "^" under every flag, the word assertions, which
** read the byte before, and back-references, which a group around the
** whole renumbers. Where the reading is unsure it says no.
*/
static bool str_free_text(const char *p, int cflags, bool strict) {
  for (; *p != '\0'; p++) {
    if (*p == '\\') {
      char c = *++p;
      if (c == '\0' || c == '`' || c == '\'') return false;
      if (strict && (strchr("<>bB", c) != nullptr || (c >= '0' && c <= '9'))) return false;
    } else if (*p == '^') {
      if (strict || !(cflags & REG_NEWLINE)) return false;
    } else if (*p == '$') {
      if (!strict && !(cflags & REG_NEWLINE)) return false;
    } else if (*p == '[') {
      p++;
      if (*p == '^') p++;
      if (*p == ']') p++;
      for (; *p != ']'; p++) {
        if (*p == '\0') return false;
        if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
          char d = p[1];
          for (p += 2; *p != '\0' && !(*p == d && p[1] == ']'); p++) {
          }
          if (*p == '\0') return false;
          p++;
        }
      }
    }
  }
  return true;
}

/* The entry SOURCES keeps for the pattern object at idx (an absolute
** index), pushed when there is one: true; else nothing. */
static bool str_source_entry(lua_State *L, int idx) {
  lua_pushvalue(L, idx);
  lua_rawget(L, SOURCES);
  if (lua_istable(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

/* Whether the object at idx was made by S.compile from a text that
** str_free_text passes. */
static bool str_object_free(lua_State *L, int idx, bool strict) {
  if (!str_source_entry(L, idx)) return false;
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  bool free = lua_isstring(L, -2) && str_free_text(lua_tostring(L, -2), static_cast<int>(lua_tonumber(L, -1)), strict);
  lua_pop(L, 3);
  return free;
}

/* The newlines among the n bytes at p: sixteen a turn where the
** processor has SSE2 (each turn's hits summed in bytes, 255 turns at
** most), then eight a turn, each byte equal to '\n' made its top bit
** alone (no carry crosses a byte) and summed by one multiplication. */
static size_t str_newlines(const char *p, size_t n) {
  size_t count = 0, i = 0;
#if defined(__SSE2__) && !defined(TOVI_NO_SIMD)
  const __m128i nl = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    size_t turns = (n - i) / 16;
    if (turns > 255) turns = 255;
    __m128i acc = _mm_setzero_si128();
    for (size_t k = 0; k < turns; k++, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
    }
    __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  const uint64_t low = 0x7f7f7f7f7f7f7f7fULL, ones = 0x0101010101010101ULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    memcpy(&x, p + i, 8);
    x ^= ones * '\n';
    uint64_t hit = ~(((x & low) + low) | x | low);
    count += static_cast<size_t>(((hit >> 7) * ones) >> 56);
  }
  for (; i < n; i++) count += p[i] == '\n';
  return count;
}

/* Where the line that holds byte at ends: its newline, or len. */
static size_t str_line_end(const char *s, size_t at, size_t len) {
  const char *nl = static_cast<const char *>(memchr(s + at, '\n', len - at));
  return nl != nullptr ? static_cast<size_t>(nl - s) : len;
}

/*
** S.lines' state. Where the pattern's text is known (a string's, or an
** object's that S.compile made in the locale in force) and holds no "\`"
** or "\'", the whole text is searched at once, by that text compiled
** under REG_NEWLINE too: inside a line its matches are the line's own,
** "^" and "$" holding at the line's ends, no atom matching a newline the
** line does not hold, and the bytes beside the line a newline or none,
** which the word assertions read alike. So its leftmost match begins no
** later than the first match of each line alone, and when it ends inside
** its line it is that line's leftmost-longest one; an atom that takes a
** newline ("\n", [[:space:]]) can carry a match past the line's end,
** and that line is then searched alone. REG_STARTEND lets the search see
** past a zero byte as a line's does. Otherwise each line is searched
** alone, with the pattern's shortcuts made afresh for it. re and nsub are
** the pattern itself, checked at every step.
*/
struct Lines {
  Walk w;
  const regex_t *re;
  size_t nsub;
  size_t pos, lineno;
  bool whole;
};

/* The offsets in m, of the text, made the line's that begins at by. */
static void str_shift(regmatch_t *m, size_t nmatch, size_t by) {
  for (size_t i = 0; i < nmatch; i++) {
    if (m[i].rm_so == -1) continue;
    m[i].rm_so -= static_cast<regoff_t>(by);
    m[i].rm_eo -= static_cast<regoff_t>(by);
  }
}

/* With the pattern's literal shortcuts, the start of the next line from
** *ls that holds the text every match holds (a pure literal, or the
** longer of a required prefix and a required piece), and *lineno moved
** on with it: a line without it has no match of its own, so the search
** starts no later than it would. False when no line holds it. The
** shortcuts' own search may have left the literal behind, in a walk
** where it leads to a match every time; this skip of whole lines still
** saves the search between them. */
static bool str_next_holder(const Shortcut *sc, const char *s, size_t len, size_t *ls, size_t *lineno) {
  if (sc == nullptr) return true;
  const Literal *lit = &sc->kept->lit;
  if (lit->until_high || (lit->kind != LIT_PURE && lit->kind != LIT_REQUIRED)) return true;
  unsigned k = lit->kind == LIT_REQUIRED && lit->len[1] > lit->len[0] ? 1 : 0;
  if (lit->len[k] == 0 || !locale_still(&sc->kept->key)) return true;
  PairNeedle nd;
  literal_needle(lit, k, &nd);
  const char *h = pairscan_find(s + *ls, s + len, &nd);
  if (h == nullptr) return false;
  size_t at = static_cast<size_t>(h - s);
  size_t passed = str_newlines(s + *ls, at - *ls);
  if (passed > 0) {
    *lineno += passed;
    for (*ls = at; s[*ls - 1] != '\n'; --*ls) {
    }
  }
  return true;
}

/* An iterator step: the next line with a match. As in gmatch's step, the
** offsets are the step's own and the state moves on before anything is
** pushed, so a finaliser that runs the iterator meanwhile sees the next
** line. */
static int str_lines_step(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  Lines *it = static_cast<Lines *>(lua_touserdata(L, lua_upvalueindex(3)));
  Walk *w = &it->w;
  regmatch_t *m = search_offsets(L, w->nmatch, local);
  int top = lua_gettop(L);
  const char *s = w->q.s;
  size_t len = w->len;
  Search line = {it->re, it->nsub, s, 0, nullptr};
  Shortcut sc;
  while (it->pos < len) {
    size_t ls = it->pos, lineno = it->lineno, le;
    int rc;
    if (it->re->re_nsub != it->nsub) walk_fail(L, w, SEARCH_RELEASED);
    if (it->whole) {
      if (!str_next_holder(w->q.sc, s, len, &ls, &lineno)) break;
      rc = search_exec(&w->q, ls, w->nmatch, m);
      if (rc == REG_NOMATCH) break;
      if (rc != 0) walk_fail(L, w, rc);
      size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
      size_t passed = str_newlines(s + ls, so - ls);
      if (passed > 0) {
        lineno += passed;
        for (ls = so; s[ls - 1] != '\n'; ls--) {
        }
      }
      if (ls == len) break; /* after the last newline: no line */
      le = str_line_end(s, so, len);
      line.s = s + ls;
      line.end = le - ls;
      line.sc = nullptr;
      if (eo <= le) {
        str_shift(m, w->nmatch, ls);
        rc = 0;
      } else {
        rc = search_exec(&line, 0, w->nmatch, m);
      }
    } else {
      le = str_line_end(s, ls, len);
      line.s = s + ls;
      line.end = le - ls;
      if (!LIBC_STARTEND) {
        /* regexec reads to a zero byte: the line as a string of its own,
        ** kept on the stack while it is searched and pushed */
        lua_settop(L, top);
        lua_pushlstring(L, s + ls, le - ls);
        line.s = lua_tostring(L, -1);
        line.end = strlen(line.s);
      }
      line.sc = nullptr;
      if (w->q.sc != nullptr) {
        sc = w->sc; /* as walk_begin made them */
        line.sc = &sc;
      }
      rc = search_exec(&line, 0, w->nmatch, m);
    }
    it->pos = le + 1;
    it->lineno = lineno + 1;
    if (rc == REG_NOMATCH) continue;
    if (rc != 0) walk_fail(L, w, rc);
    w->found++;
    Walk step;
    step.q = line;
    step.m = m;
    tovi_pushint(L, lineno);
    lua_pushlstring(L, line.s, le - ls);
    tovi_pushint(L, m[0].rm_so + 1);
    tovi_pushint(L, m[0].rm_eo);
    return 4 + str_push_captures(L, &step, false);
  }
  it->pos = len;
  return 0;
}

/* The pattern's text at src under cflags, compiled under REG_NEWLINE too,
** pushed: kept in the cache under a key no pattern can be (a string's,
** whose cache is in the locale in force), or in the object's entry at
** entry (made in that locale). */
static void str_newline_pattern(lua_State *L, int src, int cflags, int entry) {
  if (entry != 0) {
    lua_rawgeti(L, entry, 5);
    if (pattern_islive(L, -1, LIVE_META)) return;
    lua_pop(L, 1);
    pattern_compile(L, lua_tostring(L, src), cflags | REG_NEWLINE, 0, nullptr);
    lua_pushvalue(L, -1);
    lua_rawseti(L, entry, 5);
    return;
  }
  lua_pushlstring(L, "\0n", 2);
  lua_pushvalue(L, src);
  lua_concat(L, 2);
  int key = lua_gettop(L);
  lua_pushvalue(L, key);
  lua_rawget(L, CACHE);
  if (!pattern_islive(L, -1, LIVE_META)) {
    lua_pop(L, 1);
    LocaleKey compiled;
    pattern_compile(L, lua_tostring(L, src), cflags | REG_NEWLINE, 0, &compiled);
    if (locale_equal(&compiled, static_cast<LocaleKey *>(lua_touserdata(L, CACHE_LOCALE)))) {
      lua_pushvalue(L, key);
      lua_pushvalue(L, -2);
      lua_rawset(L, CACHE);
    }
  }
  lua_replace(L, key);
}

/* S.lines(s, pattern [, init]) -> an iterator over the lines of s that
** hold a match, from the line that holds byte init: each line's number in
** s, its text (without its newline) and what S.find gives on it alone. */
static int str_lines(lua_State *L) {
  lua_settop(L, 3);
  int t = lua_type(L, 2);
  if (t == LUA_TSTRING || t == LUA_TNUMBER) {
    lua_tolstring(L, 2, nullptr); /* a number's text is its string */
    lua_pushvalue(L, 2);
  } else {
    lua_pushnil(L);
  }
  Lines first;
  str_args(L, &first.w);
  size_t len = first.w.len;
  size_t init = str_init(L, 3, len);
  /* at 4 the pattern's text, at 5 the object's entry */
  int cflags = REG_EXTENDED, entry = 0;
  if (t == LUA_TUSERDATA && str_source_entry(L, 2)) {
    entry = 5;
    lua_rawgeti(L, 5, 1);
    lua_replace(L, 4);
    lua_rawgeti(L, 5, 2);
    cflags = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    lua_rawgeti(L, 5, 3);
    if (!locale_same(static_cast<LocaleKey *>(lua_touserdata(L, -1)))) {
      lua_pushnil(L);
      lua_replace(L, 4); /* made in another locale: no text */
    }
    lua_pop(L, 1);
  }
  bool whole = LIBC_STARTEND && lua_isstring(L, 4) && str_free_text(lua_tostring(L, 4), REG_NEWLINE, false);
  if (whole) {
    if (cflags & REG_NEWLINE) lua_pushvalue(L, 2);
    else str_newline_pattern(L, 4, cflags, entry);
  } else {
    lua_pushnil(L);
  }
  lua_replace(L, 4);
  lua_settop(L, 4);
  Lines *it = static_cast<Lines *>(tovi_newuserdata(L, sizeof(Lines)));
  lua_replace(L, 3);
  *it = first;
  it->re = first.w.q.re;
  it->nsub = first.w.q.nsub;
  it->whole = false;
  if (whole) {
    const regex_t *all = static_cast<regex_t *>(lua_touserdata(L, 4));
    if (!pattern_isreleased(all) && all->re_nsub == it->nsub) {
      it->w.q.re = all;
      it->whole = true;
    }
  }
  walk_begin(L, &it->w, it->whole ? 4 : 2, 0, nullptr);
  if (it->whole) {
    /* a pattern whose shortcuts were taken away is regexec's alone, and
    ** so is its search under REG_NEWLINE */
    Search own = first.w.q;
    Shortcut unused;
    search_shortcuts(L, 2, &own, &unused);
    lua_pop(L, 1);
    if (own.sc == nullptr) it->w.q.sc = nullptr;
  }
  it->w.nmatch = it->nsub + 1;
  it->w.arg = 0;
  it->pos = len;
  it->lineno = 1;
  if (init <= len) {
    const char *s = it->w.q.s;
    size_t ls = init - 1;
    while (ls > 0 && s[ls - 1] != '\n') ls--;
    it->pos = ls;
    it->lineno = 1 + str_newlines(s, ls);
  }
  lua_pushcclosure(L, str_lines_step, 5);
  return 1;
}

/* Where S.at may run the pattern "^(P)" on the rest alone: at the text's
** start, or in a locale of one byte a character, or at a character's
** first byte in UTF-8; elsewhere init may fall inside a character, which
** the rest alone would read as a character of its own. */
static bool str_char_start(const char *s, size_t at) {
  if (at == 0 || MB_CUR_MAX == 1) return true;
  if (static_cast<unsigned char>(s[at]) >= 0x80) return false;
  const char *set = nl_langinfo(CODESET);
  return strcmp(set, "UTF-8") == 0 || strcmp(set, "utf8") == 0;
}

/*
** S.at(s, pattern [, init]) -> start, end, captures...; or nil: the match
** that begins exactly at init, what S.find gives when its match begins
** there. Where the pattern's text passes str_free_text strictly (and
** its object was made in the locale in force), the answer is one
** anchored run of "^(P)" over the rest as a text of its own, which the
** C library (and tovi's shortcuts) try at its start alone (under
** REG_NEWLINE at each line's start too, where a match further on means
** none at the start); the text around P cannot change the match there,
** and its groups are one on.
** Otherwise it is S.find's search from init, taken when it begins there.
*/
static int str_at(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  lua_settop(L, 3);
  int t = lua_type(L, 2);
  bool anchored = false;
  if ((t == LUA_TSTRING || t == LUA_TNUMBER) && str_free_text(lua_tostring(L, 2), REG_EXTENDED, true)) {
    lua_pushfstring(L, "^(%s)", lua_tostring(L, 2));
    anchored = true;
  }
  Walk w;
  str_args(L, &w);
  size_t init = str_init(L, 3, w.len);
  if (init > w.len + 1 || init - 1 > w.q.end) {
    lua_pushnil(L);
    return 1;
  }
  size_t at = init - 1;
  if (anchored) {
    str_pattern(L, 4);
  } else if (t == LUA_TUSERDATA && str_object_free(L, 2, true) && str_source_entry(L, 2)) {
    /* the entry at 4: the object made in the locale in force, whose
    ** anchored pattern is made once, in that locale */
    lua_rawgeti(L, 4, 3);
    if (locale_same(static_cast<LocaleKey *>(lua_touserdata(L, -1)))) {
      lua_rawgeti(L, 4, 4);
      if (!pattern_islive(L, -1, LIVE_META)) {
        lua_pop(L, 1);
        lua_rawgeti(L, 4, 1);
        lua_rawgeti(L, 4, 2);
        int cflags = static_cast<int>(lua_tonumber(L, -1));
        const char *text = lua_pushfstring(L, "^(%s)", lua_tostring(L, -2));
        pattern_compile(L, text, cflags, 0, nullptr);
        lua_replace(L, -4);
        lua_pop(L, 2);
        lua_pushvalue(L, -1);
        lua_rawseti(L, 4, 4);
      }
      anchored = true;
    }
    lua_replace(L, 4);
    lua_settop(L, 4);
  }
  if (anchored && str_char_start(w.q.s, at)) {
    Walk r;
    r.q.re = static_cast<regex_t *>(lua_touserdata(L, 4));
    r.q.nsub = r.q.re->re_nsub;
    r.q.s = w.q.s + at;
    r.q.end = w.q.end - at;
    /* the offsets block, two anchors, start and end, the captures after
    ** the first */
    search_stack(L, 4 + r.q.nsub);
    walk_begin(L, &r, 4, r.q.nsub + 1, local);
    /* a pattern whose shortcuts were taken away is regexec's alone, and
    ** so is its run */
    search_shortcuts(L, 2, &w.q, &w.sc);
    if (w.q.sc == nullptr) r.q.sc = nullptr;
    int rc = search_exec(&r.q, 0, r.nmatch, r.m);
    /* under REG_NEWLINE "^" holds after each newline too; the leftmost
    ** match begins at the start when one does */
    if (rc == 0 && r.m[0].rm_so != 0) rc = REG_NOMATCH;
    if (rc != 0 && rc != REG_NOMATCH) walk_fail(L, &r, rc);
    /* the pattern itself may have been released meanwhile, which S.find
    ** would say */
    w.found = 0;
    w.arg = 2;
    if (w.q.re->re_nsub != w.q.nsub) walk_fail(L, &w, SEARCH_RELEASED);
    if (rc == REG_NOMATCH) {
      lua_pushnil(L);
      return 1;
    }
    size_t l;
    search_capture(L, &r.q, r.m, 1, &l); /* the group around P: checked, not given */
    tovi_pushint(L, init);
    tovi_pushint(L, at + static_cast<size_t>(r.m[0].rm_eo));
    for (size_t i = 2; i <= r.q.nsub; i++) str_push_capture(L, &r, i);
    return 1 + static_cast<int>(r.q.nsub);
  }
  walk_begin(L, &w, 2, w.q.nsub + 1, local);
  w.pos = at;
  if (!walk_next(L, &w, WALK_CONTEXT) || static_cast<size_t>(w.m[0].rm_so) != at) {
    lua_pushnil(L);
    return 1;
  }
  tovi_pushint(L, init);
  tovi_pushint(L, w.m[0].rm_eo);
  return 2 + str_push_captures(L, &w, false);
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
  tovi_setfuncs(L, lib, stringlib, STR_UPVALUES);
  lua_pushliteral(L, "tovi " TOVI_VERSION);
  tovi_setfield(L, lib, "_VERSION");
  return 1;
}
