/*
** tovi.string's line search and anchored match: S.lines, the lines of a
** text that hold a match, found by one search of the whole text where
** that is the same as searching each line alone; S.at, the match that
** begins exactly at init; and the newline count S.count uses. Both read
** the pattern's text where S.compile kept it (SOURCES). As in string.cpp,
** plain functions over the Lua stack, the pattern checked before every
** search.
*/

#include "strlib.h"

#include <langinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "locale.h"
#include "pairscan.h"
#include "pattern.h"
#include "search.h"
#include "seek.h"

#if defined(__SSE2__) && !defined(TOVI_NO_SIMD)
#include <emmintrin.h>
#endif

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
static size_t newlines16(const char *p, size_t n) {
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

#if defined(PAIRSCAN_AVX2)
#include <immintrin.h>

/* newlines16 for sixty-four bytes a turn, in two sums of bytes (as
** newlines16's, 255 turns at most), the rest left to it. */
__attribute__((target("avx2"))) static size_t newlines64(const char *p, size_t n) {
  size_t count = 0, i = 0;
  const __m256i nl = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
  while (n - i >= 64) {
    size_t turns = (n - i) / 64;
    if (turns > 255) turns = 255;
    __m256i a = zero, b = zero;
    for (size_t k = 0; k < turns; k++, i += 64) {
      a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), nl));
      b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), nl));
    }
    __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
    count += static_cast<size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                 _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  return count + newlines16(p + i, n - i);
}

typedef size_t Newlines(const char *, size_t);

/* The chooser the linker calls (hidden, as pairscan's). */
extern "C" __attribute__((visibility("hidden"))) Newlines *tovi_newlines_choice() {
  return pairscan_has_avx2() ? newlines64 : newlines16;
}

size_t str_newlines(const char *p, size_t n) __attribute__((ifunc("tovi_newlines_choice")));
#else
size_t str_newlines(const char *p, size_t n) { return newlines16(p, n); }
#endif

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
  size_t pos, lineno, first_no;
  bool whole, done;
  /* S.linefinds: the line whose matches it walks (ls, le, lineno), where
  ** its next search starts and its last match ended, and the pattern's
  ** own shortcuts for that line, as first made (own_sc: it has some) */
  bool each, inside, own_sc;
  size_t ls, le, line_no, at, lastend;
  Shortcut own;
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

/* Where S.lines' step stands: the line (the search its captures are read
** from), where it begins and ends in the text, its number, and the
** shortcuts a line searched alone uses, as walk_begin made them. */
struct LineAt {
  Search line;
  Shortcut sc;
  size_t ls, le, lineno;
};

/* No line from the step's start on holds a match. */
#define LINES_END (-5)

/* The whole text searched from the line at->ls, by the pattern under
** REG_NEWLINE: LINES_END, or the line of its match in at with the rc of
** that line's own answer (0 where the match ends inside it, its offsets
** made the line's; else the line searched alone). A failure of the
** whole text's search is raised. */
static int str_lines_whole(lua_State *L, Lines *it, regmatch_t *m, LineAt *at) {
  Walk *w = &it->w;
  const char *s = w->q.s;
  size_t len = w->len, ls = at->ls;
  if (!str_next_holder(w->q.sc, s, len, &ls, &at->lineno)) return LINES_END;
  if (s[ls] == '\n') {
    /* an empty line alone: glibc's search under REG_NEWLINE from right
    ** after a newline passes over an empty match there */
    at->ls = at->le = ls;
    at->line.s = s + ls;
    at->line.end = 0;
    at->line.sc = nullptr;
    return search_exec(&at->line, 0, w->nmatch, m);
  }
  int rc = search_exec(&w->q, ls, w->nmatch, m);
  if (rc == REG_NOMATCH) return LINES_END;
  if (rc != 0) walk_fail(L, w, rc);
  size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
  size_t passed = str_newlines(s + ls, so - ls);
  if (passed > 0) {
    at->lineno += passed;
    for (ls = so; s[ls - 1] != '\n'; ls--) {
    }
  }
  if (ls == len) return LINES_END; /* after the last newline: no line */
  at->ls = ls;
  at->le = str_line_end(s, so, len);
  at->line.s = s + ls;
  at->line.end = at->le - ls;
  at->line.sc = nullptr;
  if (eo <= at->le) {
    str_shift(m, w->nmatch, ls);
    return 0;
  }
  return search_exec(&at->line, 0, w->nmatch, m);
}

