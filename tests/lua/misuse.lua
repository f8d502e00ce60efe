-- Scripts that misuse pattern objects get a clean error or a correct result.
local T = require "helpers"
local eq, check, checkerror = T.eq, T.check, T.checkerror
require "tovi"

local p = tovi.newPOSIX("(a)")
local mt = getmetatable(p)
local match, gmatch, gc = p.match, p.gmatch, p.__gc
local copy = {}
for k, v in pairs(mt) do copy[k] = v end

-- argument 1 is refused before anything is read from it
local foreign = (require "cases").foreign(mt, copy)
for _, f in ipairs(foreign) do
  local v = f[2]
  checkerror("^bad argument #1 to '.-' %(regex_t expected, got ", match, v, "a")
  checkerror("^bad argument #1 to '.-' %(regex_t expected, got ", gmatch, v, "a", print)
  eq(T.pack(gc(v)).n, 0, "__gc on " .. f[1] .. " returns nothing")
end
checkerror("^bad argument #1 to '.-' %(regex_t expected, got table%)$", match, setmetatable({}, mt), "a")
checkerror("^bad argument #1 to '.-' %(regex_t expected, got ", p.match, "x")
checkerror("^bad argument #1 to '.-' %(regex_t expected, got nil", gmatch, nil)
eq(T.pack(gc()).n, 0, "__gc with no argument")

do -- released explicitly: refused, and a second release does nothing
  local q = tovi.newPOSIX("a")
  eq(T.pack(q:__gc()).n, 0, "__gc returns nothing")
  checkerror("^bad argument #1 to '.-' %(regex_t already released%)", match, q, "a")
  checkerror("^bad argument #1 to '.-' %(regex_t already released%)", gmatch, q, "a", print)
  checkerror("released", function() return q:match("a") end)
  q:__gc()
  gc(q)
  check(getmetatable(q) == mt, "a released object keeps its metatable, and its mark")
  -- the collector's own call frees nothing twice (valgrind's runs see that)
  q = nil
  collectgarbage("collect")
end

do -- released from inside its own walk: never searched again
  local q = tovi.newPOSIX("a")
  local calls = 0
  checkerror("released", gmatch, q, "aaaa", function() calls = calls + 1; q:__gc() end)
  eq(calls, 1, "walk stopped after the release")
  checkerror("released", match, q, "a")
end

do -- released by a nested walk whose error the outer callback swallows
  local q = tovi.newPOSIX("a")
  local outer = 0
  checkerror("released", gmatch, q, "aaa", function()
    outer = outer + 1
    pcall(gmatch, q, "aa", function() q:__gc() end)
  end)
  eq(outer, 1, "outer walk stopped too")
end

do -- re-entered from its own callback, several deep
  local q = tovi.newPOSIX("(.)")
  local seen = {}
  local function nest(depth)
    return function(m)
      seen[#seen + 1] = depth .. m
      if depth < 4 then q:gmatch("xy", nest(depth + 1), 1) end
    end
  end
  eq(q:gmatch("ab", nest(1)), 2, "outer count")
  eq(seen, { "1a", "2x", "3x", "4x", "1b", "2x", "3x", "4x" }, "nested walks keep their own positions")
  local inner = {}
  q:gmatch("ab", function(m) inner[#inner + 1] = { m, (q:match("zq")) } end)
  eq(inner, { { "a", 1 }, { "b", 1 } }, "match inside gmatch on the same pattern")
end

do -- the collector running inside the callback
  local q = tovi.newPOSIX("([a-z]+)")
  local words = {}
  local n = q:gmatch(string.rep("word ", 200), function(_, caps)
    collectgarbage("collect")
    words[#words + 1] = caps[1]
  end)
  eq(n, 200, "walk survives full collections")
  eq(words[200], "word", "captures survive full collections")
end

do -- yielding across the walk is refused cleanly
  local q = tovi.newPOSIX("a")
  local co = coroutine.create(function() return q:gmatch("aa", function() coroutine.yield(1) end) end)
  local ok, err = coroutine.resume(co)
  eq(ok, false, "yield inside the callback fails")
  check(type(err) == "string" and err:find("yield") ~= nil, "clean yield error: " .. tostring(err))
  eq(q:gmatch("aa", function() end), 2, "pattern still usable afterwards")
end

do -- many groups: 300 fit; when the stack cannot take them, "too many captures"
  local pat = string.rep("(a)", 300)
  local p300 = tovi.newPOSIX(pat)
  local s, e, caps = p300:match(string.rep("a", 300))
  eq({ s, e, caps.n, caps[1], caps[300], #caps }, { 1, 300, 300, "a", "a", 300 }, "300 captures")
  local ncalls = p300:gmatch(string.rep("a", 600), function(_, c) eq(#c, 300, "300 in gmatch") end)
  eq(ncalls, 2, "gmatch with 300 captures")
  local token = {}
  local ok, err = pcall(p300.gmatch, p300, string.rep("a", 900), function() error(token) end)
  check(not ok and rawequal(err, token), "an error in the callback leaves a wide walk")
  -- fill the stack with extra (ignored) arguments until 300 more slots do
  -- not fit. How many a C function may have depends on how Lua was built
  -- (8000 on 5.1 and LuaJIT, 1000000 after, by default): find it out
  local unpack = table.unpack or unpack
  local lo, hi = 1, 2 ^ 24
  while hi - lo > 1 do
    local mid = math.floor((lo + hi) / 2)
    -- (through a Lua function, so that pcall's own result finds room:
    -- an API-checked 5.1 asserts when pcall pushes past a full stack)
    if pcall(function(n) return (select("#", unpack({}, 1, n))) end, mid) then lo = mid else hi = mid end
  end
  local room = lo - 100
  -- pcall is called directly: a Lua vararg helper would copy the filler
  local ok1, err1 = pcall(p300.match, p300, "a", unpack({}, 1, room))
  local ok2, err2 = pcall(p300.gmatch, p300, "a", print, 1, unpack({}, 1, room))
  for _, r in ipairs { { ok1, err1 }, { ok2, err2 } } do
    check(r[1] == false and tostring(r[2]):find("too many captures", 1, true),
          "too many captures: " .. tostring(r[2]))
  end
end

do -- offsets the C library gets wrong are refused, never used: glibc in a
  -- UTF-8 locale has returned a capture ending before it starts here
  local old = os.setlocale(nil)
  if os.setlocale("C.UTF-8") then
    -- (a C library may refuse the pattern's broken character in UTF-8)
    local okc, q = pcall(tovi.newPOSIX, "([\195\169x])?\195")
    local s = "\195\169\128x\169Ab\195\n\n\195\169"
    if not okc then
      check(type(q) == "string" and #q > 0, "refused by regcomp with its message: " .. tostring(q))
    else
      local ok, a, b, caps = pcall(q.match, q, s)
      if ok then
        check(a and a >= 1 and b <= #s and (caps[1] == nil or #caps[1] <= 2), "a sound match in C.UTF-8")
      else
        check(tostring(a):find("offsets outside the subject", 1, true), "refused: " .. tostring(a))
      end
    end
    os.setlocale(old)
  end
end

T.done("misuse")
