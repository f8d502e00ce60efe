-- tovi in C.UTF-8 over tovi in C on text beyond ASCII, best of three (CPU
-- seconds): the log of FILE with three words beyond ASCII (Latin, Greek,
-- Cyrillic, CJK) in one line of ten, for W1-W4, W6, W7 (S.count; W7f
-- S.find, W7g S.gsub); then 8 MiB of prose whose every line holds such
-- words, where class and dot patterns are counted by tovi and by regexec
-- alone (the pattern's shortcuts taken away: each search is one regexec):
-- lua beyond_ascii.lua MODULE_DIR FILE
package.cpath = arg[1] .. "/?.so;" .. package.cpath
local S = require "tovi.string"
local log = assert(io.open(arg[2], "rb")):read("*a")
local words = { "café", "naïve", "Ελλάδα", "λόγος", "Москва", "данные", "日本語", "東京", "Straße", "élan" }
local seed = 777
local function r(k) seed = (seed * 1103515245 + 12345) % 2147483648 return seed % k end
local lines, k = {}, 0
for l in log:gmatch("[^\n]+") do
  k = k + 1
  if k % 10 == 0 then
    l = l .. " note=" .. words[r(#words) + 1] .. " " .. words[r(#words) + 1] .. " " .. words[r(#words) + 1]
  end
  lines[k] = l
end
local text = table.concat(lines, "\n") .. "\n"
local prose, n = {}, 0
while n < 8 * 1024 * 1024 do
  local t = {}
  local plain = { "the", "Word", "of", "data", "Line", "and" }
  for i = 1, 10 do t[i] = r(3) == 0 and words[r(#words) + 1] or plain[r(6) + 1] end
  local line = table.concat(t, " ")
  prose[#prose + 1] = line
  n = n + #line + 1
end
prose = table.concat(prose, "\n") .. "\n"

local best = dofile((arg[0]:match("^.*/") or "") .. "best.lua")
local function log_times()
  local d, c2, icase = S.compile("[0-9]+"), S.compile("user=(u[0-9]+) status=(ok|fail)"), S.compile("ERROR", "i")
  return {
    W1 = best(function() S.count(text, "status=fail") end),
    W2 = best(function() S.count(text, d) end),
    W3 = best(function() S.count(text, c2) end),
    W4 = best(function() S.count(text, "(error|warning|fatal)") end),
    W6 = best(function() S.gsub(text, d, "#") end),
    W7 = best(function() S.count(text, icase) end),
    -- the same literal's first match (the log has none) and its gsub
    W7f = best(function() S.find(text, icase) end),
    W7g = best(function() S.gsub(text, icase, "#") end),
  }
end
local function set(l) assert(os.setlocale(l, "ctype") and os.setlocale(l, "collate")) end
set("C")
local c = log_times()
if not os.setlocale("C.UTF-8", "ctype") then print("C.UTF-8: not available") return end
set("C.UTF-8")
local u = log_times()
for _, w in ipairs({ "W1", "W2", "W3", "W4", "W6", "W7", "W7f", "W7g" }) do
  print(string.format("log %s: C %.4f s, C.UTF-8 %.4f s, C.UTF-8/C %.2f", w, c[w], u[w], u[w] / c[w]))
end
for _, pat in ipairs({ "[[:alpha:]]+", "[^ ]+ [^ ]+", "[[:upper:]][[:lower:]]+", "[a-z]+.[a-z]+", "[0-9]+",
                       -- characters of the pattern beyond ASCII
                       "[[:alpha:]]*é[[:alpha:]]*", "Москва|東京 [a-z]+", "[a-zé]+" }) do
  local p, bare = S.compile(pat), S.compile(pat)
  debug.setuservalue(bare, nil)
  assert(S.count(prose, p) == S.count(prose, bare))
  local t, b = best(function() S.count(prose, p) end), best(function() S.count(prose, bare) end)
  print(string.format("prose %s in C.UTF-8: tovi %.4f s, regexec alone %.4f s, tovi/regexec %.2f", pat, t, b, t / b))
end
