-- A finaliser that runs while the state closes, after the host has unloaded
-- its C modules (LuaJIT does), may still call tovi.
--   lua late_finaliser.lua INTERP   the check, in a child process
--   lua late_finaliser.lua -        the child
local T = require "helpers"
if arg[1] == "-" then
  local tovi = require "tovi"
  local function late()
    local s = tovi.newPOSIX("(a)b"):match("ab")
    io.write("late finaliser: ", tostring(s), "\n")
  end
  -- made after the module was loaded, so finalised after it at close
  if newproxy then
    keep = newproxy(true)
    getmetatable(keep).__gc = late
  else
    keep = setmetatable({}, { __gc = late })
  end
  return
end
local out, rc = T.capture(T.sh(arg[1]) .. " " .. T.sh(arg[0]) .. " - 2>&1")
T.eq({ out, rc }, { "late finaliser: 1\n", 0 }, "tovi called from a finaliser at close")
T.done("late finaliser")
