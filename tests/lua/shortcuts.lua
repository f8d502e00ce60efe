-- Literal shortcuts change speed only: every operation of both modules on a
-- pattern with its shortcuts gives exactly what the same operation gives on
-- the same pattern with them taken away (so that every search is regexec's),
-- over generated patterns and subjects, in each locale at hand, with each
-- flag. With TOVI_COUNT_REGEXEC=1 (regexec counted by a preload), the
-- searches that must not reach the C library are checked too.
local T = require "helpers"
require "tovi"
local S = require "tovi.string"

local setuv, has = T.setuv, T.has_shortcuts
local musl = os.getenv("TOVI_LIBC") == "musl"

local pick, one = T.generator(20261231)

-- Pieces of patterns, each with the bytes a subject may hold to meet it.
local literals = {
  { "a", "a" }, { "b", "b" }, { "ab", "ab" }, { "abc", "abc" }, { "ba", "ba" }, { "aa", "aa" },
  { "status=fail", "status=fail" }, { "é", "é" }, { "日本", "日本" }, { "aé", "aé" },
  { "\\.", "." }, { "\\*", "*" }, { "\\(", "(" }, { "\\)", ")" }, { "\\|", "|" }, { "\\^", "^" },
  { "\\$", "$" }, { "\\[", "[" }, { "\\\\", "\\" }, { "\\{", "{" }, { "\\+", "+" }, { "\\?", "?" },
  { "-", "-" }, { " ", " " }, { "\n", "\n" }, { "\233", "\233" }, { "Fail", "FaIL" }, { "\201", "\201" },
  { "\223", "\223" }, { "\255", "\255" }, { "\215", "\215" }, { "s", "s" }, { "is", "is" },
}
local others = { ".", "[ab]", "[^a]", "[[:digit:]]", "[]a]", "[é]", "\\w", "\\W", "\\s", "\\<", "\\>", "\\b",
  "\\B", "\\`", "\\'", "}", "]" }
local quantifiers = { "*", "+", "?", "{0,1}", "{1}", "{2}", "{0}", "{1,2}", "{2,}", "{,2}" }
-- (and in UTF-8 characters that glibc may match for an ASCII letter under
-- REG_ICASE: the long s, the dotless i, the Kelvin sign; the dotted I;
-- characters whose upper case is longer or shorter in bytes, ɐ and ⱥ;
-- three- and four-byte characters, one cut short)
local extra = { "x", "\0", "\195", "\169", "\230\151", "\n", "aa", "st", "fail", "é", "\197\191", "\196\177",
  "\226\132\170", "\196\176", "ɐ", "ⱥ", "日本", "😀", "\240\159\152", "Straße" }

local function gen_pattern()
  local words = {}
  local function lit()
    local l = one(literals)
    words[#words + 1] = l[2]
    return l[1]
  end
  local function piece(depth)
    local r = pick(10)
    local p
    if r <= 5 then p = lit()
    elseif r <= 7 then p = one(others)
    elseif depth > 0 and r == 8 then
      local alts = { lit() }
      for _ = 1, pick(3) do alts[#alts + 1] = pick(3) == 1 and piece(depth - 1) or lit() end
      p = "(" .. table.concat(alts, "|") .. ")"
    else p = "(" .. lit() .. (pick(2) == 1 and lit() or "") .. ")"
    end
    if pick(4) == 1 then p = p .. one(quantifiers) end
    return p
  end
  local shape = pick(8)
  local pat
  if shape == 1 then -- alternatives of literals, grouped or not
    local alts = {}
    for i = 1, 1 + pick(4) do alts[i] = lit() end
    pat = table.concat(alts, "|")
    if pick(2) == 1 then pat = "(" .. pat .. ")" end
  elseif shape == 2 then -- one literal run
    pat = ""
    for _ = 1, pick(3) do pat = pat .. lit() end
  else
    pat = ""
    for _ = 1, pick(4) do pat = pat .. piece(2) end
    if pick(4) == 1 then pat = "^" .. pat end
    if pick(5) == 1 then pat = pat .. "$" end
    if pick(12) == 1 then pat = pat .. "|" .. lit() end
    if pick(20) == 1 then pat = "(a)" .. pat .. "\\1" end
  end
  return pat, words
end

-- Some bytes of s in the other case, as Latin-1 has them (an ASCII letter,
-- or a letter from 0xC0), for REG_ICASE to meet.
local function flip(s)
  return (s:gsub("[%a\192-\254]", function(c)
    if pick(2) == 1 then return c end
    local b = c:byte()
    if b < 128 then return c:lower() == c and c:upper() or c:lower() end
    return string.char(b < 0xE0 and b + 32 or b - 32)
  end))
end

-- (one in twenty long, with ASCII between the parts, so that the literal
-- search's turns, not only its last places, meet each part)
local function gen_subject(words)
  local parts, long = {}, pick(20) == 1
  for i = 1, long and 16 or pick(9) - 1 do
    parts[i] = (#words > 0 and pick(3) > 1) and one(words) or one(extra)
    if long and pick(2) == 1 then parts[i] = parts[i] .. ("-"):rep(pick(12)) end
  end
  local s = table.concat(parts)
  return pick(2) == 1 and flip(s) or s
end

local run = T.answers

-- Locales: C, C.UTF-8, and Latin-1 where one is installed or was made for
-- the tests (LOCPATH).
local locales = { "C" }
for _, l in ipairs({ "C.UTF-8", "en_US.UTF-8", "tr_TR.UTF-8", "en_US.ISO-8859-1", "en_US.iso88591",
                     "de_DE.ISO-8859-1" }) do
  if os.setlocale(l, "ctype") then locales[#locales + 1] = l end
end
os.setlocale("C", "ctype")

local compiled, with, differences = 0, 0, 0
for _, loc in ipairs(locales) do
  os.setlocale(loc, "ctype")
  os.setlocale(loc, "collate")
  for _ = 1, 700 do
    local pat, words = gen_pattern()
    for _, flags in ipairs({ "", "n", "i" }) do
      local ok, p = pcall(S.compile, pat, flags)
      local ok2, bare = pcall(S.compile, pat, flags)
      T.eq(ok2, ok, "compiles alike: " .. pat)
      if ok then
        compiled = compiled + 1
        if has(p) then with = with + 1 end
        if pat:find("\\%d") then T.check(not has(p), "no shortcuts with a back-reference: " .. pat) end
        setuv(bare, nil)
        T.check(not has(bare), "shortcuts taken away")
        for _ = 1, 4 do
          local s = gen_subject(words)
          local want, got = run(bare, s), run(p, s)
          -- a pattern given as a string goes through the cache
          local str, strwant = "", ""
          if flags == "" then str, strwant = run(pat, s), run(bare, s):gsub("^[^%z]*%z[^%z]*%z[^%z]*%z", "") end
          if got ~= want or str ~= strwant then
            differences = differences + 1
            if differences <= 20 then
              local a, b = got, want
              if got == want then a, b = str, strwant end
              local k, x, y = T.first_difference(a, b)
              T.fail("same answers", string.format("pattern %q flags %q subject %q in %s%s, operation %d:\n%s\n%s",
                pat, flags, s, loc, got == want and " (as a string)" or "", k, x, y))
            end
          end
        end
      end
    end
  end
  print(string.format("%s: patterns with shortcuts %d of %d compiled so far", loc, with, compiled))
  -- the generator must give shortcuts their share (in C: every C library
  -- has them there)
  if loc == "C" then T.check(with > compiled / 4, "a quarter or more of the generated patterns have shortcuts") end
end
os.setlocale("C", "all")
T.eq(differences, 0, "no operation answers differently")

-- Long subjects: literals far apart, and the byte a literal search looks
-- for first met again and again where the literal is not (the search then
-- changes its way of looking).
do
  local subjects = {
    ("z"):rep(3000) .. "zzzq" .. ("z"):rep(50) .. "zzzq",
    ("zzz z"):rep(400) .. "zzzq",
    ("t=1 user=u7 status=ok\n"):rep(200) .. "level=fatal status=fail\n" .. ("x"):rep(500) .. "warning",
  }
  for _, pat in ipairs({ "zzzq", "(zzzq|zq|q)", "zzzq$", "zz+q", "status=fail", "(error|warning|fatal)",
                         "^t=1", "user=u[0-9] status=(ok|fail)", "x{3}warning" }) do
    local p, bare = S.compile(pat), S.compile(pat)
    setuv(bare, nil)
    for i, subj in ipairs(subjects) do
      T.check(run(p, subj) == run(bare, subj), "long subject " .. i .. " with " .. pat)
    end
  end
end

-- Which patterns have shortcuts: literals where a byte comparison is
-- exact, and the matcher wherever it answers as regexec does.
for _, c in ipairs({
  { "status=fail", true }, { "GET|POST", true }, { "(error|warning|fatal)", true }, { "a\\.b", true },
  { "^2026-12-31T13:[0-9]{2}.* sshd\\[", true }, { "[0-9]+x", true }, { "^[0-9]", true },
  { "[0-9]+", true }, { "a|[b]", true }, { "a*", true }, { "x*|y", true }, { "(a|b)*", true },
  { "\\w+", true, "gnu" }, { "a{1}{2}", true, "gnu" }, { "a|", true }, { "(a)\\1", false }, { ")", false },
  { "\\<[a-z]", false }, { "[a-z]\\b", false }, { "[a-z]$[a-z]", false }, { "[a-z]^[a-z]", false }, { "(^a)*", false },
  { "(a$)+", false }, { "[[.a.]]", false, "gnu" }, { "[[=a=]]", false, "gnu" },
}) do
  -- GNU's escapes and stacked quantifiers are glibc's: musl reads them its
  -- own way (or refuses them), and tovi leaves them to it
  local ok, p = pcall(S.compile, c[1])
  T.check(ok or (musl and c[3] ~= nil), "compiles: " .. c[1])
  if ok then T.eq(has(p), c[2] and not (musl and c[3] ~= nil), "shortcuts of " .. c[1]) end
end
T.check(not has(S.compile("a\n", "n")), "no shortcut for a newline under REG_NEWLINE")
-- an encoding where a byte of a character can look like another character
-- (where the C library has it: musl takes any name for UTF-8)
for _, l in ipairs({ "ko_KR.EUC-KR", "ko_KR.euckr" }) do
  if os.setlocale(l, "ctype") and S.find("\176\161", "^.$") then
    T.check(not has(S.compile("a")), "no shortcuts in " .. l)
    T.check(not has(tovi.newPOSIX("a")), "no shortcuts in " .. l .. " for the core")
    print(l .. ": no shortcuts")
    break
  end
end
os.setlocale("C", "all")

-- What only the debug library can put in the shortcuts' place is trusted,
-- as Lua's own libraries trust it, past one type check: a value that is
-- not a block of that length is not used.
do
  local p = S.compile("status=fail")
  local bare = S.compile("status=fail")
  setuv(bare, nil)
  local s = "a status=fail xyz status=fail"
  for _, v in ipairs({ io.stdout, "status=fail", {}, 42, false }) do
    setuv(p, v)
    T.eq(run(p, s), run(bare, s), "answers with " .. type(v) .. " in the shortcuts' place")
  end
  -- a walk whose pattern loses its shortcuts in the middle keeps them anchored
  local q = S.compile("ab")
  local n = 0
  local out = S.gsub(("ab-"):rep(50), q, function(m)
    n = n + 1
    setuv(q, nil)
    collectgarbage()
    return m:upper()
  end)
  T.eq({ out, n }, { ("AB-"):rep(50), 50 }, "gsub after the shortcuts are taken away mid-walk")
end

-- The locale: shortcuts made in one locale are not used in another (the
-- C library's answer may differ there), and are used again back in it.
if #locales > 1 then
  os.setlocale("C.UTF-8", "ctype")
  local p, bare = tovi.newPOSIX("é"), tovi.newPOSIX("é")
  setuv(bare, nil)
  os.setlocale("C", "ctype")
  for _, s in ipairs({ "xé", "\195\169\169", "\169é" }) do
    T.eq(run(p, s), run(bare, s), "a pattern searched in another locale: " .. s)
  end
  os.setlocale("C", "all")
end

-- Searches that reach the C library, counted by the preload.
if os.getenv("TOVI_COUNT_REGEXEC") == "1" then
  local calls = require "count_regexec"
  -- once first, so that a pattern given as a string is compiled (and its
  -- atoms asked about) before the count; the collector stays still
  -- meanwhile, so that the cache keeps it
  local function reached(f, ...)
    collectgarbage("stop")
    f(...)
    local before = calls()
    f(...)
    local n = calls() - before
    collectgarbage("restart")
    return n
  end
  local text = ("t=1 user=u7 status=ok\n"):rep(40) .. "t=2 status=fail\n"
  T.eq(reached(S.count, text, "status=fail"), 0, "a literal is counted without regexec")
  T.eq(reached(S.count, text, "(error|warning|fatal)"), 0, "literal alternatives without regexec")
  T.eq(reached(S.find, text, "[a-z]+=(bad|gone) state="), 0, "an absent required literal: no regexec")
  T.eq(reached(S.find, "t=1 user=u7", "^2026-12-31T13:[0-9]{2}.* sshd\\["), 0, "a line without the prefix")
  T.eq(reached(S.find, "2026-12-31T13:05 x sshd[7]", "^2026-12-31T13:[0-9]{2}.* sshd\\["), 0,
    "a line with the prefix: the matcher answers")
  local digits = S.compile("[0-9]+")
  T.eq(reached(S.gsub, text, digits, "#"), 0, "the matcher's walk")
  T.eq(reached(S.find, text, S.compile("user=(u[0-9]+)")), 0, "captures with one way through the pattern")
  -- glibc's rule is followed in tovi's own pass; musl's is its own, and
  -- regexec gives those captures, once, at the match
  local sifted = musl and 1 or 0
  T.eq(reached(S.find, text, S.compile("user=(u[0-9]+)([0-9]*)")), sifted, "two ways through the pattern")
  T.eq(reached(S.find, text, S.compile("(u[0-9])+")), sifted, "a group repeated")
  for _, c in ipairs({
    { "^(.*) = (.*)$", "key = value = more" }, { "^([a-z0-9]+) *= *(.*)$", "k1  =  v" }, { "(.*)=(.*)", "a=b=c" },
    { "\"(([A-Z]+) ([^ \"]+)( [^\"]*)?|[^\"]*)\"", 'x "GET /a HTTP/1.1" 200' }, { "^(.*)/([^/]*)$", "/usr/lib/x.so" },
    { "^(.*)\\.([^.]*)$", "a.tar.gz" }, { "^ *(.*[^ ]) *$", "  a b  " }, { "^([^:]*):?([0-9]*)$", "host:80" },
    { "^([^@]+)@(([a-z0-9]+\\.)*[a-z]+)$", "me@mail.example.org" }, { "((a)|b)+", "ab" }, { "(a*)+", "b" },
  }) do
    T.eq(reached(S.match, c[2], c[1]), sifted, "captures without regexec: " .. c[1])
    T.eq(reached(S.gsub, c[2], c[1], "<%1>"), sifted, "S.gsub with %1 without regexec: " .. c[1])
    T.eq(reached(function() for _ in S.gmatch(c[2], c[1]) do end end), sifted, "S.gmatch without regexec: " .. c[1])
  end
  -- captures over long spans: the pass's levels of checkpoints hold them
  -- (a span of 4.4 MB takes three); a program of rows of two words past
  -- its two levels (512 KiB) hands its span back, and regexec places them
  for _, c in ipairs({
    { "^(.*) = (.*)$", "k = " .. ("v"):rep(2097152), sifted },
    { "((a)|b)*(a|ab)(.*)", ("ab"):rep(20000) .. "x", sifted },
    { "(a|ab)(c|bcd)*(d*)", "a" .. ("bcd"):rep(100000) .. "dd", sifted },
    { "(a*)(ab)*(b*)x", ("a"):rep(2200000) .. ("b"):rep(2200000) .. "x", sifted },
    { "(a|ab)(c|bcd){0,10}(d*)(.*)", "a" .. ("bcd"):rep(30) .. ("dbcd"):rep(30000), sifted },
    { "(a|ab)(c|bcd){0,10}(d*)(.*)", "a" .. ("bcd"):rep(30) .. ("dbcd"):rep(150000), 1 },
  }) do
    T.eq(reached(S.match, c[2], S.compile(c[1])), c[3], "captures over " .. #c[2] .. " bytes: " .. c[1])
  end
  local back = S.compile("([0-9])\\1")
  T.eq(reached(S.gsub, text, back, "#"), 1, "a back-reference: regexec decides, one search here")
  -- S.lines searches the whole text at once where it may (with
  -- REG_STARTEND): one regexec here, where a search of each line alone is
  -- one a line
  local function each_line(s, q) for _ in S.lines(s, q) do end end
  local whole = os.getenv("TOVI_STARTEND") ~= "0" and 1 or 41
  T.eq(reached(each_line, text, back), whole, "lines: a back-reference over the whole text")
  T.eq(reached(each_line, text, "^([0-9])\\1"), whole, "lines: an anchor at each line's start, the whole text")
  T.eq(reached(each_line, text, S.compile("^([0-9])\\1", "i")), whole, "lines: a compiled pattern's text")
  T.eq(reached(each_line, text, tovi.newPOSIX("([0-9])\\1")), 41, "lines: a text not known, each line alone")
  T.eq(reached(each_line, text, "status=fail"), 0, "lines: a literal, without regexec")
  -- S.at runs "^(P)", which regexec tries at its start alone
  T.eq(reached(S.at, text, back, 3), 1, "at: one anchored run")
  local p = tovi.newPOSIX("status=fail")
  T.eq(reached(p.gmatch, p, text, function() end), 0, "the core's walk of a literal")
  T.eq(reached(p.match, p, text), 0, "the core's match of a literal")
  local i = S.compile("status=fail", "i")
  T.eq(reached(S.count, text, i), 0, "under REG_ICASE the literal answers")
  -- "\\b" keeps the matcher out: only the literal can spare regexec here
  local word = S.compile("STATUS=fail\\b", "i")
  T.eq(reached(S.count, ("status=fai "):rep(100), word), 0, "a required literal under REG_ICASE, absent")
  T.eq(reached(S.count, ("status=fai "):rep(100) .. "Status=FAIL", word), 1, "present in another case")
  T.eq(reached(S.count, "été 1", digits), 0, "bytes of 0x80 and above, in the C locale")
  -- under REG_ICASE in UTF-8 a literal none of whose letters has a case
  -- partner beyond ASCII is searched by bytes over characters that keep
  -- their length in upper case; past one that does not (glibc's regexec
  -- then finds no "error" after ɐ), or one that matches a letter (ſ for
  -- "s"), regexec decides
  -- (each walk and search alike: S.count, S.find and S.gsub share the one
  -- pass; long enough, some, for the byte search's turns to pass them;
  -- the last true where regexec decides a walk)
  if os.setlocale("C.UTF-8", "ctype") then
    local long = ("note=café Ελλάδα 日本語 😀 Error "):rep(40)
    for _, c in ipairs({
      { "error", "été: error ERROR 日本 Error 😀 Straße ", false },
      { "error", long, false },
      { "error|warn", long .. "WARN", false },
      { "error", "ɐ error", true },
      { "error", "x ERROR ɐ error", true },
      { "error", "ⱥ error", true },
      { "error", "error \240\159\152 error", true },
      { "error", ("naïve error "):rep(20) .. "ɐ error", true },
      { "error", ("日本 error "):rep(20) .. "\240\159\152 error", true },
      { "error", long .. "ɐ error", true },
      -- a longer alternative could take the ſ after a shorter one
      { "error|errors", ("日本 error "):rep(20) .. "ERROR\197\191 x", true },
      { "status", "\197\191tatus status", true },
      { "status", long .. "\197\191tatus status", true },
    }) do
      local pat, s, decides = c[1], c[2], c[3]
      local e, bare = S.compile(pat, "i"), T.bare(S.compile(pat, "i"))
      local what = pat .. " over " .. s:sub(1, 40)
      T.eq(run(e, s), run(bare, s), "an i literal over UTF-8 text: " .. what)
      T.eq(reached(S.count, s, e) > 0, decides, "S.count: regexec decides, or not: " .. what)
      T.eq(reached(S.gsub, s, e, "#") > 0, decides, "S.gsub: regexec decides, or not: " .. what)
      if not decides then T.eq(reached(S.find, s, e), 0, "S.find without regexec: " .. what) end
    end
    -- the matcher reads a character beyond ASCII as one symbol, its atoms'
    -- answers asked once (the first run) and remembered
    local prose = "café Ελλάδα 12 日本語 x😀y Straße naïve 3"
    -- and a character of the pattern beyond ASCII as one symbol too; each
    -- with a text where the matcher meets a byte that does not decode
    for _, c in ipairs({ { "[[:alpha:]]+" }, { "[^ ]+ [^ ]+" }, { "[[:upper:]][[:lower:]]+" }, { "[a-z]+.[a-z]+" },
                         { "[0-9]+" }, { "[a-z]+é|ß[a-z]*" }, { "日本.", "日本\195" }, { "x😀*y", "x😀\195y" },
                         { "Ελ+[^ ]*", "Ελλ\195" } }) do
      local pat = c[1]
      local cp, cbare = S.compile(pat), T.bare(S.compile(pat))
      T.eq(S.gsub(prose, cp, "<%0>"), S.gsub(prose, cbare, "<%0>"), "characters read whole: " .. pat)
      T.eq(reached(S.gsub, prose, cp, "<%0>"), 0, "no regexec for characters read whole: " .. pat)
      T.check(reached(S.count, c[2] or "ab\195 cd", cp) > 0, "a byte that does not decode goes to regexec: " .. pat)
    end
    os.setlocale("C", "ctype")
  end
end

T.done("shortcuts")
