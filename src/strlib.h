/*
** What the units of tovi.string share (string.cpp, lines.cpp): the
** upvalues every function of the library has, reading the subject, the
** pattern and init as every function reads them, and pushing a match's
** captures. Private to tovi.string.
*/
#ifndef TOVI_STRLIB_H
#define TOVI_STRLIB_H

#include <sys/types.h>
#include <regex.h>

#include <stddef.h>

#include "compat.h"
#include "search.h"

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
/* Under LuaJIT's compiler, what makes S.gmatch's iterator: a Lua function
** that closes a Lua function over the walk's anchors (str_gmatch says
** why); nil elsewhere. */
#define GMATCH_MAKER lua_upvalueindex(5)
#define STR_UPVALUES 5

/* Lua 5.4's initial position at arg: 1-based, negative from the end,
** clipped to 1 below; may lie past the end. */
size_t str_init(lua_State *L, int arg, size_t len);

/* The pattern at arg, a live pattern object left at arg: an object as
** given, or a string (or number) compiled without flags, once per state
** and locale. */
regex_t *str_pattern(lua_State *L, int arg);

/* Arguments 1 and 2, the subject and the pattern, into w (w->q.sc null
** until walk_begin). */
void str_args(lua_State *L, Walk *w);

/* Push entry i of the match: its text, or false for a capture that took
** no part. */
void str_push_capture(lua_State *L, const Walk *w, size_t i);

/* Push the captures, or the whole match when the pattern has none (and
** whole is set), making room for them first; returns how many. */
int str_push_captures(lua_State *L, const Walk *w, bool whole);

/* The newlines among the n bytes at p (lines.cpp). */
size_t str_newlines(const char *p, size_t n);

/* S.lines and S.at (lines.cpp). */
int str_lines(lua_State *L);
int str_linefinds(lua_State *L);
int str_at(lua_State *L);

#endif
