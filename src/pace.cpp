/*
** The compiled-size estimate and the collector step that paces dropped
** patterns.
*/
#include "pace.h"

#include <limits.h>
#include <stdint.h>

/*
** The C library's node count grows with the atoms once counted
** repetitions are unrolled, optional copies ({m,n} beyond m) costing more;
** only pacing depends on this, so it saturates.
*/
#define FOOTPRINT_BASE 512
#define FOOTPRINT_NODE 192
#define FOOTPRINT_CAP (SIZE_MAX / 4)

static size_t pace_sat_mul(size_t a, size_t b) {
  return (b != 0 && a > FOOTPRINT_CAP / b) ? FOOTPRINT_CAP : a * b;
}

static size_t pace_sat_add(size_t a, size_t b) {
  return a > FOOTPRINT_CAP - b ? FOOTPRINT_CAP : a + b;
}

/* The nodes of the subtree at x: an atom one, a set four, a group and
** each "|" one more, a quantifier one more, an interval its copies. */
static size_t pace_nodes(const EreTree *t, int x) {
  const EreNode *n = &t->nodes[x];
  size_t total = 0;
  switch (n->kind) {
    case ERE_SET:
      return 4;
    case ERE_CAT:
    case ERE_ALT:
      for (int c = n->first; c >= 0; c = t->nodes[c].next)
        total = pace_sat_add(total, pace_nodes(t, c) + (n->kind == ERE_ALT && c != n->first));
      return total;
    case ERE_GROUP:
      return pace_sat_add(pace_nodes(t, n->first), 1);
    case ERE_REPEAT: {
      size_t one = pace_nodes(t, n->first);
      if (!(n->flags & ERE_REPEAT_BRACE)) return pace_sat_add(one, 1);
      size_t m = n->min, hi = n->max == ERE_INF ? m + 1 : n->max; /* {m,}: one copy more */
      return pace_sat_add(pace_sat_mul(one, (m > 0 ? m : 1) + 3 * (hi - m)), 1);
    }
    default:
      return 1;
  }
}

size_t pace_footprint(const EreTree *t, size_t len) {
  /* a tree not understood: a node a byte, twice over */
  size_t nodes = t->root >= 0 ? pace_nodes(t, t->root) : pace_sat_mul(len, 2);
  return pace_sat_add(FOOTPRINT_BASE, pace_sat_mul(nodes, FOOTPRINT_NODE));
}

/*
** 5.5 counts a step in bytes, 5.1 to 5.4 in kilobytes, and 5.0 collects
** when its threshold falls below what is in use. A collector that the
** script stopped stays stopped where the version can tell (5.0 and 5.1
** cannot).
*/
static void pace_step_raw(lua_State *L, size_t bytes) {
#if LUA_VERSION_NUM >= 505
  lua_gc(L, LUA_GCSTEP, bytes);
#else
  size_t kb = bytes / 1024;
  int step = kb == 0 ? 1 : kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
#if LUA_VERSION_NUM >= 501
  lua_gc(L, LUA_GCSTEP, step);
#else
  int threshold = lua_getgcthreshold(L);
  lua_setgcthreshold(L, threshold > step ? threshold - step : 0);
#endif
#endif
}

#if LUA_VERSION_NUM >= 502
void pace_step(lua_State *L, size_t bytes) {
#ifdef LUA_GCISRUNNING
  if (lua_gc(L, LUA_GCISRUNNING, 0) == 0) return;
#endif
  pace_step_raw(L, bytes);
}
#else
/*
** 5.0 and 5.1 run pending finalisers inside a step, so a finaliser that
** compiles would step again and run the next one inside itself, nesting
** until the C stack overflows. So the step runs as a call of one C
** function kept in the registry (shared by every module of ours in the
** state), and a step is skipped while that function is on the calling
** thread's stack. The stack itself is the mark: a step that an error
** leaves is off it at once, and the error reaches the caller unchanged.
*/
#define PACE_STEPPER "tovi collector step"

static int pace_step_run(lua_State *L) {
  pace_step_raw(L, *static_cast<const size_t *>(lua_touserdata(L, 1)));
  return 0;
}

void pace_step(lua_State *L, size_t bytes) {
  lua_pushliteral(L, PACE_STEPPER);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_tocfunction(L, -1) == NULL) {
    lua_pop(L, 1);
    lua_pushcfunction(L, pace_step_run);
    lua_pushliteral(L, PACE_STEPPER);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar); level++) {
    lua_getinfo(L, "f", &ar);
    int inside = lua_rawequal(L, -1, -2);
    lua_pop(L, 1);
    if (inside) {
      lua_pop(L, 1);
      return;
    }
  }
  lua_pushlightuserdata(L, &bytes);
  lua_call(L, 1, 0);
}
#endif
