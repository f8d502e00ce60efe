-- Run with a regexec that fails or returns bad offsets on cue (see
-- tests/fault): a failure is raised with the C library's text, never taken
-- for "no match", and offsets outside the subject are refused, never used.
local T = require "helpers"
require "tovi"
-- with no shortcuts: a literal, or tovi's own matcher, answers without
-- the C library
local p = T.bare(tovi.newPOSIX("[a]"))

T.eq(p:match("xa"), 2, "an ordinary search still works")
T.checkerror("^Memory exhausted$", p.match, p, "!a")   -- glibc's REG_ESPACE text

local calls = 0
T.checkerror("^Memory exhausted$", p.gmatch, p, "a!a", function() calls = calls + 1 end)
T.eq(calls, 1, "the walk went as far as the failing search")

-- {pattern, subject}: the offsets of the search at the cue break a rule;
-- each pattern matches one byte, so a walk reaches the cue on its second search
local bad = {
  { "(.)(x)?", "?ab" },      -- a capture ending before it starts
  { ".", "~ab" },            -- the whole match past the end
  { "(.)", "#ab" },          -- a capture starting at a negative offset other than -1
  { "(.)" .. string.rep("(x)?", 16), "?ab" },   -- offsets outside the C frame
}
for _, c in ipairs(bad) do
  local q = T.bare(tovi.newPOSIX(c[1]))
  T.checkerror("offsets outside the subject", q.match, q, c[2])
  local seen = 0
  T.checkerror("offsets outside the subject", q.gmatch, q, "b" .. c[2], function() seen = seen + 1 end)
  T.eq(seen, 1, "the walk stops at the search with bad offsets: " .. c[1])
end
-- tovi.string's functions, each through the searches it makes
local S = require "tovi.string"
local a = T.bare(S.compile("[a]"))
T.checkerror("^Memory exhausted$", S.find, "!a", a)
T.checkerror("^Memory exhausted$", S.gsub, "a!a", a, "x")
T.checkerror("^Memory exhausted$", S.count, "a!a", a)
for _, c in ipairs(bad) do
  local q = T.bare(S.compile(c[1]))
  T.checkerror("offsets outside the subject", S.find, "b" .. c[2], q, 2)
  -- every operation that reads what the cue breaks (the whole match: all
  -- of them), at its first search, and a walk at its second
  for _, op in ipairs(T.operations) do
    if op.captures or c[2]:sub(1, 1) == "~" then
      T.checkerror("offsets outside the subject", op.run, q, c[2])
      if op.walk then T.checkerror("offsets outside the subject", op.run, q, "b" .. c[2]) end
      if op.line then T.checkerror("offsets outside the subject", op.run, q, "b\n" .. c[2]) end
    end
  end
end
-- the matcher finds a match and regexec reads its captures from there: a
-- failure or bad offsets of that search are raised all the same (patterns
-- of bytes alone, so that the compile asks the C library nothing, with two
-- ways through them and a "$" inside a group, so that neither of the
-- matcher's own capture passes can answer; past the short subjects that
-- searches for captures leave to regexec)
local far = ("y"):rep(300)
T.checkerror("^Memory exhausted$", S.find, far .. "!", "(!|a)x*(x|$)")
T.checkerror("offsets outside the subject", S.match, far .. "?", "(\\?|a)(x)?(x|$)")
T.checkerror("^Memory exhausted$", function() local q = tovi.newPOSIX("(!|a)x*(x|$)") return q:match(far .. "!") end)
T.done("search failure")
