-- tovi's own matcher changes speed only: every operation of both modules on
-- a pattern it takes gives exactly what the same operation gives on the same
-- pattern with its shortcuts taken away (every search regexec's). Patterns
-- come from the whole grammar the matcher reads: classes, ranges, every
-- quantifier, nested groups and alternation with empty alternatives, and
-- anchors anywhere; each under "", "n", "i" and "ni", in each locale at
-- hand; subjects hold newlines, zero bytes, bytes from 0x80 on and broken
-- UTF-8, some long enough to fill the matcher's states and empty them.
local T = require "helpers"
require "tovi"
local S = require "tovi.string"
local musl = os.getenv("TOVI_LIBC") == "musl"

local pick, one = T.generator(20270101)

local atoms = {
  "a", "b", "x", "1", " ", "A", "\\.", "\\*", "\\(", "\\[", "\\\\", "\\{", "\\$", "\\^", "-", "\t",
  ".", "[ab]", "[^a]", "[a-c]", "[^a-c\n]", "[[:digit:]]", "[[:alpha:]]", "[^[:space:]]", "[[:upper:]x]",
  "[]a]", "[^]a]", "[a-]", "\\w", "\\W", "\\s", "\\S", "}", "]", "é", "[é]", "\233", "[\233-\255]",
  "日", "😀", "ß", "ſ", "[à-ÿ]", "[^é ]", "[日本]",
  "\\]", "\\}", "\\-", "\\\"", "\\<", "\\b", "\\`", "\\'",
  "\n",
}
local quantifiers = { "*", "+", "?", "{0}", "{1}", "{2}", "{0,1}", "{1,3}", "{2,}", "{,2}", "{0,0}", "+?", "*{2}" }
-- what may repeat a piece that can match the empty string: glibc's
-- regexec can take exponential time to place captures under loops of
-- those, with or without the matcher
local bounded = { "?", "{0}", "{1}", "{0,1}", "{0,0}" }
local anchors = { "^", "$" }

-- A piece, and whether it can match the empty string.
local function gen_piece(depth)
  local r = pick(12)
  local p, empty
  if r <= 6 then p, empty = one(atoms), false
  elseif r == 7 then p, empty = one(anchors), true
  elseif depth > 0 and r <= 10 then
    local alts = {}
    empty = false
    for i = 1, pick(3) do
      local seq, seq_empty = "", true
      for _ = 1, pick(3) - 1 do
        local q, e = gen_piece(depth - 1)
        seq, seq_empty = seq .. q, seq_empty and e
      end
      alts[i] = seq
      empty = empty or seq_empty
    end
    p = "(" .. table.concat(alts, "|") .. ")"
  else p, empty = "()", true end
  if pick(3) == 1 then
    local q = one(empty and bounded or quantifiers)
    p = p .. q
    empty = empty or q:find("^[*?]") or q:find("^{0") or q:find("^{,") ~= nil
  end
  return p, empty
end

local function gen_pattern()
  local pat = ""
  for _ = 1, pick(4) do pat = pat .. gen_piece(2) end
  if pick(6) == 1 then pat = "^" .. pat end
  if pick(6) == 1 then pat = pat .. "$" end
  if pick(8) == 1 then pat = pat .. "|" .. gen_piece(1) end
  return pat
end

local bytes = { "a", "b", "x", "1", "2", " ", "A", "B", "\n", "\0", "\t", ".", "*", "(", "[", "\\", "{", "$", "^",
  "-", "]", "}", "_", "é", "\233", "\195", "\169", "\255", "aa", "ab", "xx",
  -- two-, three- and four-byte characters, one cut short, characters whose
  -- case meets ASCII (the long s, the dotless i, the dotted I, the Kelvin
  -- sign), and collating elements of en_US ("l" and a middle dot)
  "日", "😀", "\240\159\152", "ſ", "ı", "İ", "\226\132\170", "l\194\183", "L\183", "\206\135", "s", "i", "k" }
local function gen_subject()
  local parts = {}
  for i = 1, pick(12) - 1 do parts[i] = one(bytes) end
  return table.concat(parts)
end

-- Patterns whose states outgrow the matcher's block, and long subjects.
local heavy = { "(a|b)*a(a|b){9}", "(a|b)*a(a|b){12}x", "([ab]|x)*b[ab]{7}$", "[a-c]*(a[a-c]{6}|b)" }
local function long_subject()
  local t = {}
  for i = 1, 3000 do t[i] = one({ "a", "b", "a", "b", "x", "\n", "c" }) end
  return table.concat(t)
end

-- Each locale at hand, and some with LC_COLLATE apart from LC_CTYPE
-- ("ctype/collate"), whose collation may hold elements of several bytes.
local locales = { "C" }
for _, l in ipairs({ "C.UTF-8", "en_US.UTF-8", "tr_TR.UTF-8", "en_US.ISO-8859-1", "en_US.iso88591",
                     "de_DE.ISO-8859-1", "ko_KR.EUC-KR", "ko_KR.euckr", "C/en_US.UTF-8", "C.UTF-8/en_US.UTF-8",
                     "en_US.UTF-8/C", "en_US.ISO-8859-1/en_US.UTF-8" }) do
  local ctype, collate = l:match("^([^/]+)/?(.*)$")
  if os.setlocale(ctype, "ctype") and os.setlocale(collate ~= "" and collate or ctype, "collate") then
    locales[#locales + 1] = l
  end
end
os.setlocale("C", "all")
local function setlocale(l)
  local ctype, collate = l:match("^([^/]+)/?(.*)$")
  os.setlocale(ctype, "ctype")
  os.setlocale(collate ~= "" and collate or ctype, "collate")
end

-- Whether s is well-formed UTF-8.
local function well_formed(s)
  local i, n = 1, #s
  while i <= n do
    local c = s:byte(i)
    local k = c < 0x80 and 0 or c >= 0xC2 and c < 0xE0 and 1 or c >= 0xE0 and c < 0xF0 and 2
      or c >= 0xF0 and c < 0xF5 and 3 or -1
    local lo = (c == 0xE0 and 0xA0) or (c == 0xF0 and 0x90) or 0x80
    local hi = (c == 0xED and 0x9F) or (c == 0xF4 and 0x8F) or 0xBF
    if k < 0 or i + k > n then return false end
    for j = i + 1, i + k do
      local d = s:byte(j)
      if d < (j == i + 1 and lo or 0x80) or d > (j == i + 1 and hi or 0xBF) then return false end
    end
    i = i + k + 1
  end
  return true
end

-- glibc's regexec reads memory it never wrote under REG_ICASE in UTF-8
-- where the collation has rules (en_US's, not C's) and the text holds a
-- broken sequence that a bracket (or a class escape, which is one) meets
-- (valgrind: findidx from check_node_accept_bytes): its answer there
-- changes from one call to the next, so neither side is a reference and
-- the case is not compared.
local function unsettled(pat, flags, loc, s)
  local ctype, collate = loc:match("^([^/]+)/?(.*)$")
  if collate == "" then collate = ctype end
  return not musl and flags:find("i") and pat:find("[%[\\]") and ctype:find("UTF%-8") and not collate:find("^C")
    and not well_formed(s)
end

local compiled, taken, differences, unsettled_cases = 0, 0, 0, 0
local function compare(pat, flags, p, bare, s, loc)
  if unsettled(pat, flags, loc, s) then
    unsettled_cases = unsettled_cases + 1
    return
  end
  local got, want = T.answers(p, s), T.answers(bare, s)
  if got == want then return end
  differences = differences + 1
  if differences <= 20 then
    local k, x, y = T.first_difference(got, want)
    T.fail("same answers", string.format("pattern %q flags %q subject %q in %s, answer %d:\n%s\n%s",
      pat, flags, s, loc, k, x, y))
  end
end

for _, loc in ipairs(locales) do
  setlocale(loc)
  local here, before = 0, compiled
  for n = 1, 400 + #heavy do
    local pat = n <= #heavy and heavy[n] or gen_pattern()
    for _, flags in ipairs({ "", "n", "i", "ni" }) do
      local ok, p = pcall(S.compile, pat, flags)
      if ok then
        compiled = compiled + 1
        if T.has_shortcuts(p) then taken, here = taken + 1, here + 1 end
        local bare = T.bare(S.compile(pat, flags))
        for _ = 1, 3 do compare(pat, flags, p, bare, gen_subject(), loc) end
        if n <= #heavy or pick(20) == 1 then compare(pat, flags, p, bare, long_subject(), loc) end
      end
    end
  end
  print(string.format("%s: %d patterns with shortcuts or the matcher", loc, here))
  -- the generator must give the matcher its share where every C library
  -- has it (musl takes any locale name for UTF-8, where it has none), a
  -- third, or a quarter on musl, where the patterns whose groups leave two
  -- ways through them are regexec's
  local share = musl and 4 or 3
  if loc == "C" then T.check(here > (compiled - before) / share, "the matcher takes its share in C") end
end
os.setlocale("C", "all")
print(string.format("%d of %d compiled patterns have shortcuts or the matcher; %d cases not compared,"
  .. " where glibc's own answer is not settled", taken, compiled, unsettled_cases))
T.eq(differences, 0, "no operation answers differently")

-- Compiled in one locale and searched in another: the pattern with its
-- shortcuts and without, both compiled in the first.
for _, a in ipairs(locales) do
  for _, b in ipairs({ "C", "C.UTF-8", "en_US.UTF-8/C", "C/en_US.UTF-8" }) do
    for _ = 1, 40 do
      local pat = gen_pattern()
      for _, flags in ipairs({ "", "n", "i" }) do
        setlocale(a)
        local ok, p = pcall(S.compile, pat, flags)
        if ok then
          local bare = T.bare(S.compile(pat, flags))
          setlocale(b)
          for _ = 1, 3 do compare(pat, flags, p, bare, gen_subject(), a .. " searched in " .. b) end
        end
      end
    end
  end
end
os.setlocale("C", "all")
T.eq(differences, 0, "no pattern searched in another locale answers differently")

-- Patterns that split a line into fields, with one way through them (the
-- matcher's own pass gives their captures) or nearly (a field that can
-- hold what follows it, alternatives that begin alike, a group repeated:
-- regexec gives them), over lines of such fields.
local fields = { "([^ ]+)", "([^ ]*)", "([a-z]+)", "([0-9]+|-)", "([A-Z]+)", "([^]]+)", "([^\"]*)", "(u[0-9]+)",
  "(ok|fail)", "([a-z]*)", "(.*)", "([a-z0-9]+)", "(x)?", "([^ ]+ )?", "()", "(a|ab)", "([a-c]|b)", "(([a-z]+)-)?",
  "(a|b|)", "([0-9]{2})", "(u[0-9])+", "([^ ]+)$", "[a-z]+", "([[:alpha:]]+)", "(\\S+)" }
local seps = { " ", "=", " \\[", "\\] ", "\"", ",", "", ":" }
local words = { "abc", "u42", "ok", "fail", "-", "GET", "x", "12", "a b", "[10/Oct", "\"q\"", "", "ab", "é", "ABC", "]",
  "=", " ", "b-", "\n" }
local function gen_fields()
  local t = {}
  for i = 1, pick(5) do t[#t + 1] = (i > 1 and one(seps) or "") .. one(fields) end
  return (pick(3) == 1 and "^" or "") .. table.concat(t)
end
local function gen_line()
  local t = {}
  for i = 1, pick(8) do t[i] = one(words) .. one({ " ", "=", " [", "] ", "\"", ",", ":", "" }) end
  return table.concat(t)
end
for _, loc in ipairs(locales) do
  setlocale(loc)
  for _ = 1, 250 do
    local pat = gen_fields()
    for _, flags in ipairs({ "", "n", "i" }) do
      local ok, p = pcall(S.compile, pat, flags)
      if ok then
        local bare = T.bare(S.compile(pat, flags))
        for _ = 1, 3 do compare(pat, flags, p, bare, gen_line(), loc) end
      end
    end
  end
end
os.setlocale("C", "all")
T.eq(differences, 0, "no operation on a pattern of fields answers differently")

-- Patterns with two ways through them at every level, whose captures
-- tovi's own pass places by glibc's rule: alternatives that share a
-- prefix, stars beside stars, optional groups, groups in repetitions,
-- empty branches, nested repetitions; each piece comes with a sampler of
-- its texts, and subjects are built of samples and a few bytes more.
local tw_atoms = { "a", "b", "=", " ", ".", "[ab]", "[^b]", "[a-z]", "x" }
local tw_texts = { a = "a", b = "b", ["="] = "=", [" "] = " ", ["."] = "ab= x", ["[ab]"] = "ab",
  ["[^b]"] = "a= x", ["[a-z]"] = "abx", x = "x" }
local function tw_piece(depth)
  local r = pick(depth > 0 and 9 or 2)
  if r <= 2 then
    local a = one(tw_atoms)
    local t = tw_texts[a]
    return a, function()
      local k = pick(#t)
      return t:sub(k, k)
    end
  end
  local p, f = tw_piece(depth - 1)
  local q, g = tw_piece(depth - 1)
  if r == 3 then -- alternatives that begin alike
    return "(" .. p .. q .. "|" .. p .. ")", function() return pick(2) == 1 and f() .. g() or f() end
  elseif r == 4 then -- stars beside stars
    return p .. "*" .. q .. "*", function() return f():rep(pick(3) - 1) .. g():rep(pick(3) - 1) end
  elseif r == 5 then -- an optional group
    return "(" .. p .. ")?" .. q, function() return (pick(2) == 1 and f() or "") .. g() end
  elseif r == 6 then -- a group in a repetition, one inside it too
    local quant = one({ "*", "+", "{1,3}", "{2}", "{0,2}" })
    return "((" .. p .. ")|" .. q .. ")" .. quant, function()
      local t = {}
      for i = 1, pick(3) do t[i] = pick(2) == 1 and f() or g() end
      return table.concat(t)
    end
  elseif r == 7 then -- an empty branch, first or last
    local e = pick(2) == 1 and "(|" .. p .. ")" or "(" .. p .. "|)"
    return e .. q, function() return (pick(2) == 1 and f() or "") .. g() end
  elseif r == 8 then -- nested repetitions
    return "((" .. p .. ")*" .. q .. ")" .. one({ "*", "+", "?" }), function() return f() .. g() .. f() end
  end
  return "(" .. p .. ")(" .. q .. ")", function() return f() .. g() end
end
local tw_fixed = {
  { "(a|ab)(c|bcd)(d*)", "abcd" }, { "(a|ab)(bc|c)", "abc" }, { "(a*)(ab)*(b*)", "abb" },
  { "(.*) = (.*)", "a = b = c" },
  { "((a)|b)+", "ab" }, { "(a|b)*(a)", "aba" }, { "(a*)+", "b" }, { "(a*)*", "b" }, { "((a?))*", "aab" },
  { "(|a)+", "aa" }, { "((a)|(b))*", "abab" }, { "(a){0,3}", "aa" }, { "((a*)|b)*c", "abac" },
  { "^(.*) = (.*)$", "k = v = w" }, { "^([a-z0-9]+) *= *(.*)$", "ab  =  c" }, { "(.*)=(.*)", "a=b=c" },
  { "((a)|b)*(a|ab)", "abab" }, { "(((a)))*b", "aab" }, { "(a|(b))+(b*)", "abb" },
}
-- a pattern of up to three pieces, and the makers of their samples
local function tw_pattern()
  local pat, sample = "", {}
  for i = 1, pick(3) do
    local p, f = tw_piece(2)
    pat, sample[i] = pat .. p, f
  end
  return pat, sample
end
for _, loc in ipairs({ "C", "en_US.ISO-8859-1", "C.UTF-8" }) do
  if os.setlocale(loc, "ctype") then
    os.setlocale(loc, "collate")
    local cases = {}
    for k, c in ipairs(tw_fixed) do cases[k] = c end
    for _ = 1, 300 do
      local pat, sample = tw_pattern()
      if pick(5) == 1 then pat = "^" .. pat end
      if pick(5) == 1 then pat = pat .. "$" end
      for _ = 1, 3 do
        local t = {}
        for i = 1, pick(3) do t[i] = (pick(3) == 1 and one(bytes) or "") .. one(sample)() end
        cases[#cases + 1] = { pat, table.concat(t) }
      end
    end
    -- anchored at both ends, where the pass alone searches: the whole
    -- subject a match, no match, a match of a prefix or a suffix only (one
    -- byte more), the empty subject, and two lines (where under n "^" and
    -- "$" hold at the newline)
    for _ = 1, 55 do
      local pat, sample = tw_pattern()
      pat = "^" .. pat .. "$"
      local function whole()
        local t = {}
        for i = 1, #sample do t[i] = sample[i]() end
        return table.concat(t)
      end
      local w = whole()
      for _, s in ipairs({ w, "", w .. one(bytes), one(bytes) .. w, w .. "\n" .. whole() }) do
        cases[#cases + 1] = { pat, s }
      end
    end
    for _, c in ipairs(cases) do
      for _, flags in ipairs({ "", "n", "i" }) do
        local ok, p = pcall(S.compile, c[1], flags)
        if ok then compare(c[1], flags, p, T.bare(S.compile(c[1], flags)), c[2], loc) end
      end
    end
  end
end
-- a span longer than the pass's window of rows, with its checkpoints
for _, pat in ipairs({ "^(.*) = (.*)$", "((a)|b)*(a|ab)(.*)", "(a*)(ab)*(b*)x" }) do
  local p, bare = S.compile(pat), T.bare(S.compile(pat))
  for _, n in ipairs({ 1023, 1024, 1025, 3000, 70000 }) do
    local texts = { "k = " .. ("ab = "):rep(math.floor(n / 5)), ("ab"):rep(math.floor(n / 2)) .. "x",
      ("a"):rep(n) .. ("b"):rep(n) .. "x" }
    for _, s in ipairs(texts) do
      compare(pat, "", p, bare, s, "C")
    end
  end
end
-- spans that take the pass one level of checkpoints, two and three (past
-- 32 KiB and 4 MiB for a program of rows of one word), and a program of
-- rows of two words over one level and two (past 8 KiB) and past them
-- (512 KiB), where the pass hands the span back: S.match's captures as
-- regexec's
for _, c in ipairs({
  { "((a)|b)*(a|ab)(.*)", ("ab"):rep(8000) .. "x" },
  { "((a)|b)*(a|ab)(.*)", ("ab"):rep(20000) .. "x" },
  { "(a|ab)(c|bcd)*(d*)", "a" .. ("bcd"):rep(100000) .. "dd" },
  { "(a*)(ab)*(b*)x", ("a"):rep(2200000) .. ("b"):rep(2200000) .. "x" },
  { "(a|ab)(c|bcd){0,10}(d*)(.*)", "a" .. ("bcd"):rep(30) .. ("dbcd"):rep(1500) },
  { "(a|ab)(c|bcd){0,10}(d*)(.*)", "a" .. ("bcd"):rep(30) .. ("dbcd"):rep(30000) },
  { "(a|ab)(c|bcd){0,10}(d*)(.*)", "a" .. ("bcd"):rep(30) .. ("dbcd"):rep(150000) },
}) do
  local p, bare = S.compile(c[1]), T.bare(S.compile(c[1]))
  local got, want = { S.match(c[2], p) }, { S.match(c[2], bare) }
  local same = #got == #want and #got > 1
  for k = 1, #want do same = same and got[k] == want[k] end
  T.check(same, "the captures of " .. c[1] .. " over a span of " .. #c[2] .. " bytes")
end
os.setlocale("C", "all")
T.eq(differences, 0, "no operation on a pattern with two ways through it answers differently")

-- Runs of a few bytes, some longer than a state's loop is read byte by
-- byte and than the sixteen bytes a scan reads a turn, ending anywhere.
local function runs_subject()
  local t = {}
  for i = 1, 400 do
    local run = pick(5) == 1 and 20 + pick(80) or pick(12)
    t[i] = string.rep(one({ "a", "b", "ab", "1" }), run) .. one({ "x", "\n", "\233", "c", "" })
  end
  return table.concat(t)
end

-- A walk over a long subject: one search after another, the matcher's
-- states kept from one to the next, then emptied when they outgrow it;
-- and over long runs of what a state reads in its own loop.
for _, loc in ipairs(locales) do
  setlocale(loc)
  local texts = { long_subject():rep(4), runs_subject() }
  for _, pat in ipairs({ "[ab]+", "a[^\n]*b", "(a|b)*a(a|b){9}", "^[abc]*$", "x?", "[^x]+", "[ab]*$",
                         "a[ab1]*1", "(a|b)+(x|c)", "[[:alpha:]]+", "[^a-c1]" }) do
    for _, flags in ipairs({ "", "n" }) do
      local p, bare = S.compile(pat, flags), T.bare(S.compile(pat, flags))
      for k, text in ipairs(texts) do
        local what = string.format(" over long text %d in %s: %s %s", k, loc, pat, flags)
        T.eq(S.count(text, p), S.count(text, bare), "count" .. what)
        T.eq(S.gsub(text, p, "<%0>"), S.gsub(text, bare, "<%0>"), "gsub" .. what)
        T.eq(S.gsub(text, p, "#", 100), S.gsub(text, bare, "#", 100), "gsub verbatim" .. what)
        T.eq(S.gsub(text, p, ""), S.gsub(text, bare, ""), "gsub to nothing" .. what)
      end
    end
  end
end
os.setlocale("C", "all")

-- Subjects that make a search begin again at every byte (each start's run
-- reads far, then dies) and patterns whose states outgrow the block: the
-- DFA's runs read past their budget or refill the block, and the search
-- goes on in the simulation of the program, every start at once. Matches
-- that begin before an earlier-ending one, empty ones, anchors, "n".
local function rep_subject(parts, n)
  local t = {}
  for i = 1, n do t[i] = one(parts) end
  return table.concat(t)
end
local shaped = {
  { "a+$", function() return ("a"):rep(5000) .. "b" .. ("a"):rep(3000 + pick(50)) end },
  { "a+$", function() return (("a"):rep(3000) .. "\n"):rep(3) end },
  { "^a+$", function() return (("a"):rep(2000 + pick(9)) .. "\nab\n"):rep(3) end },
  { "[a-z]+[0-9]", function() return ("abcdefghij"):rep(500) .. one({ "", "7", "x7" }) end },
  { "([a-z]+)([0-9])", function() return ("qwerty"):rep(1500) .. "5" end },
  { "[ab]*a[ab]{6}c", function() return rep_subject({ "a", "b" }, 5000) .. one({ "c", "", "ac" }) end },
  { "a[ab]*b|b", function() return rep_subject({ "a", "a", "b", "x" }, 5000) end },
  { "abcd|c", function() return ("ab"):rep(2500) .. "abcd" .. ("abc"):rep(100) end },
  -- (on musl its groups' two ways leave it to regexec)
  { "(a|ab)(c|bcd)|b*", function() return rep_subject({ "a", "b", "c", "d", "abcd" }, 5000) end, two_ways = true },
  { "x*|a+c", function() return ("a"):rep(4500) .. "x" .. ("a"):rep(100) .. "c" end },
  { "(ab|cd)+[xy]", function() return rep_subject({ "ab", "cd", "cd" }, 4000) .. one({ "", "y", "\n" }) end },
  { "[a-z ]{1,100}", function() return rep_subject({ "a", "b", " ", ",", "xyz" }, 5000) end },
  { "(a|b)*a(a|b){9}$", function() return rep_subject({ "a", "b", "\n" }, 5000) end },
}
for _, loc in ipairs(locales) do
  os.setlocale(loc, "ctype")
  os.setlocale(loc, "collate")
  for _, c in ipairs(shaped) do
    for _, flags in ipairs({ "", "n" }) do
      local p, bare = S.compile(c[1], flags), T.bare(S.compile(c[1], flags))
      if loc == "C" then T.eq(T.has_shortcuts(p), not (musl and c.two_ways), "the matcher's taking " .. c[1]) end
      local text = c[2]()
      local what = string.format(" over a shaped text in %s: %s %s", loc, c[1], flags)
      T.eq({ S.find(text, p) }, { S.find(text, bare) }, "find" .. what)
      T.eq({ S.find(text, p, 4000) }, { S.find(text, bare, 4000) }, "find from 4000" .. what)
      T.eq({ S.match(text, p) }, { S.match(text, bare) }, "match" .. what)
      T.eq(S.count(text, p), S.count(text, bare), "count" .. what)
      T.eq(S.gsub(text, p, "<%0>"), S.gsub(text, bare, "<%0>"), "gsub" .. what)
    end
  end
end
os.setlocale("C", "all")

-- Characters beyond ASCII read whole, more of them than the matcher's
-- table keeps (it is emptied and asked again), of every length, with
-- kinds of answers past the classes it has room for, and cut sequences
-- far into the text.
local function char(c)
  local floor = math.floor
  if c < 0x80 then return string.char(c) end
  if c < 0x800 then return string.char(0xC0 + floor(c / 64), 0x80 + c % 64) end
  if c < 0x10000 then return string.char(0xE0 + floor(c / 4096), 0x80 + floor(c / 64) % 64, 0x80 + c % 64) end
  return string.char(0xF0 + floor(c / 262144), 0x80 + floor(c / 4096) % 64, 0x80 + floor(c / 64) % 64, 0x80 + c % 64)
end
if os.setlocale("C.UTF-8", "ctype") then
  local t = {}
  for i = 1, 4000 do
    local c = ({ 0x4E00 + i, 0xC0 + i % 400, 0x1F600 + i % 80, 0x391 + i % 60, 0x410 + i % 64 })[i % 5 + 1]
    t[i] = char(c) .. (i % 7 == 0 and " " or "") .. (i % 11 == 0 and "4" or "") .. (i % 997 == 0 and "\226\128" or "")
  end
  local text = table.concat(t)
  for _, pat in ipairs({ "[^ ]+", "[[:alpha:]]+", ".", "[[:upper:]][[:lower:]]*", "[^[:punct:][:digit:] ]+ [0-9]",
                         "[[:alnum:]][[:space:]]|[[:graph:]]{3}", "[a-z]*[^a-z]",
                         -- characters of the pattern beyond ASCII, of two, three and four bytes
                         char(0x394) .. "[^ ]*", char(0x1F602) .. "+|" .. char(0x416) .. ".", char(0x4E0A) .. "4?" }) do
    local p, bare = S.compile(pat), T.bare(S.compile(pat))
    T.eq(S.count(text, p), S.count(text, bare), "count over many characters: " .. pat)
    T.eq(S.gsub(text, p, "<%0>"), S.gsub(text, bare, "<%0>"), "gsub over many characters: " .. pat)
  end
  os.setlocale("C", "ctype")
end

-- Answers that depend on the locale in ways a byte-by-byte reading of the
-- pattern's atoms misses, each where tovi once gave other than regexec:
-- the locale (LC_CTYPE, LC_COLLATE), the pattern, its flags and subjects.
-- A case whose locale this machine lacks is passed over, and said so.
local locale_cases = {
  -- under "n", a search starting right after a newline, where the leftmost
  -- match is empty and "$" holds: glibc answers one byte later
  { "C", "C", "[\n]*$", "n", { "\n\n ", "a\n\n\n ", "\n\n" } },
  { "C", "C", "[[:cntrl:]]*$", "n", { "\n\n ", "x\n\n\n" } },
  { "C", "C", "\\s*^$", "n", { "\n\n\v", "\n\n\n" } },
  { "C.UTF-8", "C.UTF-8", "[\n]*$", "n", { "\n\n ", "é\n\n" } },
  -- under "i" in UTF-8, a match beside a byte that does not decode, which
  -- glibc ends a byte sooner when its search starts where the match does:
  -- a required prefix must not move the start
  { "en_US.UTF-8", "en_US.UTF-8", "Z\\w+", "i", { "5zSQtY\240\159\152\230\151\165x", "5zSQtY\240\159\152" } },
  { "en_US.UTF-8", "en_US.UTF-8", "ZS\\w*", "i", { "5 zSQtY\240\159\152\230\151\165x", "é zs\195" } },
  -- collating elements of more than one byte, which a bracket expression
  -- with a range (or, beyond one byte a character, any but the plainest)
  -- takes whole: "l·" in en_US, every character of a multibyte collation
  -- under a single-byte LC_CTYPE
  { "en_US.ISO-8859-1", "en_US.ISO-8859-1", "[a-z]", "", { "l\183", "xL\183l", "=l\183=" } },
  { "en_US.ISO-8859-1", "en_US.ISO-8859-1", "x[a-z]$", "i", { "xl\183", "XL\183" } },
  { "en_US.ISO-8859-1", "en_US.ISO-8859-1", "(=[a-z]+)", "", { "=l\183=", "=al\183b" } },
  { "en_US.ISO-8859-1", "en_US.ISO-8859-1", "[^0-9]+", "", { "1l\1832", "l" } },
  { "C", "en_US.UTF-8", "[^a-a]", "", { "\196\177", "a\196\177a" } },
  { "C", "en_US.UTF-8", "[^0-9]", "", { "é", "1é2" } },
  { "C", "zh_TW.BIG5", "[^0-9]", "", { "\164\164", "1l\161\80" } },
  { "en_US.UTF-8", "en_US.UTF-8", "[^l]*", "", { "l\194\183", "al\194\183", "L\206\135" } },
  { "en_US.UTF-8", "en_US.UTF-8", "[^a-k]*x", "", { "l\194\183x", "ll\194\183x" } },
  -- Turkish and Azeri, where "i"'s upper case is "İ": glibc's REG_ICASE
  -- misplaces matches after an "i", and asked about every ASCII byte in
  -- one search gives wrong sets
  { "tr_TR.UTF-8", "tr_TR.UTF-8", "k", "i", { "k", "ik", "\196\176K" } },
  { "tr_TR.UTF-8", "tr_TR.UTF-8", "[0-9]+", "i", { "i 42", "ii 4 2" } },
  { "tr_TR.UTF-8", "tr_TR.UTF-8", "status=fail", "i", { "iSTATUS=FAIL", "status=fa\196\176l" } },
  { "az_AZ.UTF-8", "az_AZ.UTF-8", "k", "i", { "k", "ik" } },
  { "az_AZ.UTF-8", "az_AZ.UTF-8", "[a-z]+", "i", { "i 42 K", "ik" } },
}
local missing = {}
for _, c in ipairs(locale_cases) do
  if os.setlocale(c[1], "ctype") and os.setlocale(c[2], "collate") then
    local p, bare = S.compile(c[3], c[4]), T.bare(S.compile(c[3], c[4]))
    for _, s in ipairs(c[5]) do compare(c[3], c[4], p, bare, s, c[1] .. "/" .. c[2]) end
  else
    missing[c[1] .. "/" .. c[2]] = true
  end
  os.setlocale("C", "all")
end
for l in pairs(missing) do print("not here, passed over: " .. l) end
T.eq(differences, 0, "no locale case answers differently")

-- A group that can match only the empty string, where the match does not
-- pass it: unset on glibc, an empty match on musl ("a()|c" over "c"); the
-- matcher's captures must be the C library's either way.
for _, c in ipairs({ { "a()|c", { "c", "ac", "xc" } }, { "(a(b{0})|c)", { "c", "a" } }, { "c|a(b{0})", { "c", "ac" } },
                     { "[^a-c\n]{2}|()", { "-]x2-21", "ab" } } }) do
  for _, flags in ipairs({ "", "n" }) do
    local p, bare = S.compile(c[1], flags), T.bare(S.compile(c[1], flags))
    T.check(T.has_shortcuts(p), "the matcher takes " .. c[1])
    for _, s in ipairs(c[2]) do compare(c[1], flags, p, bare, s, "C") end
  end
end
T.eq(differences, 0, "no empty group answers differently")

-- Patterns where musl's regexec gives a later start than the leftmost, or
-- what is no match at all, over these subjects: groups that leave more
-- than one way through the pattern, and copies inside two repetitions.
-- The matcher leaves them to musl and takes them on glibc; patterns with
-- one way through them it takes on both.
for _, c in ipairs({
  { "((b{2})*c)+", "bc", false }, { "(..a*){1,2}", "cbbacab", false }, { "x*..(a|)", "cxxba", false },
  { ".(.b*)b*c?", "ababababbc", false }, { "(.)c?(.)c?", "bbccc", false }, { "b?(a|b){2}b*", "cbbababab", false },
  { "(.|cc){2}", "ababbbbccc", false }, { "x*..(.)?", "cxxba", false }, { "(((b){2})*c)?", "bc", false },
  { "(((.)(b))*(=b|=))+[^b]((((.)|x){2})*(=)([^b]))*", "=xb=bb", false },
  { "(..a?)a*", "cbbaab", false },
  { "(.)b(..){2}[ac]*", "abbabcab", true }, { ".(a|b)c*", "cbccab", true }, { "a*b{2}.?", "abbbab", true },
  { "a()|c", "ac", true }, { "([a-z]+)([0-9])", "ab1cd22e3", true }, { "(ab|cd)+[xy]", "abcdxabyab", true },
}) do
  local p, bare = S.compile(c[1]), T.bare(S.compile(c[1]))
  T.eq(T.has_shortcuts(p), c[3] or not musl, "the matcher's taking " .. c[1])
  compare(c[1], "", p, bare, c[2], "C")
end
T.eq(differences, 0, "no pattern of groups with two ways through it answers differently")

T.done("matcher")
