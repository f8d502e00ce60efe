-- tovi's time in C.UTF-8 over its time in C, on ASCII text, for the
-- workloads of the peers, W5 (one S.find a line), W3x (both captures of
-- every match, by S.gmatch) and W8 (nine fields of each of 20,000
-- access-log lines, one S.match a line), best of three (CPU seconds):
-- lua locales.lua MODULE_DIR FILE
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local S = require "tovi.string"
local text = assert(io.open(arg[2], "rb")):read("*a")
local lines = {}
for l in text:gmatch("[^\n]+") do lines[#lines + 1] = l end
local access, seed = {}, 4242
for i = 1, 20000 do
  seed = (seed * 1103515245 + 12345) % 2147483648
  local x = seed // 65536
  access[i] = string.format(
    '198.51.%d.%d - %s [31/Dec/2026:%02d:%02d:%02d +0000] "%s %s HTTP/1.1" %d %d "-" "curl/8.5.0"',
    x % 256, x // 256 % 256, ({ "-", "alice", "bob" })[x % 3 + 1], x % 24, x % 60, x // 7 % 60,
    ({ "GET", "POST" })[x % 2 + 1], ({ "/", "/api/items", "/login" })[x % 3 + 1], x % 16 == 0 and 404 or 200, x % 40000)
end
local best = dofile((arg[0]:match("^.*/") or "") .. "best.lua")
local function times()
  local d, c2 = S.compile("[0-9]+"), S.compile("user=(u[0-9]+) status=(ok|fail)")
  local w5 = S.compile("^2026-12-31T13:[0-9]{2}.* app\\[")
  local w8 = S.compile('^([^ ]+) ([^ ]+) ([^ ]+) \\[([^]]+)\\] "([A-Z]+) ([^ ]*) ([^"]*)" ([0-9]+) ([0-9]+|-)')
  return {
    W2 = best(function() S.count(text, d) end),
    W3 = best(function() S.count(text, c2) end),
    W6 = best(function() S.gsub(text, d, "#") end),
    W5 = best(function() local find = S.find for i = 1, #lines do find(lines[i], w5) end end),
    W3x = best(function() for _, _ in S.gmatch(text, c2) do end end),
    W8 = best(function()
      local match = S.match
      for i = 1, #access do assert(match(access[i], w8)) end
    end),
  }
end
assert(os.setlocale("C", "ctype") and os.setlocale("C", "collate"))
local c = times()
if not (os.setlocale("C.UTF-8", "ctype") and os.setlocale("C.UTF-8", "collate")) then
  print("C.UTF-8: not available")
  return
end
local u = times()
for _, w in ipairs({ "W2", "W3", "W6", "W5", "W3x", "W8" }) do
  print(string.format("%s: C %.3f s, C.UTF-8 %.3f s, C.UTF-8/C %.2f", w, c[w], u[w], u[w] / c[w]))
end
