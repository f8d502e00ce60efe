-- tovi.string against other implementations of the same operations:
-- Lua's own string library on patterns that mean the same in both
-- syntaxes, grep -iE for the i flag, a line-by-line walk for the n flag,
-- and python3's re.split for split (skipped, in one line, without python3).
local T = require "helpers"
local eq = T.eq
local S = require "tovi.string"

-- Lua 5.4's rules for init and for empty matches are S's; older Luas (and
-- LuaJIT) take an empty match right after a non-empty one, and clip init
-- past the end instead of failing, so there only patterns that cannot
-- match empty, and inits within the subject, are compared.
local v54 = (_VERSION == "Lua 5.4" or _VERSION == "Lua 5.5") and not jit

-- {POSIX, Lua, can match empty, has groups}
local pairs_ = {
  { "[0-9]+", "%d+", false },
  { "a*", "a*", true },
  { "[^,]*", "[^,]*", true },
  { "x*", "x*", true },
  { "b?", "b?", true },
  { ".", ".", false },
  { "([0-9]+),([0-9]+)", "(%d+),(%d+)", false, true },
  { "a$", "a$", false },
  { "[a-z]+", "%l+", false },
  { "(a)(b*)", "(a)(b*)", false, true },
  { "[ab][^ab]", "[ab][^ab]", false },
}
local alphabet = { "a", "b", ",", "x", "1", "2", " ", "\n", "ab" }
math.randomseed(42)
local function subject()
  local t = {}
  for i = 1, math.random(0, 10) do t[i] = alphabet[math.random(#alphabet)] end
  return table.concat(t)
end

local function lua_gmatch(s, lp, init)
  local out = {}
  if init and v54 then
    for a, b in string.gmatch(s, lp, init) do out[#out + 1] = { a, b } end
  else
    for a, b in string.gmatch(s, lp) do out[#out + 1] = { a, b } end
  end
  return out
end

local function repls(has_groups)
  local r = {
    "<%0>", "%%", "[%1]", "",
    { a = "A", b = false, ["1"] = 7, ["12"] = "twelve" },
    function(x, y) if x == "a" then return nil end return "(" .. x .. (y or "") .. ")" end,
  }
  if has_groups then r[#r + 1] = "%2-%1" end
  return r
end

local compared = 0
for _, pr in ipairs(pairs_) do
  local pp, lp, empty, groups = pr[1], pr[2], pr[3], pr[4]
  local comparable = v54 or not empty
  for _ = 1, 150 do
    local s = subject()
    for init = -12, 12 do
      local within = init >= -#s and init <= #s + 1
      if v54 or within then
        local what = pp .. " " .. T.show(s) .. " " .. init
        eq(T.pack(S.find(s, pp, init)), T.pack(string.find(s, lp, init)), "find " .. what)
        eq(T.pack(S.match(s, pp, init)), T.pack(string.match(s, lp, init)), "match " .. what)
        compared = compared + 2
      end
      if comparable and (init == 1 or v54) then
        local mine = {}
        for a, b in S.gmatch(s, pp, init) do mine[#mine + 1] = { a, b } end
        local theirs = lua_gmatch(s, lp, init)
        eq(mine, theirs, "gmatch " .. pp .. " " .. T.show(s) .. " " .. init)
        eq(S.count(s, pp, init), #theirs, "count " .. pp .. " " .. T.show(s) .. " " .. init)
        compared = compared + 2
      end
    end
    if comparable then
      for _, r in ipairs(repls(groups)) do
        -- (5.2 reads a negative n as no limit; 5.1 and 5.3 on, as none)
        for _, n in ipairs { false, 0, 1, 2, _VERSION ~= "Lua 5.2" and -1 or 3 } do
          local a = n and T.pack(pcall(S.gsub, s, pp, r, n)) or T.pack(pcall(S.gsub, s, pp, r))
          local b = n and T.pack(pcall(string.gsub, s, lp, r, n)) or T.pack(pcall(string.gsub, s, lp, r))
          eq(a, b, "gsub " .. pp .. " " .. T.show(s) .. " " .. T.show(r) .. " " .. tostring(n))
          compared = compared + 1
        end
      end
    end
  end
end
-- anchors: find, match and gsub without init
for _ = 1, 300 do
  local s = subject()
  eq(T.pack(S.find(s, "^a")), T.pack(string.find(s, "^a")), "find ^a " .. T.show(s))
  eq(T.pack(S.match(s, "^(a+)")), T.pack(string.match(s, "^(a+)")), "match ^(a+) " .. T.show(s))
  eq(T.pack(S.gsub(s, "^a", "<%0>")), T.pack(string.gsub(s, "^a", "<%0>")), "gsub ^a " .. T.show(s))
  compared = compared + 3
end
print(string.format("%d comparisons with Lua's string library", compared))

do -- i against grep -iE, line by line
  local lines = { "Hello World", "hello", "HELLO there", "say HeLLo", "bye", "ABC-123", "abc_123", "x" }
  local patterns = { "hello", "^h", "WORLD$", "[a-c]+-[0-9]", "L{2}", "(he|by)" }
  local file = os.tmpname()
  local f = assert(io.open(file, "w"))
  f:write(table.concat(lines, "\n"), "\n")
  f:close()
  for _, pat in ipairs(patterns) do
    local out, rc = T.capture("LC_ALL=C grep -iE " .. T.sh(pat) .. " " .. T.sh(file))
    T.check(rc == 0 or rc == 1, "grep ran: " .. tostring(rc))
    local p = S.compile(pat, "i")
    local mine = {}
    for _, line in ipairs(lines) do
      if S.find(line, p) then mine[#mine + 1] = line .. "\n" end
    end
    eq(table.concat(mine), out, "i flag against grep -iE " .. pat)
  end
  os.remove(file)
end

do -- n against searching each line on its own
  local function walk(text, p)
    local found, init = {}, 1
    while true do
      local s, e = S.find(text, p, init)
      if not s then return found end
      found[#found + 1] = s .. "-" .. e
      init = e + 1
    end
  end
  for _, pat in ipairs { "^[a-z]+", "[0-9]+$", "^a.*b$", "b[^x]+", "^.", ".$" } do
    local pn = S.compile(pat, "n")
    for _ = 1, 100 do
      local text = subject()
      local per_line, at = {}, 0
      for line in (text .. "\n"):gmatch("([^\n]*)\n") do
        for _, m in ipairs(walk(line, pat)) do
          local s, e = m:match("(%d+)-(%d+)")
          per_line[#per_line + 1] = (tonumber(s) + at) .. "-" .. (tonumber(e) + at)
        end
        at = at + #line + 1
      end
      eq(walk(text, pn), per_line, "n flag " .. pat .. " over " .. T.show(text))
    end
  end
end

do -- split against python3's re.split, on patterns that cannot match empty
  local _, rc = T.capture("python3 -c 'import re' 2>/dev/null")
  if rc ~= 0 then
    print("python3 missing: split not compared with re.split")
  else
    local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
    local cases = {}
    for _, pat in ipairs { ",", ", *", "[0-9]+", "x+", "[ab]+", "a|b", "\n" } do
      for _ = 1, 40 do
        local max = ({ false, 1, 2, 3 })[math.random(4)]
        cases[#cases + 1] = { pat, subject(), max }
      end
    end
    local script = os.tmpname()
    local f = assert(io.open(script, "w"))
    f:write("import re\n")
    for _, c in ipairs(cases) do
      f:write(string.format("print(','.join(x.hex() for x in "
                            .. "re.split(bytes.fromhex('%s'), bytes.fromhex('%s'), maxsplit=%d)))\n",
                            hex(c[1]), hex(c[2]), c[3] or 0))
    end
    f:close()
    local out, prc = T.capture("python3 " .. T.sh(script))
    os.remove(script)
    eq(prc, 0, "python3 ran")
    local i = 0
    for line in out:gmatch("([^\n]*)\n") do
      i = i + 1
      local c = cases[i]
      local mine = {}
      local pieces = c[3] and S.split(c[2], c[1], c[3]) or S.split(c[2], c[1])
      for _, piece in ipairs(pieces) do mine[#mine + 1] = hex(piece) end
      eq(table.concat(mine, ","), line, "split " .. T.show(c[1]) .. " " .. T.show(c[2]) .. " " .. tostring(c[3]))
    end
    eq(i, #cases, "python3 answered every case")
  end
end

T.done("string vs")
