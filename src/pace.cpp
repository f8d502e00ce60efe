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
#define FOOTPRINT_DEPTH 32

static size_t pace_sat_mul(size_t a, size_t b) {
  return (b != 0 && a > SIZE_MAX / 4 / b) ? SIZE_MAX / 4 : a * b;
}

/* A repetition count, read past; large ones saturate. */
static size_t pace_count(const char **p, bool *any) {
  size_t n = 0;
  for (*any = false; **p >= '0' && **p <= '9'; (*p)++, *any = true)
    if (n < 100000) n = n * 10 + static_cast<size_t>(**p - '0');
  return n;
}

size_t pace_footprint(const char *p) {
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
        size_t m = pace_count(&p, &digits), n = m;
        if (*p == ',') { /* {m,n}, or {m,} counted as one copy more */
          p++;
          n = pace_count(&p, &digits);
          if (!digits) n = m + 1;
        }
        if (*p == '}') p++;
        if (n < m) n = m;
        size_t copies = (m > 0 ? m : 1) + 3 * (n - m);
        size_t grown = pace_sat_mul(last, copies) + 1;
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
  return FOOTPRINT_BASE + pace_sat_mul(total, FOOTPRINT_NODE);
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
