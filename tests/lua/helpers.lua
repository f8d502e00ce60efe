-- Small helpers shared by the Lua test scripts.
local M = {}

M.failures = 0
M.checks = 0

local function show(v)
  if type(v) ~= "table" then
    return type(v) == "string" and string.format("%q", v) or tostring(v)
  end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local out = {}
  for _, k in ipairs(keys) do out[#out + 1] = tostring(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(out, ", ") .. "}"
end
M.show = show

local function same(a, b)
  if type(a) ~= "table" or type(b) ~= "table" then
    -- integers and floats with the same value count as the same here;
    -- integer-ness is checked on its own where it matters
    return a == b
  end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k in pairs(b) do if a[k] == nil then return false end end
  return true
end
M.same = same

function M.fail(what, msg)
  M.failures = M.failures + 1
  io.stderr:write("FAIL ", what, ": ", msg, "\n", debug.traceback("", 2), "\n")
end

function M.check(cond, what)
  M.checks = M.checks + 1
  if not cond then M.fail(what, "condition is false") end
end

function M.eq(got, want, what)
  M.checks = M.checks + 1
  if not same(got, want) then
    M.fail(what, "got " .. show(got) .. ", want " .. show(want))
  end
end

-- f(...) must raise; the message must match the Lua pattern msg (or equal
-- the value msg exactly when plain is true).
function M.checkerror(msg, f, ...)
  M.checks = M.checks + 1
  local ok, err = pcall(f, ...)
  if ok then
    M.fail(msg, "no error raised")
  elseif type(err) ~= "string" or not string.find(err, msg) then
    M.fail(msg, "raised " .. show(err))
  end
  return err
end

-- A fixed generator from seed, the same sequence on every Lua: pick(n)
-- gives 1 to n, one(t) an element of t.
function M.generator(seed)
  local function pick(n)
    seed = (seed * 1103515245 + 12345) % 2147483648
    return math.floor(seed / 65536) % n + 1
  end
  return pick, function(t) return t[pick(#t)] end
end

-- Values packed with their count, so that "no results" is visible.
function M.pack(...) return { n = select("#", ...), ... } end

M.has_integers = math.type ~= nil

-- On Lua 5.3 and later a position must be an integer, not a float.
function M.isint(v)
  if M.has_integers then return math.type(v) == "integer" end
  return type(v) == "number" and v == math.floor(v)
end

-- Shell quoting, and a command's output with its exit status (5.1's
-- popen cannot give the status, so the shell prints it).
function M.sh(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end

function M.capture(cmd)
  local p = assert(io.popen(cmd .. "; echo \"rc=$?\""))
  local out = p:read("*a")
  p:close()
  local body, rc = out:match("^(.-)rc=(%d+)\n$")
  return body, tonumber(rc)
end

-- Every operation of both modules, one entry each: its name, whether it
-- is the core's (a method of a pattern object) or tovi.string's (which
-- takes a pattern object or a string), whether it reads the captures,
-- whether it walks (searches again after a match), and run(p, s), which
-- calls it on the pattern and a subject and returns what it gives as one
-- value. The scripts that try every operation take them from here, so
-- that a new one is tried by all of them.
local function walk_core(p, s)
  local w = {}
  local n = p:gmatch(s, function(m, c) w[#w + 1] = { m, c } end)
  return { n, w }
end
local function iterate(p, s)
  local S, out = require "tovi.string", {}
  for a, b in S.gmatch(s, p) do out[#out + 1] = { a, b } end
  return out
end
local function lines(p, s)
  local S, out = require "tovi.string", {}
  for n, line, a, b, c in S.lines(s, p) do out[#out + 1] = { n, line, a, b, c } end
  return out
end
-- S.linefinds' first 40 matches (the walk past them is gmatch's and lines')
local function linefinds(p, s)
  local S, out = require "tovi.string", {}
  for n, a, b, c in S.linefinds(s, p) do
    out[#out + 1] = { n, a, b, c }
    if #out == 40 then break end
  end
  return out
end
-- S.at at every place of a short subject, and the first 40 of a long one
local function at_each(p, s)
  local S, out = require "tovi.string", {}
  for i = 1, math.min(#tostring(s) + 1, 40) do out[i] = M.pack(S.at(s, p, i)) end
  return out
end
local function string_op(name, ...)
  local extra = { n = select("#", ...), ... }
  return function(p, s)
    local S = require "tovi.string"
    return M.pack(S[name](s, p, (table.unpack or unpack)(extra, 1, extra.n)))
  end
end
M.operations = {
  { name = "p:match", core = true, captures = true, run = function(p, s) return M.pack(p:match(s)) end },
  { name = "p:gmatch", core = true, captures = true, walk = true, run = walk_core },
  { name = "find", captures = true, run = string_op("find") },
  { name = "match", captures = true, run = string_op("match") },
  { name = "gmatch", captures = true, walk = true, run = iterate },
  { name = "gsub", captures = true, walk = true, run = string_op("gsub", "<%1>") },
  { name = "gsub function", captures = true, walk = true,
    run = string_op("gsub", function(x) return "[" .. x .. "]" end) },
  { name = "gsub table", captures = true, walk = true, run = string_op("gsub", {}) },
  { name = "gsub whole", walk = true, run = string_op("gsub", "<%0>") },
  { name = "gsub verbatim", walk = true, run = string_op("gsub", "#") },
  { name = "gsub verbatim, at most 70", walk = true, run = string_op("gsub", "--", 70) },
  { name = "split", walk = true, run = string_op("split") },
  { name = "count", walk = true, run = string_op("count") },
  -- its searches after the first begin at a line's start (line = true)
  { name = "lines", captures = true, line = true, run = lines },
  { name = "linefinds", captures = true, walk = true, line = true, run = linefinds },
  { name = "at", captures = true, run = at_each },
}

-- The shortcuts of p (literals and matcher, one block), as a script with
-- the debug library can reach them, and p's place for them emptied, which
-- leaves every search to regexec.
if debug.getuservalue and _VERSION ~= "Lua 5.2" then
  M.getuv = function(p) return debug.getuservalue(p) end
  M.setuv = function(p, v) debug.setuservalue(p, v) end
elseif debug.getfenv or debug.getuservalue then
  -- 5.1 and LuaJIT: an environment table; 5.2: a table user value
  local get = debug.getfenv or debug.getuservalue
  local set = debug.setfenv or debug.setuservalue
  M.getuv = function(p) local t = get(p) return type(t) == "table" and t[1] or nil end
  M.setuv = function(p, v) set(p, { v }) end
else -- 5.0: patterns keep no shortcuts
  M.getuv = function() return nil end
  M.setuv = function() end
end
-- p with its shortcuts taken away, so that every search of it is regexec's.
function M.bare(p)
  M.setuv(p, nil)
  return p
end
function M.has_shortcuts(p) return type(M.getuv(p)) == "userdata" end

-- Every operation of both modules on p and s, as one string (tovi.string's
-- alone for a pattern given as a string), with several inits and limits.
function M.answers(p, s)
  local S = require "tovi.string"
  local out = {}
  local function add(...) out[#out + 1] = show({ n = select("#", ...), ... }) end
  -- the core's three first (a string pattern has none of them)
  if type(p) ~= "string" then
    local w = {}
    add(pcall(p.gmatch, p, s, function(m, c) w[#w + 1] = { m, c } end, 2), w)
  end
  for _, op in ipairs(M.operations) do
    if not op.core or type(p) ~= "string" then add(pcall(op.run, p, s)) end
  end
  for _, init in ipairs({ 1, 2, 3, #s, #s + 1, -2 }) do
    add(pcall(S.find, s, p, init))
    add(pcall(S.match, s, p, init))
  end
  for _, init in ipairs({ 1, 3 }) do
    local g = {}
    add(pcall(function() for a, b in S.gmatch(s, p, init) do g[#g + 1] = { a, b } end end), g)
    add(pcall(S.count, s, p, init))
  end
  add(pcall(S.gsub, s, p, "#", 1))
  add(pcall(S.gsub, s, p, function(x) if #x % 2 == 0 then return "[" .. x .. "]" end end))
  add(pcall(S.gsub, s, p, { a = "A", ["é"] = 1 }))
  add(pcall(S.split, s, p, 1))
  return table.concat(out, "\0") -- which %q never leaves unescaped
end

-- The first of the answers (as M.answers gives them) where a and b
-- differ: its number and the two.
function M.first_difference(a, b)
  local la, lb = {}, {}
  for l in (a .. "\0"):gmatch("([^%z]*)%z") do la[#la + 1] = l end
  for l in (b .. "\0"):gmatch("([^%z]*)%z") do lb[#lb + 1] = l end
  local k = 1
  while la[k] == lb[k] do k = k + 1 end
  return k, la[k], lb[k]
end

function M.done(name)
  local v = (jit and jit.version) or _VERSION
  print(string.format("%s on %s: %d checks", name, v, M.checks))
  if M.failures > 0 then print(string.format("%d of %d checks failed", M.failures, M.checks)) end
  os.exit(M.failures == 0 and 0 or 1)
end

return M
