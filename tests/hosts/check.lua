-- The check each host runs, loaded with dofile by the host's own script:
-- tovi and tovi.string found on TOVI_HOST_CPATH; match, gmatch, a compile
-- error and a released pattern; 100,000 patterns made and dropped, after
-- which a weak sample is empty and memory is flat; three patterns kept
-- until the host closes. The outcome goes to the file TOVI_HOST_RESULT
-- (some hosts keep their standard output to themselves), one line,
-- "ok ..." or "FAIL ...".
local result = assert(os.getenv("TOVI_HOST_RESULT"), "TOVI_HOST_RESULT not set")
local function report(line)
  local f = assert(io.open(result, "w"))
  f:write(line, "\n")
  f:close()
end

local ok, err = pcall(function()
  package.cpath = assert(os.getenv("TOVI_HOST_CPATH"), "TOVI_HOST_CPATH not set") .. ";" .. package.cpath
  local tovi = require "tovi"
  local S = require "tovi.string"
  local function check(cond, what) if not cond then error(what, 2) end end

  local s, e, caps = tovi.newPOSIX("user=(u[0-9]+) status=(ok|fail)"):match("t=1 user=u42 status=fail")
  check(s == 5 and e == 24 and caps[1] == "u42" and caps[2] == "fail" and caps.n == 2, "match")
  local seen = {}
  local n = tovi.newPOSIX("[0-9]+"):gmatch("a1 b22 c333", function(m) seen[#seen + 1] = m end)
  check(n == 3 and seen[3] == "333", "gmatch")
  local okc, msg = pcall(tovi.newPOSIX, "(ab")
  check(not okc and type(msg) == "string" and #msg > 0, "compile error")
  local q = tovi.newPOSIX("a")
  q:__gc()
  check(not pcall(q.match, q, "a"), "released pattern refused")
  check(S.gsub("a1b22", "[0-9]+", "<%0>") == "a<1>b<22>" and S.count("banana", "a") == 3, "tovi.string")

  collectgarbage("collect")
  local before = collectgarbage("count")
  local sample = setmetatable({}, { __mode = "v" })
  for i = 1, 100000 do
    local p = tovi.newPOSIX("(a|b)+x" .. i % 97)
    if i % 1000 == 0 then sample[#sample + 1] = p end
  end
  collectgarbage("collect")
  collectgarbage("collect")
  check(next(sample) == nil, "dropped patterns are collected")
  local after = collectgarbage("count")
  check(after - before < 1024, string.format("memory flat: %.0f kB before, %.0f kB after", before, after))

  -- kept to the end, for the host's own close to finalise
  package.loaded["tovi host check: kept"] = { tovi.newPOSIX("k1"), S.compile("k2", "i"), tovi.newPOSIX("(k3)") }
  return string.format("ok %s, %.0f kB before and %.0f kB after 100000 patterns",
                       rawget(_G, "jit") and rawget(_G, "jit").version or _VERSION, before, after)
end)
report(ok and err or ("FAIL " .. tostring(err)))
