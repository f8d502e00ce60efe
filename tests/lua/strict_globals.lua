-- A host whose globals refuse unknown names, for reads and for writes (as
-- Prosody's server and strict-mode scripts do): both modules still open,
-- require returns their tables, and no global is set.
local T = require "helpers"
local refused = 0
setmetatable(_G, {
  __index = function(_, k) refused = refused + 1; error("strict: read of " .. tostring(k), 2) end,
  __newindex = function(_, k) refused = refused + 1; error("strict: write of " .. tostring(k), 2) end,
})
local ok, tovi = pcall(require, "tovi")
T.check(ok and type(tovi) == "table", "require opens tovi: " .. tostring(tovi))
T.eq(rawget(_G, "tovi"), nil, "no global is set")
T.check(refused > 0, "the globals were asked and refused")
local S = require "tovi.string"
T.eq({ tovi.newPOSIX("(b+)"):match("abbc") }, { 2, 3, { "bb", n = 1 } }, "tovi works")
T.eq(S.gsub("abc", "b", "x"), "axc", "tovi.string works")
T.eq(require "tovi", tovi, "the same table again")
-- a global that exists but cannot take the field is Lua's error, as before
setmetatable(_G, nil)
package.loaded.tovi = nil
rawset(_G, "tovi", 5)
T.checkerror("attempt to index", require, "tovi")
T.done("strict globals")
