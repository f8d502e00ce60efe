-- luacheck over every Lua file of the project (tools/test.sh runs it).
-- The scripts run on Lua 5.1 to 5.5 and LuaJIT, so any global of those.
std = "max"
max_line_length = 120
-- the core module sets the global tovi, which the scripts read
read_globals = { "tovi" }

files["tests/lua/run50.lua"] = {
  -- Lua 5.0's case runner: its loadlib opens the module
  read_globals = { "loadlib" },
}
files["tests/lua/late_finaliser.lua"] = {
  -- a global, so that the object lives until the state closes
  globals = { "keep" },
}
files["types"] = {
  -- lua-language-server's ---@meta definitions: bodiless functions on
  -- tables that only describe
  unused_args = false,
  ignore = { "241" },
}
files["types/tovi.lua"] = {
  -- declares the global that require "tovi" sets
  globals = { "tovi" },
}
files["tests/lua/big.lua"] = {
  -- its nil stores are what lets the collector free each large subject
  ignore = { "311" },
}
