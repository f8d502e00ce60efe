-- tovi's time in C.UTF-8 over its time in C, on ASCII text, for the
-- workloads of the peers and W5 (one S.find a line), best of three (CPU
-- seconds): lua locales.lua MODULE_DIR FILE
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local S = require "tovi.string"
local text = assert(io.open(arg[2], "rb")):read("*a")
local lines = {}
for l in text:gmatch("[^\n]+") do lines[#lines + 1] = l end
local function best(f)
  local b = math.huge
  for _ = 1, 3 do
    local c = os.clock()
    f()
    b = math.min(b, os.clock() - c)
  end
  return b
end
local function times()
  local d, c2 = S.compile("[0-9]+"), S.compile("user=(u[0-9]+) status=(ok|fail)")
  local w5 = S.compile("^2026-12-31T13:[0-9]{2}.* app\\[")
  return {
    W2 = best(function() S.count(text, d) end),
    W3 = best(function() S.count(text, c2) end),
    W6 = best(function() S.gsub(text, d, "#") end),
    W5 = best(function() local find = S.find for i = 1, #lines do find(lines[i], w5) end end),
  }
end
assert(os.setlocale("C", "ctype") and os.setlocale("C", "collate"))
local c = times()
if not (os.setlocale("C.UTF-8", "ctype") and os.setlocale("C.UTF-8", "collate")) then
  print("C.UTF-8: not available")
  return
end
local u = times()
for _, w in ipairs({ "W2", "W3", "W6", "W5" }) do
  print(string.format("%s: C %.3f s, C.UTF-8 %.3f s, C.UTF-8/C %.2f", w, c[w], u[w], u[w] / c[w]))
end
