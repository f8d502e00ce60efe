/*
** Pacing the collector by the memory that compiled patterns hold: the C
** library's allocations are invisible to Lua, so each compile tells the
** collector about them, and dropped patterns are freed at the pace of
** what they really cost rather than of their small Lua block.
*/
#ifndef TOVI_PACE_H
#define TOVI_PACE_H

#include <stddef.h>

#include "compat.h"
#include "ere.h"

/* A rough size, in bytes, of what regcomp builds for the pattern of len
** bytes whose tree is t. */
size_t pace_footprint(const EreTree *t, size_t len);

/* A collector step as if bytes had been allocated. */
void pace_step(lua_State *L, size_t bytes);

#endif
