-- Every Lua block of the README and of docs/ runs as written.
--   lua readme.lua README.md docs/reference.md ...
local T = require "helpers"
local blocks = 0
for _, file in ipairs(arg) do
  local f = assert(io.open(file, "rb"))
  local text = f:read("*a")
  f:close()
  local name = file:match("[^/]*$")
  local n = 0
  for code in text:gmatch("```lua\n(.-)```") do
    n = n + 1
    local what = name .. " block " .. n
    local chunk, err = (loadstring or load)(code, "=" .. what)
    T.check(chunk ~= nil, what .. " compiles: " .. tostring(err))
    if chunk then
      local ok, rerr = pcall(chunk)
      T.check(ok, what .. " runs: " .. tostring(rerr))
    end
  end
  blocks = blocks + n
end
T.check(blocks > 0, "the README and docs have Lua blocks")
T.done("readme")
