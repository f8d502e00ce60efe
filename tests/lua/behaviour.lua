-- What a script sees of tovi: module surface, compile, match and gmatch.
local T = require "helpers"
local eq, check, checkerror, pack = T.eq, T.check, T.checkerror, T.pack

local lib = require "tovi"

-- module surface -----------------------------------------------------------
eq(rawequal(lib, tovi), true, "require returns the global tovi")
do
  local keys = {}
  for k, v in pairs(lib) do keys[#keys + 1] = k; check(type(v) == "function", k) end
  eq(keys, { "newPOSIX" }, "library table holds newPOSIX alone")
end
eq(rawequal(require "tovi", lib), true, "second require, same table")

local p = tovi.newPOSIX("a")
do
  local mt = getmetatable(p)
  eq(rawequal(debug.getregistry()["regex_t"], mt), true, "registry holds the metatable")
  eq(rawequal(mt.__index, mt), true, "__index is the metatable itself")
  for _, name in ipairs { "match", "gmatch", "__gc" } do
    eq(type(p[name]), "function", "p." .. name)
  end
  eq(p.newPOSIX, nil, "constructor only in the library table")
end

-- compile ----------------------------------------------------------------
do
  -- the value is the C library's message alone: no position, no pattern
  local ok, err = pcall(tovi.newPOSIX, "(ab")
  eq(ok, false, "unbalanced ( fails")
  check(type(err) == "string" and #err > 0 and not err:find("(ab", 1, true)
        and not err:find("^[%w_./]+:%d+:"), "compile error is the bare message: " .. tostring(err))
  checkerror("^bad argument #1 to '.-' %(string expected, got no value%)", tovi.newPOSIX)
  checkerror("^bad argument #1 to '.-' %(string expected, got table%)", tovi.newPOSIX, {})
  checkerror("^bad argument #1 to '.-' %(string expected, got nil%)", tovi.newPOSIX, nil)
end

local cases = require "cases"
local match_cases, gmatch_cases = cases.match, cases.gmatch
for i, c in ipairs(match_cases) do
  local what = "match case " .. i .. " " .. T.show(c[1]) .. " ~ " .. T.show(c[2])
  local r = pack(tovi.newPOSIX(c[1]):match(c[2]))
  if c[3] then
    eq(r, { n = 3, c[3], c[4], c[5] }, what)
    check(T.isint(r[1]) and T.isint(r[2]) and T.isint(r[3].n), what .. ": integers")
  else
    eq(r.n, 0, what .. ": no values at all")
  end
end
eq(pack(tovi.newPOSIX("2"):match(123)), { n = 3, 2, 2, { n = 0 } }, "number subject")
eq(tostring((tovi.newPOSIX("b"):match("abc"))), "2", "start prints as an integer")
eq(pack(p:match("a", "ignored", 3)), { n = 3, 1, 1, { n = 0 } }, "extra arguments ignored")

-- gmatch -------------------------------------------------------------------
local function walk(pat, subject, ...)
  local seen = {}
  local n = tovi.newPOSIX(pat):gmatch(subject, function(m, caps, extra)
    seen[#seen + 1] = { m, caps }
    check(extra == nil, "callback gets two arguments")
  end, ...)
  return n, seen
end

for i, c in ipairs(gmatch_cases) do
  local what = "gmatch case " .. i .. " " .. T.show(c[1]) .. " ~ " .. T.show(c[2])
  local n, seen
  if c[3] ~= false then n, seen = walk(c[1], c[2], c[3]) else n, seen = walk(c[1], c[2]) end
  eq(seen, c[4], what)
  eq(n, #c[4], what .. ": count")
  check(T.isint(n), what .. ": count is an integer")
end
if T.has_integers then
  -- an integer limit is taken exactly: the largest integer keeps its low bits
  eq(walk("a", "banana", math.maxinteger), 3, "math.maxinteger as limit")
  eq(walk("a", "banana", math.mininteger), 0, "math.mininteger as limit")
  -- a string that is an integer numeral is that integer, not a float
  eq(walk("a", "banana", "9007199254740993"), 1, "2^53 + 1 as a string limit")
  eq(walk("a", "banana", "9223372036854775807"), 3, "math.maxinteger as a string limit")
end

do -- the callback's table has no n, and it is fresh each time
  local tables = {}
  tovi.newPOSIX("(a)"):gmatch("aa", function(_, caps)
    eq(caps.n, nil, "gmatch captures have no n")
    tables[#tables + 1] = caps
  end)
  check(tables[1] ~= tables[2], "a new capture table per match")
end

do -- argument order and types
  local q = tovi.newPOSIX("zzz")
  local unpack = table.unpack or unpack
  -- and with more captures than the C frame holds, whose offsets go on the stack
  for _, pq in ipairs({ q, tovi.newPOSIX(("(z)"):rep(20)) }) do
    for _, c in ipairs(cases.argerrors) do
      checkerror("^bad argument #" .. c[3] .. " to .- %(" .. c[4]:gsub("(%p)", "%%%1") .. "%)",
                 pq[c[1]], pq, unpack(c[2], 1, c[2].n))
    end
  end
  for _, limit in ipairs(cases.limit_strings) do
    local as_number = tonumber(limit)
    if as_number then
      eq(tovi.newPOSIX("a"):gmatch("banana", function() end, limit), math.min(as_number, 3), "limit " .. T.show(limit))
    else
      checkerror("^bad argument #4 to .- %(number expected, got string%)", q.gmatch, q, "abc", print, limit)
    end
  end
  checkerror("^bad argument #1 to '.-' %(value expected%)", q.match)
  checkerror("^bad argument #1 to '.-' %(value expected%)", q.gmatch)
end

do -- an error in the callback reaches the caller unchanged
  local token = {}
  local ok, err = pcall(p.gmatch, p, "aaa", function() error(token) end)
  eq(ok, false, "callback error propagates")
  eq(rawequal(err, token), true, "the error value is the callback's own")
  local calls = 0
  pcall(p.gmatch, p, "aaa", function() calls = calls + 1; error("stop") end)
  eq(calls, 1, "no further search after the callback raised")
end

do -- gmatch over a long subject: every match found, linear walk
  local s = string.rep("ab1 ", 20000)
  eq(walk("[0-9]+", s), 20000, "20000 matches")
  eq(walk("^a", string.rep("a", 5000)), 5000, "^ anchors at each position")
end

T.done("behaviour")
