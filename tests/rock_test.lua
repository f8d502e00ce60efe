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

-- The Lua the build was made for, from the lua.h of its headers: a module
-- built for one Lua does not load into another, and saying which is
-- clearer than the loader's missing symbol.
local function built_for()
  local cache = io.open(built .. "/CMakeCache.txt", "rb")
  if not cache then return nil end
  local incdir = cache:read("*a"):match("\nTOVI_LUA_INCDIR:PATH=([^\n]*)")
  cache:close()
  local h = incdir and io.open(incdir .. "/lua.h", "rb")
  if not h then return nil end
  local num = h:read("*a"):match("#define%s+LUA_VERSION_NUM%s+(%d+)")
  h:close()
  return num and tonumber(num), incdir
end
local function this_lua()
  local major, minor = _VERSION:match("(%d+)%.(%d+)")
  return tonumber(major) * 100 + tonumber(minor)
end
local num, incdir = built_for()
if num and num ~= this_lua() then
  error(string.format("build.luarocks was built for Lua %d.%d (headers in %s), and this is %s (%s): " ..
                      "run luarocks test with the --lua-version that luarocks make had, or make it again",
                      math.floor(num / 100), num % 100, incdir, jit and jit.version or _VERSION, interp), 0)
end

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
