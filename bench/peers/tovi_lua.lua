-- W2, W3 and W6 by tovi and by Lua's own functions on FILE, best of three
-- (CPU seconds), and the literal searches W1, W4 and W7 beside one pass
-- over the text (a plain find of an absent byte: one memchr):
-- lua tovi_lua.lua MODULE_DIR FILE
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local S = require "tovi.string"
local text = assert(io.open(arg[2], "rb")):read("*a")
local best = dofile((arg[0]:match("^.*/") or "") .. "best.lua")
local d, c2 = S.compile("[0-9]+"), S.compile("user=(u[0-9]+) status=(ok|fail)")
print(string.format("tovi W2 %.3f", best(function() S.count(text, d) end)))
print(string.format("tovi W3 %.3f", best(function() S.count(text, c2) end)))
print(string.format("tovi W6 %.3f", best(function() S.gsub(text, d, "#") end)))
print(string.format("Lua W2 %.3f", best(function() local n = 0 for _ in text:gmatch("%d+") do n = n + 1 end end)))
print(string.format("Lua W3 %.3f", best(function()
  local n = 0 for _ in text:gmatch("user=(u%d+) status=(%a+)") do n = n + 1 end end)))
print(string.format("Lua W6 %.3f", best(function() text:gsub("%d+", "#") end)))

-- plain finds from Lua, one after another
local function plain_count(s, word)
  local n, at = 0, 1
  while true do
    local _, e = s:find(word, at, true)
    if not e then return n end
    n, at = n + 1, e + 1
  end
end
print(string.format("pass W0 %.4f", best(function() text:find("\1", 1, true) end)))
print(string.format("tovi W1 %.4f", best(function() S.count(text, "status=fail") end)))
print(string.format("tovi W4 %.4f", best(function() S.count(text, "(error|warning|fatal)") end)))
print(string.format("Lua W4 %.4f", best(function()
  return plain_count(text, "error") + plain_count(text, "warning") + plain_count(text, "fatal") end)))
local icase = S.compile("ERROR", "i")
print(string.format("tovi W7 %.4f", best(function() S.count(text, icase) end)))
print(string.format("Lua W7 %.4f", best(function() plain_count(text:lower(), "error") end)))
-- W5: one find a line, of a pattern whose literal prefix most lines lack
local lines = {}
for l in text:gmatch("[^\n]+") do lines[#lines + 1] = l end
local function per_line(find, p)
  local n = 0
  for j = 1, #lines do if find(lines[j], p) then n = n + 1 end end
  return n
end
local w5 = S.compile("^2026-12-31T13:[0-9]{2}.* sshd\\[")
print(string.format("tovi W5 %.4f", best(function() per_line(S.find, w5) end)))
print(string.format("Lua W5 %.4f", best(function() per_line(string.find, "^2026%-12%-31T13:%d%d.* sshd%[") end)))
