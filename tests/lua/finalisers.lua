-- A finaliser can run at any allocation a call makes, and a finaliser can
-- release the very pattern being used: the call must then refuse it, never
-- search it or read it.
local T = require "helpers"
require "tovi"
local S = require "tovi.string"

local function sentinel(f)  -- garbage whose finaliser calls f
  if newproxy then
    local u = newproxy(true)
    getmetatable(u).__gc = f
  else
    setmetatable({}, { __gc = f })
  end
end

local function pace(pause, stepmul)  -- the collector's pause and step size set, the old ones returned
  if _VERSION == "Lua 5.5" then
    return collectgarbage("param", "pause", pause), collectgarbage("param", "stepmul", stepmul)
  end
  return collectgarbage("setpause", pause), collectgarbage("setstepmul", stepmul)
end

-- {pattern, subject, operation, what it gives}: every operation, with
-- captures below and above the offsets kept in the C frame, string and
-- number subjects (a number becomes a new string); what each gives on a
-- pattern no finaliser touches is what it must give while it is live
local wide = string.rep("(1?)", 16)
local cases = {}
for _, pat in ipairs { "(1)", wide } do
  for _, subject in ipairs { "1", 1 } do
    for _, op in ipairs(T.operations) do
      cases[#cases + 1] = { pat, subject, op, op.run(tovi.newPOSIX(pat), subject) }
    end
  end
end

-- whether the operation gives what it gives undisturbed; a release may
-- land between two steps of an iterator
local function run(c, p)
  return T.same(c[3].run(p, c[2]), c[4])
end

do -- finalisers that run gsub while a gsub is under way, the collector at
  -- its fastest: each builds its result in a block of its own, though the
  -- gsub they run in took the block the last one left. First in the file:
  -- after thousands of finalisers that allocate, as below, Lua 5.4.4's
  -- collector finishes no cycle at these settings (5.4.8's does)
  local inner = ("f45 "):rep(3000)
  local want = inner:gsub("%d+", "<%0>")
  -- compiled first: on 5.1 a compile steps even a stopped collector
  local number, digit = S.compile("[0-9]+"), S.compile("[0-9]")
  local ran, wrong = 0, 0
  local function fin()
    ran = ran + 1
    if S.gsub(inner, number, "<%0>") ~= want then wrong = wrong + 1 end
  end
  local outer = ("g6 " .. ("h"):rep(300)):rep(400)
  local k, pause, stepmul = 0, nil, nil
  local function repl(d)
    k = k + 1
    if k == 2 then -- once the block is taken
      collectgarbage("restart")
      pause, stepmul = pace(0, 1000)
    end
    sentinel(fin)
    for _ = 1, 50 do local _ = {} end -- garbage, to keep the collector stepping
    return d .. d
  end
  collectgarbage("stop") -- till then
  S.gsub(outer, digit, "%0%0") -- leaves a block
  local r = S.gsub(outer, digit, repl)
  local during = ran
  pace(pause, stepmul)
  collectgarbage("collect")
  T.eq({ r == outer:gsub("%d", "%0%0"), wrong }, { true, 0 }, "the gsub and those its finalisers ran")
  T.check(during > 0 and ran == 400, "finalisers ran during the gsub: " .. during .. ", in all: " .. ran)
end

do -- finalisers that compile, at the default pace: the collector step a
  -- compile makes must not run the next finaliser inside this one (5.0 and
  -- 5.1 would nest them all)
  local ran, matched, depth, deepest = 0, 0, 0, 0
  local function fin()
    depth = depth + 1
    if depth > deepest then deepest = depth end
    ran = ran + 1
    local q = tovi.newPOSIX("(b+)")
    if q:match("abbc") == 2 then matched = matched + 1 end
    depth = depth - 1
  end
  local ok, err = pcall(function()
    for _ = 1, 2000 do sentinel(fin) end
    collectgarbage("collect")
  end)
  T.check(ok, "no error escapes into the script: " .. tostring(err))
  collectgarbage("collect")
  T.eq({ ran, matched }, { 2000, 2000 }, "every compiling finaliser ran once and matched")
  T.check(deepest <= 2, "finalisers nested " .. deepest .. " deep")
end

do -- a finaliser that runs the very iterator whose step is pushing its
  -- captures: each step, either one, gives the captures of one match, and
  -- the steps together give each match once. Match i is nested groups
  -- around i, each capture a string of its own, so that every push
  -- allocates far more than the subject holds and finalisers land there.
  local depth, parts = 12, {}
  for i = 1, 1000 do parts[i] = ("a"):rep(depth) .. ("x"):rep(200) .. i .. ("b"):rep(depth) .. " " end
  local it = S.gmatch(table.concat(parts), ("(a"):rep(depth) .. "x+[0-9]+" .. ("b)"):rep(depth))
  local seen, mixed, twice, inner = {}, 0, 0, 0
  local function take(first, ...)
    if first == nil then return false end
    local i = first:match("[0-9]+")
    for k = 1, select("#", ...) do
      if select(k, ...):match("[0-9]+") ~= i then mixed = mixed + 1 break end
    end
    if seen[i] then twice = twice + 1 end
    seen[i] = true
    return true
  end
  local function fin() -- steps the iterator, then arms itself again
    if take(it()) then
      inner = inner + 1
      sentinel(fin)
    end
  end
  -- settled first, and incremental where the collector has modes (Debian's
  -- 5.4 starts generational, whose minor cycles can leave the captures for
  -- a major one that this walk does not reach)
  local mode = _VERSION >= "Lua 5.4" and collectgarbage("incremental") or nil
  collectgarbage("collect")
  collectgarbage("collect")
  for _ = 1, 8 do sentinel(fin) end
  repeat until not take(it())
  if mode then collectgarbage(mode) end
  local n = 0
  for _ in pairs(seen) do n = n + 1 end
  T.eq({ mixed, twice, n }, { 0, 0, 1000 }, "re-entered steps: none mixed, none twice, none lost")
  T.check(inner > 0, "some steps ran inside a finaliser")
end

local modes = { "incremental" }
if _VERSION == "Lua 5.4" or _VERSION == "Lua 5.5" then modes[2] = "generational" end
for _, mode in ipairs(modes) do
  if mode == "generational" then collectgarbage("generational") end
  -- a step on nearly every allocation, so the finaliser lands in many places
  if mode == "incremental" then pace(0, 1000) end
  local released, calls = 0, 0
  for i, c in ipairs(cases) do
    for _ = 1, 300 do
      local p = tovi.newPOSIX(c[1])
      sentinel(function() p:__gc() end)
      local done = false
      while not done do
        calls = calls + 1
        local ok, r = pcall(run, c, p)
        if ok then
          T.check(r, "a live pattern gives the right result: case " .. i)
        else
          T.check(tostring(r):find("released", 1, true), "only a release error: " .. tostring(r))
          released = released + 1
          done = true
        end
        if calls % 1000 == 0 then collectgarbage() end
      end
    end
  end
  T.check(released == #cases * 300, mode .. ": every pattern was released and then refused")
  print(string.format("%s: %d calls, %d ended by a release", mode, calls, released))
end
if modes[2] then collectgarbage("incremental") end

T.done("finalisers")
