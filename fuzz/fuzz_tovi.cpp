// libFuzzer target: drives tovi through the Lua API from the input bytes.
//   byte 0        pattern length (mod 48), then the pattern
//   next byte     subject length, then the subject (zero bytes and all)
//   the rest      operations, one a byte: low 3 bits pick newPOSIX, match
//                 or tovi.string's find, gmatch (plain, limited, raising,
//                 releasing, re-entering) or tovi.string's walks,
//                 __gc or a call on a foreign value, a finaliser that
//                 releases the pattern at some later allocation and
//                 compiles one of its own, or a
//                 locale switch; the high bits are its argument
// Each input's pattern is also compiled with and without its literal
// shortcuts, and every operation must answer alike both ways (again after
// each locale switch).
// The driver checks what a script can rely on and aborts when it fails.
// One Lua state serves the whole run; after each input the locale is reset
// and, now and then, the heap is checked for growth.
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
}

#include "../tests/static_host/preload.h"

namespace {

const char *const kDriver = R"lua(
local broken -- what a finaliser saw go wrong, whenever it ran
local S = require "tovi.string"
local T = require "helpers" -- the tests' table of every operation
return function(pat, subj, ops)
if broken then error("invariant: " .. broken, 0) end
local stop = subj:find("\0", 1, true)
local seen = stop and subj:sub(1, stop - 1) or subj      -- what searches see
local function invariant(cond, what)
  if not cond then error("invariant: " .. what, 0) end
end
local function check_match(p, s, e, caps)
  if s == nil then return end
  invariant(s >= 1 and e >= s - 1 and e <= #seen, "match bounds")
  invariant(type(caps) == "table" and type(caps.n) == "number", "capture table")
  for k, v in pairs(caps) do
    invariant(k == "n" or (type(k) == "number" and k >= 1 and k <= caps.n and type(v) == "string"), "capture keys")
  end
end
local function sentinel(f)
  setmetatable({}, { __gc = f })
end
local function walker(p, arg, mode)
  local calls = 0
  return function(m, caps)
    calls = calls + 1
    invariant(type(m) == "string" and seen:find(m, 1, true), "gmatch match is in the subject")
    invariant(caps.n == nil, "gmatch captures have no n")
    if mode == "raise" and calls > arg then error("callback raised") end
    if mode == "release" and calls == arg then p:__gc() end
    if mode == "reenter" and calls <= 2 then
      check_match(p, p:match(m))
      p:gmatch(m, function() end, arg)
    end
    if mode == "collect" then collectgarbage() end
  end
end

-- Both ways: a pattern with its shortcuts (literals and tovi's matcher)
-- and the same pattern without them (every search regexec's) must answer
-- every operation alike.
local function ser(v)
  if type(v) ~= "table" then return type(v) == "string" and ("%q"):format(v) or tostring(v) end
  local parts = {}
  for k, x in pairs(v) do parts[#parts + 1] = tostring(k) .. "=" .. ser(x) end
  table.sort(parts)
  return "{" .. table.concat(parts, ",") .. "}"
end
local function answers(q)
  local out = {}
  local function add(...) out[#out + 1] = ser(table.pack(...)) end
  for _, op in ipairs(T.operations) do add(pcall(op.run, q, subj)) end
  for _, init in ipairs({ 2, -1 }) do add(pcall(S.find, subj, q, init)) end
  return table.concat(out, "\n")
end
local function both_ways()
  for _, flags in ipairs({ "", "n", "i" }) do
    local ok1, q = pcall(S.compile, pat, flags)
    local ok2, bare = pcall(S.compile, pat, flags)
    invariant(ok1 == ok2, "compiles alike")
    if ok1 then
      debug.setuservalue(bare, nil)
      invariant(answers(q) == answers(bare), "shortcuts answer as regexec alone")
    end
  end
end
both_ways()

local p
local ok, r = pcall(tovi.newPOSIX, pat)
if ok then p = r else invariant(type(r) == "string", "compile error is a string") end
for i = 1, #ops do
  local b = ops:byte(i)
  local op, arg = b % 8, (b - b % 8) / 8
  if op == 0 then
    ok, r = pcall(tovi.newPOSIX, pat:sub(1 + arg % (#pat + 1)))
    if ok then p = r end
  elseif p then
    if op == 1 and arg % 2 == 0 then
      local res = { pcall(p.match, p, subj) }
      if res[1] then check_match(p, res[2], res[3], res[4]) end
    elseif op == 1 then
      -- tovi.string from a position, on the object or the pattern string
      local init = (arg - arg % 2) / 2 - 4
      local q = arg % 4 == 1 and p or pat
      local res = { pcall(S.find, subj, q, init) }
      if res[1] and res[2] then
        invariant(res[2] >= 1 and res[3] >= res[2] - 1 and res[3] <= #subj, "S.find bounds")
        for k = 4, #res do invariant(res[k] == false or type(res[k]) == "string", "S.find captures") end
      end
      -- plain text is found as string.find finds it
      local a, b = S.find(subj, pat, init, true)
      local c, d = string.find(subj, pat, init, true)
      invariant(a == c and b == d, "S.find plain is string.find's")
    elseif op == 2 and arg % 2 == 0 then
      local n = 0
      local ok2, count = pcall(p.gmatch, p, subj, function() n = n + 1 end)
      if ok2 then invariant(count == n and count <= #seen + 1, "gmatch count") end
    elseif op == 2 then
      -- the walks of tovi.string agree with each other
      local okc, count = pcall(S.count, subj, p)
      local steps, okw = 0, pcall(function() for _ in S.gmatch(subj, p) do steps = steps + 1 end end)
      local okg, out, reps = pcall(S.gsub, subj, p, arg % 4 == 1 and "<%0>" or function(...) return select("#", ...) end)
      local oks, parts = pcall(S.split, subj, p)
      if okc then
        invariant(count <= #subj + 1, "S.count bound")
        if okw then invariant(steps == count, "S.gmatch steps") end
        if okg then invariant(reps == count, "S.gsub count") end
        if oks then invariant(#parts == count + 1, "S.split pieces") end
      end
    elseif op == 3 then
      local limit = (arg - 8) * 1.5
      local ok2, count = pcall(p.gmatch, p, subj, function() end, limit)
      if ok2 and limit >= 0 then invariant(count <= limit, "gmatch limit") end
    elseif op == 4 then pcall(p.gmatch, p, subj, walker(p, arg % 4, "raise"))
    elseif op == 5 then pcall(p.gmatch, p, subj, walker(p, arg % 4, "release"))
    elseif op == 6 then
      pcall(p.gmatch, p, subj, walker(p, arg % 4, arg % 2 == 0 and "reenter" or "collect"))
    elseif arg % 4 == 0 then
      pcall(p.__gc, p)
    elseif arg % 4 == 1 then
      pcall(p.match, subj, p)
      pcall(p.gmatch, io.stdout, subj, print)
    elseif arg % 4 == 2 then
      -- released by a finaliser at whatever allocation comes next, with a
      -- number subject (a new string) or the string
      -- with a new pattern compiled and searched inside the finaliser
      local q = p
      sentinel(function()
        q:__gc()
        local ok3, r = pcall(tovi.newPOSIX, "(b+)")
        if not (ok3 and r:match("abb") == 2) then broken = "a finaliser that compiles" end
      end)
      local s = tonumber(seen) or subj
      local res = { pcall(q.match, q, s) }
      if res[1] then check_match(q, res[2], res[3], res[4]) end
      pcall(q.gmatch, q, s, function() local _ = { {}, {} } end)
    else
      -- C, C.UTF-8 or en_US.UTF-8 (where LOCPATH or the system has it),
      -- and now and then en_US.UTF-8's collation apart from LC_CTYPE
      local ctype = ({ [3] = "C.UTF-8", [5] = "en_US.UTF-8" })[arg % 8] or "C"
      if not os.setlocale(ctype, "ctype") then os.setlocale("C.UTF-8", "ctype") end
      os.setlocale(arg % 16 == 7 and "en_US.UTF-8" or "C", "collate")
      both_ways()
    end
  end
end
end
)lua";

// The C library's own hazards are not what this target looks for: glibc's
// regcomp doubles its time and memory with each stacked quantifier, and
// back-references are exponential. Keep counted repetitions to one digit,
// leave out back-references, never let a quantifier follow a quantifier or
// a group's close (so nothing repeats a repetition), and allow few of them.
bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

std::string tame(const uint8_t *data, size_t n) {
  std::string s(reinterpret_cast<const char *>(data), n);
  int digits = 0, quantifiers = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char prev = i > 0 ? s[i - 1] : '\0';
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (++digits > 1 || prev == '\\') s[i] = 'x';
      continue;
    }
    digits = 0;
    if (is_quantifier(s[i]) && prev != '\\' &&
        (is_quantifier(prev) || prev == '}' || prev == ')' || ++quantifiers > 4))
      s[i] = 'x';
  }
  return s;
}

lua_State *state;
int driver = LUA_NOREF;
int runs = 0;
int heap_kb = -1;

// The state and the driver, made once.
void setup() {
  state = luaL_newstate();
  luaL_openlibs(state);
  tovi_require_tovi(state);
  // the tests' helpers, for their table of operations
  lua_getglobal(state, "package");
  lua_pushstring(state, TOVI_FUZZ_HELPERS);
  lua_setfield(state, -2, "path");
  lua_pop(state, 1);
  if (luaL_loadstring(state, kDriver) != 0 || lua_pcall(state, 0, 1, 0) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(state, -1));
    std::abort();
  }
  driver = luaL_ref(state, LUA_REGISTRYINDEX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t plen = data[0] % 48;
  if (1 + plen + 1 > size) return 0;
  std::string pat = tame(data + 1, plen);
  size_t at = 1 + plen;
  size_t slen = data[at++];
  if (at + slen > size) slen = size - at;
  std::string subj(reinterpret_cast<const char *>(data + at), slen);
  at += slen;
  std::string ops(reinterpret_cast<const char *>(data + at), size - at);

  if (state == nullptr) setup();
  lua_State *L = state;
  lua_rawgeti(L, LUA_REGISTRYINDEX, driver);
  lua_pushlstring(L, pat.data(), pat.size());
  lua_pushlstring(L, subj.data(), subj.size());
  lua_pushlstring(L, ops.data(), ops.size());
  if (lua_pcall(L, 3, 0, 0) != 0) {
    const char *msg = lua_tostring(L, -1);
    std::fprintf(stderr, "%s\n", msg != nullptr ? msg : "(error object is not a string)");
    std::abort();
  }
  setlocale(LC_ALL, "C");
  // What an input leaves behind must be garbage: after a full collection
  // the heap may not keep growing from one thousand inputs to the next.
  if (++runs % 1000 == 0) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    int kb = lua_gc(L, LUA_GCCOUNT, 0);
    if (heap_kb < 0) heap_kb = kb;
    if (kb > heap_kb + 1024) {
      std::fprintf(stderr, "Lua heap grew from %d kB to %d kB\n", heap_kb, kb);
      std::abort();
    }
  }
  return 0;
}
