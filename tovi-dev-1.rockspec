rockspec_format = "3.0"
package = "tovi"
version = "dev-1"
-- for `luarocks make` in a checkout; tools/dist.sh makes the release
-- rockspec, whose source is the release archive
source = {
   url = "git+file://.",
}
description = {
   summary = "POSIX extended regular expressions for Lua, on the C library's regcomp/regexec",
   detailed = [[
tovi.newPOSIX(pattern) compiles a POSIX extended regular expression;
p:match(s) returns the leftmost match's positions and captures, and
p:gmatch(s, f, limit) calls f for every match. tovi.string gives find,
match, gmatch, gsub, split, count, escape and flags on the same patterns,
the way Lua's string library does. Lua 5.1 to 5.5 and LuaJIT.
]],
   license = "MIT",
   labels = { "regex", "posix" },
}
dependencies = {
   "lua >= 5.1",
}
build = {
   -- the builtin type links C++ objects without the C++ runtime
   type = "cmake",
   variables = {
      CMAKE_BUILD_TYPE = "Release",
      -- the rock's own folder in the tree: the licence goes there, and
      -- nothing outside the tree is written
      CMAKE_INSTALL_PREFIX = "$(PREFIX)",
      TOVI_LUA_INCDIR = "$(LUA_INCDIR)",
      TOVI_INSTALL_CMOD = "$(LIBDIR)",
      TOVI_INSTALL_EXTRAS = "OFF",
      TOVI_TESTS = "OFF",
   },
   -- lua-language-server's definitions, kept in the rock (CMake installs
   -- the licence under it too)
   copy_directories = { "types" },
}
test = {
   -- the Lua scripts, on the Lua and the module at hand; the whole suite,
   -- every Lua and its tools, is tools/test.sh
   type = "command",
   script = "tests/rock_test.lua",
}