/* The line at at->ls searched alone: its end in at, and the rc. top is
** the step's stack above which a line's copy is kept. */
static int str_lines_alone(lua_State *L, Lines *it, regmatch_t *m, LineAt *at, int top) {
  Walk *w = &it->w;
  const char *s = w->q.s;
  at->le = str_line_end(s, at->ls, w->len);
  at->line.s = s + at->ls;
  at->line.end = at->le - at->ls;
  if (!LIBC_STARTEND) {
    /* regexec reads to a zero byte: the line as a string of its own,
    ** kept on the stack while it is searched and pushed */
    lua_settop(L, top);
    lua_pushlstring(L, s + at->ls, at->le - at->ls);
    at->line.s = lua_tostring(L, -1);
    at->line.end = strlen(at->line.s);
  }
  at->line.sc = nullptr;
  if (w->q.sc != nullptr) {
    at->sc = w->sc; /* as walk_begin made them */
    at->line.sc = &at->sc;
  }
  return search_exec(&at->line, 0, w->nmatch, m);
}

/* The step's results for the line at, whose match is in m: its number,
** its text, the match's start and end in it, and its captures. */
static int str_lines_push(lua_State *L, const LineAt *at, regmatch_t *m) {
  Walk step;
  step.q = at->line;
  step.m = m;
  tovi_pushint(L, at->lineno);
  lua_pushlstring(L, at->line.s, at->le - at->ls);
  tovi_pushint(L, m[0].rm_so + 1);
  tovi_pushint(L, m[0].rm_eo);
  return 4 + str_push_captures(L, &step, false);
}

/* S.linefinds' values for a match in m of the line it walks, searched
** as line: its number, the match's start and end in the text, and its
** captures. */
static int str_each_push(lua_State *L, const Lines *it, const Search *line, regmatch_t *m) {
  Walk step;
  step.q = *line;
  step.m = m;
  tovi_pushint(L, it->line_no);
  tovi_pushint(L, it->ls + static_cast<size_t>(m[0].rm_so) + 1);
  tovi_pushint(L, it->ls + static_cast<size_t>(m[0].rm_eo));
  return 3 + str_push_captures(L, &step, false);
}

/* S.linefinds' next match in the line it walks, by what S.gmatch does
** over that line alone: a search of the line from where the last match
** ended (an empty match there not taken), with the pattern's own
** shortcuts. Its values pushed; 0 when the line has no more. top is the
** step's stack, above which a line's copy is kept. */
static int str_each_next(lua_State *L, Lines *it, regmatch_t *m, int top) {
  Search line = {it->re, it->nsub, it->w.q.s + it->ls, it->le - it->ls, nullptr};
  if (!LIBC_STARTEND) {
    /* regexec reads to a zero byte: the line as a string of its own */
    lua_settop(L, top);
    lua_pushlstring(L, line.s, line.end);
    line.s = lua_tostring(L, -1);
    line.end = strlen(line.s);
  }
  Shortcut sc;
  if (it->own_sc) {
    sc = it->own;
    line.sc = &sc;
  }
  while (it->at <= line.end) {
    int rc = search_exec(&line, it->at, it->w.nmatch, m);
    if (rc == REG_NOMATCH) break;
    if (rc != 0) walk_fail(L, &it->w, rc);
    if (!matcher_walk_take(static_cast<size_t>(m[0].rm_so), static_cast<size_t>(m[0].rm_eo), &it->at, &it->lastend))
      continue;
    it->w.found++;
    return str_each_push(L, it, &line, m);
  }
  it->inside = false;
  return 0;
}

/* The iterator's end: nil, then the place (1-based) where its search
** stopped, the start of the line after the last it searched, and the
** newlines between its first line and that place, which it has counted:
** with S.count of "\n" from there, all of the text's from its first
** line. Past a last line without a newline the place is the text's end. */
static int str_lines_end(lua_State *L, const Lines *it) {
  size_t len = it->w.len, at = it->pos < len ? it->pos : len;
  lua_pushnil(L);
  tovi_pushint(L, at + 1);
  tovi_pushint(L, it->lineno - it->first_no - (it->pos > len ? 1 : 0));
  return 3;
}

