-- The case tables that the behaviour and misuse scripts run, and the
-- runner for Lua 5.0 runs too. Written in the part of Lua that every
-- version parses (no "#", "select" or "..." in expressions; 1 / 0 for an
-- infinity), and returned as one table.
return {

-- {pattern, subject, start, end, captures} or {pattern, subject} for no match
match = {
  { "b+", "abbc", 2, 3, { n = 0 } },
  { "(a+)(b)?", "xaab", 2, 4, { "aa", "b", n = 2 } },
  { "(a)(x)?", "a", 1, 1, { "a", n = 2 } },
  { "x*", "abc", 1, 0, { n = 0 } },
  { "(a)|(b)", "b", 1, 1, { [2] = "b", n = 2 } },
  { "(a*)b", "b", 1, 1, { "", n = 1 } },
  { "zz", "abc" },
  { "c.a", "abc\0abc" },                   -- the subject ends at its zero byte
  { "a$", "xa\0b", 2, 2, { n = 0 } },      -- and "$" sees that end
  { "a", "A" },                             -- case matters
  { "a.b", "a\nb", 1, 3, { n = 0 } },       -- newline is ordinary
  { "[^x]", "\n", 1, 1, { n = 0 } },
  { "^b", "a\nb" },                         -- anchors only at the ends
  { "a$", "a\nb" },
  { 12, "x12", 2, 3, { n = 0 } },           -- a number compiles in string form
  { "a\0b", "xa", 2, 2, { n = 0 } },        -- the pattern ends at its zero byte
  { "(\255+)", "a\255\255b", 2, 3, { "\255\255", n = 1 } },   -- any byte value
},

-- {pattern, subject, limit or false, calls} with calls as {match, captures}
gmatch = {
  { "a", "banana", false, { { "a", {} }, { "a", {} }, { "a", {} } } },
  { "(a)(n)?", "banana", false,
    { { "an", { "a", "n" } }, { "an", { "a", "n" } }, { "a", { "a" } } } },
  { "(a)(n)?", "banana", 2, { { "an", { "a", "n" } }, { "an", { "a", "n" } } } },
  { "(a)(n)?", "banana", 2.7, { { "an", { "a", "n" } }, { "an", { "a", "n" } } } },
  { "a", "banana", 0, {} },
  { "x", "banana", false, {} },
  { "^a", "aaa", false, { { "a", {} }, { "a", {} }, { "a", {} } } },
  { "^a", "aab", false, { { "a", {} }, { "a", {} } } },
  -- empty matches: one byte on after each, so the walk always ends
  { "x*", "abc", false, { { "", {} }, { "", {} }, { "", {} }, { "", {} } } },
  { "a*", "baaac", false, { { "", {} }, { "aaa", {} }, { "", {} }, { "", {} } } },
  { "$", "abc", false, { { "", {} } } },
  { "x*", "", false, { { "", {} } } },
  { "x*", "abc", 2, { { "", {} }, { "", {} } } },
  { "(x)*", "a", false, { { "", {} }, { "", {} } } },
  { "a", "aa\0a", false, { { "a", {} }, { "a", {} } } },   -- ends at the zero byte
  { "a*", "\0aaa", false, { { "", {} } } },
  -- limits: low 32 bits of the value truncated to 64 bits; NaN, inf, huge -> 0
  { "a", "banana", -1, { { "a", {} }, { "a", {} }, { "a", {} } } },
  { "a", "banana", -4294967294, { { "a", {} }, { "a", {} } } },
  { "a", "banana", 4294967296, {} },
  { "a", "banana", 4294967297, { { "a", {} } } },
  { "a", "banana", 0 / 0, {} },
  { "a", "banana", 1 / 0, {} },
  { "a", "banana", -1 / 0, {} },
  { "a", "banana", 2 ^ 63, {} },
  { "a", "banana", -(2 ^ 63), {} },
  { "a", "banana", -1.5, { { "a", {} }, { "a", {} }, { "a", {} } } },
  { "a", "banana", "2", { { "a", {} }, { "a", {} } } },
  { "a", "banana", 0.9, {} },
},

-- limit strings with a zero byte: a number exactly when this Lua's own
-- tonumber reads them as one (5.0 and 5.1 stop at the zero byte)
limit_strings = { "3\0", "3\0junk", "1\0 2" },

-- {method, arguments (with their count n), argument number, message}; the
-- pattern is tovi.newPOSIX("zzz"), given as argument 1
argerrors = {
  { "gmatch", { n = 1, "abc" }, 3, "function expected, got no value" },
  { "gmatch", { n = 2, "abc", "f" }, 3, "function expected, got string" },
  { "gmatch", { n = 3, "abc", print, nil }, 4, "number expected, got nil" },
  { "gmatch", { n = 3, "abc", print, "x" }, 4, "number expected, got string" },
  { "gmatch", { n = 0 }, 2, "string expected, got no value" },
  { "match", { n = 1, {} }, 2, "string expected, got table" },
},

-- values that are not a pattern, refused as argument 1; mt is the pattern
-- metatable and copy a copy of it
foreign = function(mt, copy)
  return {
    { "a string (dot call)", "x" },
    { "a table", {} },
    { "a number", 5 },
    { "another library's userdata", io.stdout },
    { "a table with the methods copied in", setmetatable({}, mt) },
    { "a copy of the metatable itself", copy },
  }
end,
}
