-- The type definitions under types/ name exactly what the modules export:
-- every function of both library tables and every method of the pattern
-- object, no more and no fewer.
--   lua types.lua TYPES_DIR
local T = require "helpers"
local dir = arg[1]

local function declared(file, prefix)  -- the names of "function PREFIX.NAME(" and "---@field NAME"
  local names = {}
  for line in io.lines(file) do
    local name = line:match("^function " .. prefix .. "[.:]([%w_]+)%(") or line:match("^%-%-%-@field ([%w_]+) ")
    if name then names[#names + 1] = name end
  end
  table.sort(names)
  return names
end
local function keys(t)
  local names = {}
  for k in pairs(t) do
    if k ~= "__index" and k ~= "__name" then names[#names + 1] = k end
  end
  table.sort(names)
  return names
end

local S = require "tovi.string"
T.eq(declared(dir .. "/tovi.lua", "tovi"), keys(tovi), "tovi's functions")
T.eq(declared(dir .. "/tovi.lua", "regex_t"), keys(getmetatable(tovi.newPOSIX("a"))), "the pattern object's methods")
T.eq(declared(dir .. "/tovi/string.lua", "S"), keys(S), "tovi.string's functions and fields")
T.done("types")