/* An iterator step: the next line with a match. As in gmatch's step, the
** offsets are the step's own and the state moves on before anything is
** pushed, so a finaliser that runs the iterator meanwhile sees the next
** line. */
static int str_lines_step(lua_State *L) {
  regmatch_t local[SEARCH_LOCAL];
  Lines *it = static_cast<Lines *>(lua_touserdata(L, lua_upvalueindex(3)));
  Walk *w = &it->w;
  if (it->done) return str_lines_end(L, it);
  regmatch_t *m = search_offsets(L, w->nmatch, local);
  int top = lua_gettop(L);
  LineAt at;
  at.line = {it->re, it->nsub, w->q.s, 0, nullptr};
  if (it->inside) {
    int n = str_each_next(L, it, m, top);
    if (n > 0) return n;
  }
  while (it->pos < w->len) {
    at.ls = it->pos;
    at.lineno = it->lineno;
    if (it->re->re_nsub != it->nsub) walk_fail(L, w, SEARCH_RELEASED);
    int rc = it->whole ? str_lines_whole(L, it, m, &at) : str_lines_alone(L, it, m, &at, top);
    if (rc == LINES_END) break;
    it->pos = at.le + 1;
    it->lineno = at.lineno + 1;
    if (rc == REG_NOMATCH) continue;
    if (rc != 0) walk_fail(L, w, rc);
    w->found++;
    if (!it->each) return str_lines_push(L, &at, m);
    it->ls = at.ls;
    it->le = at.le;
    it->line_no = at.lineno;
    it->at = 0;
    it->lastend = WALK_NONE;
    it->inside = true;
    matcher_walk_take(static_cast<size_t>(m[0].rm_so), static_cast<size_t>(m[0].rm_eo), &it->at, &it->lastend);
    return str_each_push(L, it, &at.line, m);
  }
  it->done = true;
  return str_lines_end(L, it);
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


/* For S.lines, what S.compile kept of the pattern object at 2, whose
** type is t: its text at 4 (nil where it was made in another locale) and
** its entry at 5, with *cflags; returns 5, or 0 where it kept none. */
static int str_lines_source(lua_State *L, int t, int *cflags) {
  if (t != LUA_TUSERDATA || !str_source_entry(L, 2)) return 0;
  lua_rawgeti(L, 5, 1);
  lua_replace(L, 4);
  lua_rawgeti(L, 5, 2);
  *cflags = static_cast<int>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  lua_rawgeti(L, 5, 3);
  if (!locale_same(static_cast<LocaleKey *>(lua_touserdata(L, -1)))) {
    lua_pushnil(L);
    lua_replace(L, 4); /* made in another locale: no text */
  }
  lua_pop(L, 1);
  return 5;
}

/* At 4, with the stack cut there, what S.lines searches the whole text
** by: where the pattern's text at 4 (its flags cflags, its object's entry
** at entry) passes str_free_text under REG_NEWLINE, the pattern compiled
** under REG_NEWLINE too; else nil. Whether it is the former. */
static bool str_lines_pattern(lua_State *L, int cflags, int entry) {
  bool whole = LIBC_STARTEND && lua_isstring(L, 4) && str_free_text(lua_tostring(L, 4), REG_NEWLINE, false);
  if (whole) {
    if (cflags & REG_NEWLINE) lua_pushvalue(L, 2);
    else str_newline_pattern(L, 4, cflags, entry);
  } else {
    lua_pushnil(L);
  }
  lua_replace(L, 4);
  lua_settop(L, 4);
  return whole;
}

/* The iterator's state, made at 3 from first, its walk begun: by the
** pattern at 4 where whole and it has the pattern's groups, else by the
** pattern at 2; the values that anchor its shortcuts and the pattern's
** own pushed (two). */
static Lines *str_lines_state(lua_State *L, const Lines *first, bool whole) {
  Lines *it = static_cast<Lines *>(tovi_newuserdata(L, sizeof(Lines)));
  lua_replace(L, 3);
  *it = *first;
  it->re = first->w.q.re;
  it->nsub = first->w.q.nsub;
  it->whole = false;
  if (whole) {
    const regex_t *all = static_cast<regex_t *>(lua_touserdata(L, 4));
    if (!pattern_isreleased(all) && all->re_nsub == it->nsub) {
      it->w.q.re = all;
      it->whole = true;
    }
  }
  walk_begin(L, &it->w, it->whole ? 4 : 2, 0, nullptr);
  it->own = it->w.sc;
  it->own_sc = it->w.q.sc != nullptr;
  if (it->whole) {
    /* a pattern whose shortcuts were taken away is regexec's alone, and
    ** so is its search under REG_NEWLINE; S.linefinds searches a line
    ** by the pattern's own (their anchor pushed) */
    Search own = first->w.q;
    search_shortcuts(L, 2, &own, &it->own);
    it->own_sc = own.sc != nullptr;
    if (own.sc == nullptr) it->w.q.sc = nullptr;
  } else {
    lua_pushnil(L);
  }
  it->each = it->inside = false;
  it->w.nmatch = it->nsub + 1;
  it->w.arg = 0;
  return it;
}

/* S.lines(s, pattern [, init]) -> an iterator over the lines of s that
** hold a match, from the line that holds byte init: each line's number in
** s, its text (without its newline) and what S.find gives on it alone.
** With each, S.linefinds: every match of those lines, as S.gmatch finds
** them over each line alone. */
static int str_lines_of(lua_State *L, bool each) {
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
  int cflags = REG_EXTENDED;
  int entry = str_lines_source(L, t, &cflags);
  bool whole = str_lines_pattern(L, cflags, entry);
  Lines *it = str_lines_state(L, &first, whole);
  it->each = each;
  it->pos = len;
  it->lineno = 1;
  it->done = false;
  if (init <= len) {
    const char *s = it->w.q.s;
    size_t ls = init - 1;
    while (ls > 0 && s[ls - 1] != '\n') ls--;
    it->pos = ls;
    it->lineno = 1 + str_newlines(s, ls);
  }
  it->first_no = it->lineno;
  lua_pushcclosure(L, str_lines_step, 6);
  return 1;
}

int str_lines(lua_State *L) { return str_lines_of(L, false); }

/* S.linefinds(s, pattern [, init]) -> an iterator over every match of the
** lines of s, from the line that holds byte init: the line's number, the
** match's start and end in s, and its captures. */
int str_linefinds(lua_State *L) { return str_lines_of(L, true); }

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

/* For S.at, the entry of the pattern object at 2 pushed at 4 (the stack
** cut there): where it was made in the locale in force, its anchored
** pattern "^(P)" in its place, made once in that locale, and true. */
static bool str_at_object(lua_State *L) {
  bool anchored = false;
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
  return anchored;
}

/* S.at's anchored run of the pattern at 4, "^(P)", over the rest of w's
** subject from at as a text of its own; w is the walk of P itself, whose
** release the answer still reports. Returns what S.at returns. */
static int str_at_run(lua_State *L, Walk *w, size_t at, regmatch_t *local) {
  Walk r;
  r.q.re = static_cast<regex_t *>(lua_touserdata(L, 4));
  r.q.nsub = r.q.re->re_nsub;
  r.q.s = w->q.s + at;
  r.q.end = w->q.end - at;
  /* the offsets block, two anchors, start and end, the captures after
  ** the first */
  search_stack(L, 4 + r.q.nsub);
  walk_begin(L, &r, 4, r.q.nsub + 1, local);
  /* a pattern whose shortcuts were taken away is regexec's alone, and
  ** so is its run */
  search_shortcuts(L, 2, &w->q, &w->sc);
  if (w->q.sc == nullptr) r.q.sc = nullptr;
  int rc = search_exec(&r.q, 0, r.nmatch, r.m);
  /* under REG_NEWLINE "^" holds after each newline too; the leftmost
  ** match begins at the start when one does */
  if (rc == 0 && r.m[0].rm_so != 0) rc = REG_NOMATCH;
  if (rc != 0 && rc != REG_NOMATCH) walk_fail(L, &r, rc);
  /* the pattern itself may have been released meanwhile, which S.find
  ** would say */
  w->found = 0;
  w->arg = 2;
  if (w->q.re->re_nsub != w->q.nsub) walk_fail(L, w, SEARCH_RELEASED);
  if (rc == REG_NOMATCH) {
    lua_pushnil(L);
    return 1;
  }
  size_t l;
  search_capture(L, &r.q, r.m, 1, &l); /* the group around P: checked, not given */
  tovi_pushint(L, at + 1);
  tovi_pushint(L, at + static_cast<size_t>(r.m[0].rm_eo));
  for (size_t i = 2; i <= r.q.nsub; i++) str_push_capture(L, &r, i);
  return 1 + static_cast<int>(r.q.nsub);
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
int str_at(lua_State *L) {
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
  if (anchored) str_pattern(L, 4);
  else if (t == LUA_TUSERDATA && str_object_free(L, 2, true) && str_source_entry(L, 2))
    anchored = str_at_object(L);
  /* at an empty line, glibc's search under REG_NEWLINE passes over the
  ** empty match at its start, which the anchored run would find */
  const char *s = w.q.s;
  bool empty_line = at > 0 && s[at - 1] == '\n' && (at == w.q.end || s[at] == '\n');
  if (anchored && !empty_line && str_char_start(s, at)) return str_at_run(L, &w, at, local);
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
