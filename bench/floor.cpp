#include "floor.h"

#include <regex.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
}

#include "../tests/static_host/preload.h"

namespace {

// The searches of one walk over one subject, replayed by match and gmatch.
struct Replay {
  size_t nsub;
  size_t count;    // matches in the walk
  regmatch_t *m;   // count * (nsub + 1) entries, offsets from each search's start
  size_t *start;   // where each search began
};

Replay *check(lua_State *L) {
  if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1)) {
    int same = lua_rawequal(L, -1, lua_upvalueindex(1));
    lua_pop(L, 1);
    if (same) return static_cast<Replay *>(lua_touserdata(L, 1));
  }
  luaL_argerror(L, 1, "floor expected");
  return nullptr;
}

void push_captures(lua_State *L, const char *s, const regmatch_t *m, size_t nsub, int nrec) {
  lua_createtable(L, static_cast<int>(nsub), nrec);
  for (size_t i = 1; i <= nsub; i++) {
    if (m[i].rm_so >= 0) {
      lua_pushlstring(L, s + m[i].rm_so, static_cast<size_t>(m[i].rm_eo - m[i].rm_so));
      lua_rawseti(L, -2, static_cast<int>(i));
    }
  }
}

int floor_match(lua_State *L) {
  Replay *r = check(L);
  const char *s = luaL_checklstring(L, 2, nullptr);
  if (r->count == 0) return 0;
  const regmatch_t *m = r->m;
  lua_pushinteger(L, static_cast<lua_Integer>(m[0].rm_so) + 1);
  lua_pushinteger(L, static_cast<lua_Integer>(m[0].rm_eo));
  push_captures(L, s, m, r->nsub, 1);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushinteger(L, static_cast<lua_Integer>(r->nsub));
  lua_rawset(L, -3);
  return 3;
}

int floor_gmatch(lua_State *L) {
  Replay *r = check(L);
  const char *s = luaL_checklstring(L, 2, nullptr);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  for (size_t k = 0; k < r->count; k++) {
    const regmatch_t *m = r->m + k * (r->nsub + 1);
    const char *pos = s + r->start[k];
    lua_pushvalue(L, 3);
    lua_pushlstring(L, pos + m[0].rm_so, static_cast<size_t>(m[0].rm_eo - m[0].rm_so));
    push_captures(L, pos, m, r->nsub, 0);
    lua_call(L, 2, 0);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(r->count));
  return 1;
}

// floor.find(subject, f [, init]): what tovi.string's find must do on
// the Lua side: its three arguments read, the positions and the captures
// (as strings) of the first recorded search pushed as results.
int floor_find(lua_State *L) {
  const char *s = luaL_checklstring(L, 1, nullptr);
  Replay *r = nullptr;
  if (lua_type(L, 2) == LUA_TUSERDATA && lua_getmetatable(L, 2)) {
    if (lua_rawequal(L, -1, lua_upvalueindex(1))) r = static_cast<Replay *>(lua_touserdata(L, 2));
    lua_pop(L, 1);
  }
  if (r == nullptr) luaL_argerror(L, 2, "floor expected");
  lua_Integer init = luaL_optinteger(L, 3, 1);
  if (r->count == 0 || init != 1) {
    lua_pushnil(L);
    return 1;
  }
  const regmatch_t *m = r->m;
  lua_pushinteger(L, static_cast<lua_Integer>(m[0].rm_so) + 1);
  lua_pushinteger(L, static_cast<lua_Integer>(m[0].rm_eo));
  for (size_t i = 1; i <= r->nsub; i++)
    lua_pushlstring(L, s + m[i].rm_so, static_cast<size_t>(m[i].rm_eo - m[i].rm_so));
  return 2 + static_cast<int>(r->nsub);
}

// floor.new(pattern, subject): the walk tovi's gmatch makes, recorded. The
// arrays are outside Lua's heap (freed by __gc), so that recording them
// adds nothing to the collector's work while the floor is timed.
int floor_new(lua_State *L) {
  const char *pattern = luaL_checkstring(L, 1);
  const char *s = luaL_checkstring(L, 2);
  auto *r = static_cast<Replay *>(lua_newuserdata(L, sizeof(Replay)));
  *r = Replay{0, 0, nullptr, nullptr};
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setmetatable(L, -2);
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) return luaL_error(L, "bad pattern");
  size_t nsub = re.re_nsub, cap = 0;
  r->nsub = nsub;
  const char *pos = s, *end = s + std::strlen(s);
  while (pos <= end) {
    if (r->count == cap) {
      cap = cap ? cap * 2 : 16;
      r->m = static_cast<regmatch_t *>(std::realloc(r->m, cap * (nsub + 1) * sizeof(regmatch_t)));
      r->start = static_cast<size_t *>(std::realloc(r->start, cap * sizeof(size_t)));
      if (r->m == nullptr || r->start == nullptr) std::abort();
    }
    regmatch_t *here = r->m + r->count * (nsub + 1);
    here[0].rm_so = 0;
    here[0].rm_eo = static_cast<regoff_t>(end - pos);
    if (regexec(&re, pos, nsub + 1, here, REG_STARTEND) != 0) break;
    r->start[r->count++] = static_cast<size_t>(pos - s);
    pos += here[0].rm_eo + (here[0].rm_so == here[0].rm_eo);
  }
  regfree(&re);
  return 1;
}

int floor_gc(lua_State *L) {
  auto *r = static_cast<Replay *>(luaL_checkudata(L, 1, "floor"));
  std::free(r->m);
  std::free(r->start);
  r->m = nullptr;
  r->start = nullptr;
  return 0;
}

}  // namespace

int luaopen_floor(lua_State *L) {
  luaL_newmetatable(L, "floor");
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  const luaL_Reg methods[] = {{"match", floor_match}, {"gmatch", floor_gmatch}, {"new", floor_new},
                              {"find", floor_find}, {"__gc", floor_gc}, {nullptr, nullptr}};
  for (const luaL_Reg *l = methods; l->name; l++) {
    lua_pushvalue(L, -1);
    lua_pushliteral(L, "n");
    lua_pushcclosure(L, l->func, 2);
    lua_setfield(L, -2, l->name);
  }
  lua_pushvalue(L, -1);
  lua_setglobal(L, "floor");
  return 1;
}

lua_State *bench_state() {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  tovi_require_tovi(L);
  lua_pushcfunction(L, luaopen_floor);
  lua_call(L, 0, 0);
  return L;
}
