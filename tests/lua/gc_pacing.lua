-- Dropped patterns must be collected at the pace of the memory the C
-- library holds for them, not of their small Lua block: with a large live
-- heap, compiling and dropping many patterns may at most add what Lua's own
-- pacing would (a pause lets garbage reach the live heap's size).
--   lua gc_pacing.lua INTERP            the check, in child processes
--   lua gc_pacing.lua - PATTERN N BIG   one child: prints its peak RSS in kB
local T = require "helpers"

local function peak_kb()
  for line in io.lines("/proc/self/status") do
    local kb = line:match("^VmHWM:%s*(%d+)")
    if kb then return tonumber(kb) end
  end
end

if arg[1] == "-" then
  local tovi = require "tovi"
  local pattern, n, big = arg[2], tonumber(arg[3]), arg[4] == "1"
  local keep = big and string.rep("x", 64 * 1024 * 1024) or nil
  local source = pattern ~= "" and pattern or nil
  for i = 1, n do
    if source then tovi.newPOSIX(source) else local _ = { i } end
  end
  io.write(peak_kb(), keep and "" or "", "\n")
  os.exit(0)
end

local interp = arg[1]
local function child(pattern, n, big)
  local out, rc = T.capture(table.concat({ T.sh(interp), T.sh(arg[0]), "-", T.sh(pattern), n, big and 1 or 0 }, " "))
  return rc == 0 and tonumber(out:match("%d+")) or error("child said: " .. out)
end

-- {pattern, count}: about 100 MB to 500 MB of compiled memory in all
local cases = {
  { "a", 400000 },
  { "[a-z]+@[a-z]+\\.(com|org|net)", 100000 },
  { "(a|b){1,20}", 10000 },
}
local base = child("", 1, true)   -- the 64 MiB string alone
for _, c in ipairs(cases) do
  local peak = child(c[1], c[2], true)
  print(string.format("%-32s x%-7d peak %7d kB, %.2f times the %d kB without patterns",
                      c[1], c[2], peak, peak / base, base))
  T.check(peak <= 2.5 * base, c[1] .. ": peak " .. peak .. " kB against " .. base .. " kB")
end
T.done("gc pacing")
