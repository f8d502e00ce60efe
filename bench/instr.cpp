// tovi_instr MODE N PATTERN SUBJECT: N matches of PATTERN on SUBJECT as the
// raw C call (raw), through tovi from Lua (tovi), through the floor module
// with the offsets replayed (floor), or, with PATTERN read as a Lua
// pattern, with string.find (lua). Under callgrind, the difference
// between two N gives instructions per match.
// sfind and sfloor are tovi.string's find and the floor's, on an object;
// sfind-string is tovi.string's find on the pattern as a string (the cache
// and its locale check on every call).
// The walk modes (walk-raw, walk-tovi, walk-floor) make one gmatch walk
// over SUBJECT repeated N times, each copy holding one match; the
// difference between two N gives instructions per match of a walk (the
// floor records its walk with regexec, so walk-floor includes the raw
// searches); walk-count, walk-gsub, walk-iter and walk-luagsub are
// tovi.string's count, gsub ("#") and for iterator and Lua's gsub, beside
// walk-raw1, the whole-match searches that count and gsub make.
#include <regex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
}

#include "floor.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s raw|tovi|lua N PATTERN SUBJECT\n", argv[0]);
    return 2;
  }
  const char *mode = argv[1];
  long n = std::atol(argv[2]);
  const char *pattern = argv[3];
  const char *subject = argv[4];
  lua_State *L = bench_state();
  long hits = 0;
  if (std::strncmp(mode, "walk-", 5) == 0) {
    std::string text;
    for (long i = 0; i < n; i++) text += subject;
    if (std::strcmp(mode, "walk-raw") == 0 || std::strcmp(mode, "walk-raw1") == 0) {
      // walk-raw1: the searches of tovi.string's walks that use no
      // captures, from where the last match ended, whole match only
      regex_t re;
      if (regcomp(&re, pattern, REG_EXTENDED) != 0) return 2;
      regmatch_t m[16];
      bool whole = std::strcmp(mode, "walk-raw1") == 0;
      const char *s = text.c_str(), *pos = s, *end = pos + text.size();
      while (pos <= end) {
        m[0].rm_so = whole ? static_cast<regoff_t>(pos - s) : 0;
        m[0].rm_eo = static_cast<regoff_t>(end - (whole ? s : pos));
        if (regexec(&re, whole ? s : pos, whole ? 1 : re.re_nsub + 1, m, REG_STARTEND) != 0) break;
        ++hits;
        bool empty = m[0].rm_so == m[0].rm_eo;
        pos = (whole ? s : pos) + m[0].rm_eo + empty;
      }
      regfree(&re);
    } else {
      const char *chunk = std::strcmp(mode, "walk-tovi") == 0
        ? "local pat, s = ... return tovi.newPOSIX(pat):gmatch(s, function() end)"
        : std::strcmp(mode, "walk-count") == 0
        ? "local pat, s = ... return require('tovi.string').count(s, pat)"
        : std::strcmp(mode, "walk-gsub") == 0
        ? "local pat, s = ... return select(2, require('tovi.string').gsub(s, pat, '#'))"
        : std::strcmp(mode, "walk-luagsub") == 0
        ? "local pat, s = ... return select(2, string.gsub(s, pat, '#'))"
        : std::strcmp(mode, "walk-iter") == 0
        ? "local pat, s = ... local n = 0 for _ in require('tovi.string').gmatch(s, pat) do n = n + 1 end return n"
        : "local pat, s = ... return floor.new(pat, s):gmatch(s, function() end)";
      luaL_loadstring(L, chunk);
      lua_pushstring(L, pattern);
      lua_pushlstring(L, text.data(), text.size());
      if (lua_pcall(L, 2, 1, 0) != 0) return 1;
      hits = static_cast<long>(lua_tointeger(L, -1));
    }
  } else if (std::strcmp(mode, "raw") == 0) {
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED) != 0) return 2;
    regmatch_t m[16];
    for (long i = 0; i < n; i++) hits += regexec(&re, subject, re.re_nsub + 1, m, 0) == 0;
    regfree(&re);
  } else {
    const char *chunk =
      std::strcmp(mode, "sfind") == 0
        ? "local n, pat, s = ... local S = require 'tovi.string' local find, p = S.find, S.compile(pat) "
          "local h = 0 for i = 1, n do if find(s, p) then h = h + 1 end end return h"
      : std::strcmp(mode, "sfind-string") == 0
        ? "local n, pat, s = ... local find = require('tovi.string').find "
          "local h = 0 for i = 1, n do if find(s, pat) then h = h + 1 end end return h"
      : std::strcmp(mode, "sfloor") == 0
        ? "local n, pat, s = ... local find, f = floor.find, floor.new(pat, s) local h = 0 "
          "for i = 1, n do if find(s, f) then h = h + 1 end end return h"
      : std::strcmp(mode, "sgsub") == 0
        ? "local n, pat, s = ... local gsub, p = require('tovi.string').gsub, tovi.newPOSIX(pat) "
          "local h = 0 for i = 1, n do if select(2, gsub(s, p, '#')) > 0 then h = h + 1 end end return h"
      : std::strcmp(mode, "lgsub") == 0
        ? "local n, pat, s = ... local gsub = string.gsub "
          "local h = 0 for i = 1, n do if select(2, gsub(s, pat, '#')) > 0 then h = h + 1 end end return h"
      : std::strcmp(mode, "tovi") == 0
        ? "local n, pat, s = ... local p = tovi.newPOSIX(pat) local h = 0 "
          "for i = 1, n do if p:match(s) then h = h + 1 end end return h"

      : std::strcmp(mode, "floor") == 0
        ? "local n, pat, s = ... local p = floor.new(pat, s) local h = 0 "
          "for i = 1, n do if p:match(s) then h = h + 1 end end return h"
        : "local n, pat, s = ... local find = string.find local h = 0 "
          "for i = 1, n do if find(s, pat) then h = h + 1 end end return h";
    luaL_loadstring(L, chunk);
    lua_pushinteger(L, n);
    lua_pushstring(L, pattern);
    lua_pushstring(L, subject);
    if (lua_pcall(L, 3, 1, 0) != 0) return 1;
    hits = static_cast<long>(lua_tointeger(L, -1));
  }
  lua_close(L);
  std::printf("%ld\n", hits);
  return hits == n || hits == 0 ? 0 : 1; // every search alike
}
