-- What `luarocks test` runs, in the source tree that `luarocks make` (or
-- `luarocks build`) built: the behaviour, misuse and tovi.string scripts,
-- against the modules that build made (build.luarocks/), whatever
-- LUA_CPATH says, with the Lua at hand. It installs nothing.
local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
local interp = arg[-1] or "lua"
local function sh(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end
local built = here .. "/../build.luarocks"
local probe = io.open(built .. "/tovi.so", "rb")
if not probe then error("no modules in " .. built .. ": run luarocks make first", 0) end
probe:close()
local path = here .. "/lua/?.lua;" .. (os.getenv("LUA_PATH") or package.path)
local cpath = built .. "/?.so"
local failed = 0
for _, script in ipairs { "behaviour", "misuse", "string" } do
  local cmd = "LUA_PATH=" .. sh(path) .. " LUA_CPATH=" .. sh(cpath) .. " " ..
              sh(interp) .. " " .. sh(here .. "/lua/" .. script .. ".lua")
  local ok = os.execute(cmd)
  if ok ~= true and ok ~= 0 then failed = failed + 1 end
end
if failed > 0 then error(failed .. " test script(s) failed", 0) end
