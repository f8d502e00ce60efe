-- Run with a regexec that fails (REG_ESPACE) on searches starting at '!':
-- the failure is raised with the C library's text, never taken for "no match".
local T = require "helpers"
require "tovi"
local p = tovi.newPOSIX("a")

T.eq(p:match("xa"), 2, "an ordinary search still works")
local err = T.checkerror("^Memory exhausted$", p.match, p, "!a")   -- glibc's REG_ESPACE text

local calls = 0
T.checkerror("^Memory exhausted$", p.gmatch, p, "a!a", function() calls = calls + 1 end)
T.eq(calls, 1, "the walk went as far as the failing search")
T.done("search failure")
