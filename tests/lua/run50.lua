-- The case tables of the behaviour and misuse scripts, run on Lua 5.0,
-- which cannot parse those scripts (no "#", "select" or "..." in
-- expressions) and loads C modules with loadlib, not require.
--   lua run50.lua TESTS_LUA_DIR TOVI_SO
local dir, so = arg[1], arg[2]
local open, err = loadlib(so, "luaopen_tovi")
if not open then error("loadlib " .. so .. ": " .. tostring(err)) end
local lib = open()
local cases = dofile(dir .. "/cases.lua")

local failures, checks = 0, 0
local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  local out = {}
  for k, x in pairs(v) do table.insert(out, tostring(k) .. "=" .. show(x)) end
  table.sort(out)
  return "{" .. table.concat(out, ", ") .. "}"
end
local function same(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then return a == b end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end
local function eq(got, want, what)
  checks = checks + 1
  if not same(got, want) then
    failures = failures + 1
    print("FAIL " .. what .. ": got " .. show(got) .. ", want " .. show(want))
  end
end
local function checkerror(msg, f, args)
  checks = checks + 1
  local ok, e = pcall(f, unpack(args))
  if ok or type(e) ~= "string" or not string.find(e, msg) then
    failures = failures + 1
    print("FAIL " .. msg .. ": raised " .. show(e))
  end
end
-- results with their count, so that "no results" is visible
local function results(f, args)
  local r = { f(unpack(args)) }
  r.n = table.getn(r)
  return r
end

eq(lib == tovi, true, "the result is the global tovi")
for i, c in ipairs(cases.match) do
  local what = "match case " .. i .. " " .. show(c[1]) .. " ~ " .. show(c[2])
  local p = tovi.newPOSIX(c[1])
  local r = results(p.match, { p, c[2] })
  if c[3] then
    eq(r, { n = 3, c[3], c[4], c[5] }, what)
  else
    eq(r.n, 0, what .. ": no values at all")
  end
end

for i, c in ipairs(cases.gmatch) do
  local what = "gmatch case " .. i .. " " .. show(c[1]) .. " ~ " .. show(c[2])
  local seen = {}
  local f = function(m, caps, extra)
    table.insert(seen, { m, caps })
    if extra ~= nil then eq(extra, nil, what .. ": two arguments") end
  end
  local p = tovi.newPOSIX(c[1])
  local n
  if c[3] ~= false then n = p:gmatch(c[2], f, c[3]) else n = p:gmatch(c[2], f) end
  eq(seen, c[4], what)
  eq(n, table.getn(c[4]), what .. ": count")
end

local q = tovi.newPOSIX("zzz")
for _, c in ipairs(cases.argerrors) do
  local args = { q }
  for k = 1, c[2].n do args[k + 1] = c[2][k] end
  args.n = c[2].n + 1
  checkerror("^bad argument #" .. c[3] .. " to .- %(" .. string.gsub(c[4], "(%p)", "%%%1") .. "%)",
             q[c[1]], args)
end

local p = tovi.newPOSIX("(a)")
local mt = getmetatable(p)
local copy = {}
for k, v in pairs(mt) do copy[k] = v end
for _, f in ipairs(cases.foreign(mt, copy)) do
  checkerror("^bad argument #1 to .- %(regex_t expected, got ", p.match, { f[2], "a" })
  checkerror("^bad argument #1 to .- %(regex_t expected, got ", p.gmatch, { f[2], "a", print })
  eq(results(p.__gc, { f[2] }).n, 0, "__gc on " .. f[1] .. " returns nothing")
end

-- released: refused, and a second release does nothing
p:__gc()
checkerror("regex_t already released", p.match, { p, "a" })
p:__gc()
local released = tovi.newPOSIX("a")
local calls = 0
checkerror("released", released.gmatch, { released, "aaa", function() calls = calls + 1; released:__gc() end })
eq(calls, 1, "the walk stopped after the release")

-- finalisers that compile: the collector step a compile makes must not run
-- the next finaliser inside this one, nesting them until the C stack ends
if newproxy then
  local ran, depth, deepest = 0, 0, 0
  local function fin()
    depth = depth + 1
    if depth > deepest then deepest = depth end
    ran = ran + 1
    local b = tovi.newPOSIX("(b+)")
    if b:match("abbc") ~= 2 then ran = -1 / 0 end
    depth = depth - 1
  end
  local ok, e = pcall(function()
    for _ = 1, 2000 do getmetatable(newproxy(true)).__gc = fin end
    collectgarbage()
  end)
  collectgarbage()
  -- (a compile's step runs the pending finalisers, never again inside one
  -- of them; 5.0's own collection, when a finaliser's allocations reach
  -- its threshold, can add a level of its own, as it would for any module:
  -- here 3 with the guard, 4 without it)
  eq({ ok, ran, deepest <= 3 }, { true, 2000, true },
     "compiling finalisers: " .. tostring(e) .. ", " .. deepest .. " deep")
end

print(string.format("cases on %s: %d checks", _VERSION, checks))
if failures > 0 then
  print(failures .. " of " .. checks .. " checks failed")
  os.exit(1)
end
