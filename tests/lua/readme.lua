-- Every Lua block of the README runs as written.
--   lua readme.lua README.md
local T = require "helpers"
local f = assert(io.open(arg[1], "rb"))
local text = f:read("*a")
f:close()
local blocks = 0
for code in text:gmatch("```lua\n(.-)```") do
  blocks = blocks + 1
  local chunk, err = (loadstring or load)(code, "=README block " .. blocks)
  T.check(chunk ~= nil, "README block " .. blocks .. " compiles: " .. tostring(err))
  if chunk then
    local ok, rerr = pcall(chunk)
    T.check(ok, "README block " .. blocks .. " runs: " .. tostring(rerr))
  end
end
T.check(blocks > 0, "the README has Lua blocks")
T.done("readme")
