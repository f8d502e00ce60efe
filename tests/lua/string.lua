-- tovi.string: the operations of Lua's string library on POSIX patterns.
-- TOVI_STARTEND=0 says the C library lacks REG_STARTEND (musl, or the
-- build that leaves it out); 1 or unset, that it has it. TOVI_LIBC=musl
-- says the C library is musl.
local T = require "helpers"
local eq, check, checkerror, pack = T.eq, T.check, T.checkerror, T.pack
local S = require "tovi.string"
local unpack = table.unpack or unpack
local startend = os.getenv("TOVI_STARTEND") ~= "0"
local musl = os.getenv("TOVI_LIBC") == "musl"

do -- the library: a table of its own, no global, one metatable with tovi's
  eq(rawget(_G, "S"), nil, "no global")
  local names = {}
  for k in pairs(S) do names[#names + 1] = k end
  table.sort(names)
  eq(names, { "_VERSION", "at", "compile", "count", "escape", "find", "gmatch", "gsub", "linefinds", "lines",
             "match", "split" }, "functions")
  check(S._VERSION:find("^tovi %d+%.%d+%.%d+$"), "_VERSION names the release: " .. S._VERSION)
  eq(require "tovi.string", S, "require gives the same table again")
  local p, q = S.compile("(a)"), tovi.newPOSIX("(a)")
  check(getmetatable(p) == getmetatable(q), "compile and newPOSIX make one kind of object")
  eq({ p:match("ba") }, { 2, 2, { "a", n = 1 } }, "p:match on a compiled object")
  eq({ S.find("ba", q) }, { 2, 2, "a" }, "S.find on a newPOSIX object")
end

-- {function, arguments, results}: the rules of the interface, each case once
local cases = {
  -- find and match: positions, captures (false when they took no part), init
  { "find", { "hello", "l+" }, { 3, 4 } },
  { "find", { "hello", "(l)(x)?" }, { 3, 3, "l", false } },
  { "find", { "hello", "z" }, { nil } },
  { "find", { "hello", "" }, { 1, 0 } },
  { "find", { "abc", "", 4 }, { 4, 3 } },
  { "find", { "abc", "", 5 }, { nil } },            -- past #s + 1: nothing
  { "find", { "abc", "c", -1 }, { 3, 3 } },
  { "find", { "abc", "a", -10 }, { 1, 1 } },        -- before the start: 1
  { "find", { "abc", "a", 0 }, { 1, 1 } },
  { "find", { 1234, 23 }, { 2, 3 } },               -- numbers in string form
  { "match", { "key=42", "[0-9]+" }, { "42" } },
  { "match", { "key=42", "([a-z]+)=([0-9]+)" }, { "key", "42" } },
  { "match", { "x1", "(a)|([0-9])" }, { false, "1" } },
  { "match", { "abc", "b", 3 }, { nil } },
  -- context: a search from init sees the bytes before it
  { "find", { "aa", "^a", 2 }, { nil } },
  { "match", { "a\nb", "b$" }, { "b" } },
  -- gsub: every repl kind, n, the empty-match rule
  { "gsub", { "abc", "x*", "-" }, { "-a-b-c-", 4 } },
  { "gsub", { "a,b", "[^,]*", "X" }, { "X,X", 2 } },
  { "gsub", { "aaa", "^a", "b" }, { "baa", 1 } },
  { "gsub", { "hello world", "o", "0", 1 }, { "hell0 world", 1 } },
  { "gsub", { "hello", "l", "L", 0 }, { "hello", 0 } },
  { "gsub", { "hello", "l", "L", -1 }, { "hello", 0 } },
  { "gsub", { "a=1, b=2", "([a-z])=([0-9])", "%2=%1" }, { "1=a, 2=b", 2 } },
  { "gsub", { "abc", "b", "[%0%%]" }, { "a[b%]c", 1 } },
  { "gsub", { "abc", "b", "<%1>" }, { "a<b>c", 1 } },        -- %1 is the match without groups
  { "gsub", { "ab", "(a)|(b)", "[%1%2]" }, { "[a][b]", 2 } }, -- a group that took no part: ""
  { "gsub", { "abc", "b", 7 }, { "a7c", 1 } },
  { "gsub", { "a b", "[a-z]", { a = "A", b = false } }, { "A b", 2 } },
  { "gsub", { "ab", "(a)|(b)", { a = 1 } }, { "1b", 2 } },    -- indexed by capture 1: false for b
  { "gsub", { "ab", "[a-z]", string.upper }, { "AB", 2 } },
  { "gsub", { "ab", "(a)|(b)", function(x, y) return tostring(x) .. tostring(y) end },
    { "afalsefalseb", 2 } },
  { "gsub", { "ab", "a", function() return nil end }, { "ab", 1 } },
  { "gsub", { "", "x*", "-" }, { "-", 1 } },
  -- results that outgrow the subject, and one that is empty
  { "gsub", { ("ab"):rep(30000), "a", "xyz" }, { ("xyzb"):rep(30000), 30000 } },
  { "gsub", { ("ab"):rep(30000), "b", ("-"):rep(40) }, { ("a" .. ("-"):rep(40)):rep(30000), 30000 } },
  { "gsub", { ("ab"):rep(30000), "[ab]", "" }, { "", 60000 } },
  { "gsub", { ("a-"):rep(3000), "a", { a = ("z"):rep(9000) } }, { (("z"):rep(9000) .. "-"):rep(3000), 3000 } },
  -- split and count
  { "split", { "a, b,c", ", *" }, { { "a", "b", "c" } } },
  { "split", { "a,b,c", ",", 1 }, { { "a", "b,c" } } },
  { "split", { "a,b", ",", 0 }, { { "a,b" } } },
  { "split", { ",a,", "," }, { { "", "a", "" } } },
  { "split", { "", "," }, { { "" } } },
  { "split", { "abc", "x*" }, { { "", "a", "b", "c", "" } } },
  { "count", { "banana", "a" }, { 3 } },
  { "count", { "aaa", "^a" }, { 1 } },
  { "count", { "abc", "x*" }, { 4 } },
  { "count", { "banana", "a", -2 }, { 1 } },
  { "count", { "abc", "x*", 4 }, { 1 } },
  { "count", { "abc", "x*", 5 }, { 0 } },           -- init past #s + 1: nothing
  -- "\n", the lines' count, counted in one pass
  { "count", { ("ab\n"):rep(100), "\n" }, { 100 } },
  { "count", { ("ab\n"):rep(100), "\n", -5 }, { 2 } },
  { "count", { "a\n\nb", "\n", 3 }, { 1 } },
  { "count", { "a\n", "\n", 3 }, { 0 } },
  -- at: the match that begins at init, or nothing
  { "at", { "ab12", "[0-9]+", 3 }, { 3, 4 } },
  { "at", { "ab12", "[0-9]+", 2 }, { nil } },
  { "at", { "ab12", "[0-9]+" }, { nil } },
  { "at", { "k=v", "([a-z])=([a-z])", 1 }, { 1, 3, "k", "v" } },
  { "at", { "abc", "x*", 2 }, { 2, 1 } },
  { "at", { "abc", "", 4 }, { 4, 3 } },
  { "at", { "abc", "", 5 }, { nil } },
  { "at", { "abc", "c", -1 }, { 3, 3 } },
  { "at", { "ab", "^b", 2 }, { nil } },             -- "^" still means the subject's start
  -- (musl's regexec finds no match for a back-reference here, as S.find)
  { "at", { "abab", "(ab)\\1", 1 }, musl and { nil } or { 1, 4, "ab" } },
  -- escape
  { "escape", { "a.b*c" }, { "a\\.b\\*c" } },
  { "escape", { "[x]{1}" }, { "\\[x]\\{1}" } },
}
for i, c in ipairs(cases) do
  local args = c[2]
  local what = i .. ": S." .. c[1] .. T.show(args)
  local ok, r = pcall(function() return pack(S[c[1]](unpack(args, 1, 4))) end)
  if not ok then
    T.fail(what, "raised " .. tostring(r))
  else
    r.n = nil
    eq(r, c[3], what)
  end
end

-- gmatch: {subject, pattern, init, the values of each step}
local walks = {
  { "aaa", "^a", nil, { { "a" } } },
  { "a,b", "[^,]*", nil, { { "a" }, { "b" } } },
  { "abc", "x*", nil, { { "" }, { "" }, { "" }, { "" } } },
  { "a=1, b=2", "([a-z])=([0-9])", nil, { { "a", "1" }, { "b", "2" } } },
  { "xab", "(a)|(b)", nil, { { "a", false }, { false, "b" } } },
  { "banana", "an", 3, { { "an" } } },
  { "banana", "a", -1, { { "a" } } },
  { "abc", "", 4, { { "" } } },
  { "abc", "", 5, {} },
}
-- lines: {text, pattern, init, the values of each step}
local line_walks = {
  { "ab\nb\n\nxb", "b", nil, { { 1, "ab", 2, 2 }, { 2, "b", 1, 1 }, { 4, "xb", 2, 2 } } },
  { "a\nb", "^b$", nil, { { 2, "b", 1, 1 } } },
  { "a\nb\n", "x*", nil, { { 1, "a", 1, 0 }, { 2, "b", 1, 0 } } }, -- no line after the last newline
  { "", "x*", nil, {} },
  { "\n", "^$", nil, { { 1, "", 1, 0 } } },
  { "ab\r\nb\n", "b$", nil, { { 2, "b", 1, 1 } } },      -- "\r" stays in its line
  { "xa\nay", "a[^b]*", nil, { { 1, "xa", 2, 2 }, { 2, "ay", 1, 2 } } }, -- [^b] stops at the newline
  { "k=1\nk=2", "k=([0-9])", nil, { { 1, "k=1", 1, 3, "1" }, { 2, "k=2", 1, 3, "2" } } },
  { "a\nba\nca", "a", 4, { { 2, "ba", 2, 2 }, { 3, "ca", 2, 2 } } }, -- the line that holds init, whole
  { "a\nb", "a", 3, {} },
  { "a\nb", "b", 4, {} },
}
for i, w in ipairs(line_walks) do
  local got = {}
  for n, line, s, e, c in S.lines(w[1], w[2], w[3]) do got[#got + 1] = { n, line, s, e, c } end
  eq(got, w[4], "lines walk " .. i .. " " .. T.show(w[2]))
end

for i, w in ipairs(walks) do
  local got = {}
  for a, b in S.gmatch(w[1], w[2], w[3]) do got[#got + 1] = { a, b } end
  eq(got, w[4], "gmatch walk " .. i .. " " .. T.show(w[2]))
end

do -- iterators are apart: two walks at once, after a collection that left
  -- each only its iterator to hold its subject and pattern; called with
  -- arguments, as a for loop calls it, which go unread
  local a = S.gmatch(("k1=v1;"):rep(2), S.compile("([a-z]+[0-9])=([a-z]+[0-9])"))
  local b = S.gmatch("x=y", "(.)=(.)")
  collectgarbage("collect")
  local got = {}
  for _, it in ipairs { a, b, a, b, a } do got[#got + 1] = { it("ignored", 1) } end
  eq(got, { { "k1", "v1" }, { "x", "y" }, { "k1", "v1" }, {}, {} }, "two walks interleaved")
  -- one iterator a line, each its own walk (under LuaJIT's compiler, one
  -- compiled loop runs them all)
  local p, wrong = S.compile("^([a-z]+)([0-9]+)=(.*)$"), 0
  for i = 1, 300 do
    local n = 0
    for k, d, v in S.gmatch("key" .. i .. "=v" .. i, p) do
      n = n + 1
      if k ~= "key" or d ~= tostring(i) or v ~= "v" .. i then wrong = wrong + 1 end
    end
    if n ~= 1 then wrong = wrong + 1 end
  end
  eq(wrong, 0, "a walk a line")
  -- there the step is one function for every walk, which the debug
  -- library reaches: it refuses what is not a walk
  if rawget(_G, "jit") then
    local _, step = debug.getupvalue(a, 1)
    eq(type(step), "function", "LuaJIT: the iterator's step")
    for _, v in ipairs { {}, newproxy(false), "walk" } do
      local ok, err = pcall(step, "s", "p", v, nil)
      check(not ok and tostring(err):find("gmatch walk", 1, true), "a " .. type(v) .. " as the walk: " .. tostring(err))
    end
  end
end

-- S.lines against each line searched alone with S.find, and S.at against
-- S.find's match where it begins at init: patterns whose atoms match a
-- newline, anchors at each line's ends, the word assertions beside them,
-- empty matches, back-references (regexec's alone); texts with an empty
-- or unterminated last line, "\r\n", zero bytes; each pattern as a string,
-- compiled under each flag, and as a core object (whose text S.lines does
-- not know, so it searches each line alone).
do
  local patterns = {
    "a", "b+", "x*", "", "$", "^", "^$", "a$", "^a", "^a|b$", "[^a]", "[^a]+", "a[^x]*b", "a.*b", ".",
    ".*", "\\<b", "b\\>", "\\bx", "\\Bb", "\\`a", "a\\'", "(a)\\1", "(a|b)\\1", "([ab])(x)?",
    "[[:space:]]+", "[[:space:]]*$", "\r$", "\r", "a\nb", "\n", "[\n]", "x|$", "(^|[^a])b",
    "[]^a]", "[[:alpha:]^]+", "[^\n]*", "\\\\", "a\\$", "(a*)(b*)",
  }
  local texts = {
    "", "\n", "\n\n", "a", "a\n", "ab\nba\n", "xa\r\nay\r\n", "ab\n\nab", "a\nb\nab\n",
    "aa b ab\nb a\nxb\n", "x\0a\nb\0", "ab\ncd\nef", "b\nb", " \n \n", "a^b$\n\\a\\\n",
  }
  local pick, one = T.generator(42)
  local letters = { "a", "b", "x", " ", "\n", "\n", "\r", "^" }
  for _ = 1, 30 do
    local t = {}
    for k = 1, pick(40) do t[k] = one(letters) end
    texts[#texts + 1] = table.concat(t)
  end
  local function split_lines(text)
    local out, at = {}, 1
    while at <= #text do
      local nl = text:find("\n", at, true) or #text + 1
      out[#out + 1] = text:sub(at, nl - 1)
      at = nl + 1
    end
    return out
  end
  -- visit(n, line, at) for each line from the one that holds init, at
  -- its place in the text
  local function each_line(text, init, visit)
    local at = 1
    for n, line in ipairs(split_lines(text)) do
      if (init or 1) <= at + #line and (init or 1) <= #text then visit(n, line, at) end
      at = at + #line + 1
    end
  end
  local function by_line(text, p, init)
    local out = {}
    each_line(text, init, function(n, line)
      local r = pack(S.find(line, p))
      if r[1] then
        local row = { n, line }
        for k = 1, r.n do row[#row + 1] = r[k] end
        out[#out + 1] = row
      end
    end)
    return out
  end
  -- every match of those lines, as S.gmatch takes them (an empty match
  -- where the last one ended is not), at their places in the text
  local function each_by_line(text, p, init)
    local out = {}
    each_line(text, init, function(n, line, at)
      local pos, last = 1, nil
      while pos <= #line + 1 do
        local r = pack(S.find(line, p, pos))
        if not r[1] then break end
        pos = r[2] + 1
        if r[2] < r[1] and r[1] == last then
          pos = r[1] + 1
        else
          local row = { n, at + r[1] - 1, at + r[2] - 1 }
          for k = 3, r.n do row[#row + 1] = r[k] end
          out[#out + 1] = row
          last = r[2] + 1
        end
      end
    end)
    return out
  end
  -- after its last line the iterator gives nil, a line's start past the
  -- last line it gave, and the newlines from its first line to there
  local bad_ends = 0
  local function newlines(text) return select(2, text:gsub("\n", "")) end
  local function lines(text, p, init)
    local out = {}
    local function add(...) out[#out + 1] = { ... } end
    local it = S.lines(text, p, init)
    for n, line, s, e, c1, c2 in it do add(n, line, s, e, c1, c2) end
    local none, at, passed = it()
    local first = math.min(init or 1, #text + 1)
    while first > 1 and first <= #text and text:sub(first - 1, first - 1) ~= "\n" do first = first - 1 end
    local last = out[#out] and out[#out][1] or 0
    local open = at > #text and #text > 0 and text:sub(-1) ~= "\n" and 1 or 0 -- past a last line without "\n"
    if none ~= nil or not (at == 1 or at == #text + 1 or text:sub(at - 1, at - 1) == "\n")
        or at < first or newlines(text:sub(1, at - 1)) + open < last
        or passed ~= newlines(text:sub(first, at - 1)) or select(3, it()) ~= passed then
      bad_ends = bad_ends + 1
    end
    return out
  end
  local function linefinds(text, p, init)
    local out = {}
    local function add(...) out[#out + 1] = { ... } end
    for n, s, e, c1, c2 in S.linefinds(text, p, init) do add(n, s, e, c1, c2) end
    return out
  end
  -- (LuaJIT's tries to compile these loops around C calls cost it seconds)
  if jit then jit.off(each_by_line) jit.off(linefinds) end
  local differences = 0
  local function compare(pats, txts)
    for _, src in ipairs(pats) do
      local forms = { src, S.compile(src, "i"), S.compile(src, "n"), S.compile(src, "in"), tovi.newPOSIX(src) }
      for f, p in ipairs(forms) do
        for _, text in ipairs(txts) do
          for _, init in ipairs { 1, 2, 4, #text } do
            local got, want = lines(text, p, init), by_line(text, p, init)
            if not T.same(got, want) then
              differences = differences + 1
              if differences <= 5 then
                eq(got, want, "lines " .. T.show(src) .. " form " .. f .. " " .. T.show(text))
              end
            end
            got, want = linefinds(text, p, init), each_by_line(text, p, init)
            if not T.same(got, want) then
              differences = differences + 1
              if differences <= 5 then
                eq(got, want, "linefinds " .. T.show(src) .. " form " .. f .. " " .. T.show(text) .. " " .. init)
              end
            end
          end
          for init = 1, #text + 2 do
            local r = pack(S.find(text, p, init))
            local want = r[1] == init and r or pack(nil)
            local got = pack(S.at(text, p, init))
            if not T.same(got, want) then
              differences = differences + 1
              if differences <= 5 then
                eq(got, want, "at " .. T.show(src) .. " form " .. f .. " " .. T.show(text) .. " " .. init)
              end
            end
          end
        end
      end
    end
  end
  compare(patterns, texts)
  -- in C.UTF-8 where there is one: characters of two bytes beside the
  -- newlines, and broken ones
  if os.setlocale("C.UTF-8", "ctype") then
    compare({ "a", "^.", ".$", "[^a]+", "\\<b", "b\\>", "é", "^$", "." },
            { "é\nb é", "\195\n\169b\n", "aé\nèa\n", "\255a\n" })
  end
  os.setlocale("C", "ctype")
  -- a long text, whose newlines are counted sixteen or sixty-four bytes a
  -- turn, with runs of more than 255 turns between matches; S.count of
  -- "\n" counts them alike, from places off a turn's start
  local long = {}
  for k = 1, 3000 do long[k] = (k % 97 == 0 and "ab " or "") .. (" "):rep(k % 41) .. (k % 5 == 0 and "\r" or "") end
  long = table.concat(long, "\n") .. ("\n"):rep(20000) .. "xb"
  for _, init in ipairs { 1, 2, 63, 40000, #long - 20070, #long - 1 } do
    if S.count(long, "\n", init) ~= select(2, long:sub(init):gsub("\n", "")) then differences = differences + 1 end
  end
  for _, src in ipairs { "b", "^ab", "[^a]b", " $", "x*", "\r" } do
    for _, init in ipairs { 1, 40, 5000 } do
      if not T.same(lines(long, src, init), by_line(long, src, init)) then differences = differences + 1 end
      if not T.same(linefinds(long, src, init), each_by_line(long, src, init)) then differences = differences + 1 end
    end
  end
  eq(differences, 0, "S.lines and S.linefinds as each line alone, S.at as S.find at init")
  eq(bad_ends, 0, "S.lines' end: where it stopped and the newlines it counted")
end

do -- flags
  local p = S.compile("^b.$", "n")
  eq({ S.find("a\nbc\nd", p) }, { 3, 4 }, "n: ^ and $ at line boundaries")
  eq(S.match("a\nb", S.compile("a.b", "n")), nil, "n: . skips a newline")
  eq(S.match("a\nb", S.compile("a[^x]b", "n")), nil, "n: [^...] skips a newline")
  eq(S.match("a\nb", "a.b"), "a\nb", "no flags: . matches a newline")
  eq(S.match("xAbC", S.compile("abc", "i")), "AbC", "i")
  eq(S.match("B\nc", S.compile("^C", "in")), "c", "both")
  eq(S.count("a\nb\nc", S.compile("^", "n")), 3, "n: an empty match at each line start")
  for _, bad in ipairs { { "x", "unknown flag 'x'" }, { "ii", "flag 'i' repeated" },
                         { "nin", "flag 'n' repeated" }, { "\0", "unknown flag byte 0" } } do
    checkerror("^bad argument #2 to '.-' %(" .. bad[2] .. "%)$", S.compile, "a", bad[1])
  end
  eq(select("#", S.compile("a", "")), 1, "empty flags")
end

do -- a compile error: the C library's message, as an argument error that names the pattern
  local function msg(pattern) return (select(2, pcall(tovi.newPOSIX, pattern))) end
  local function quoted(text) return (text:gsub("%p", "%%%0")) end
  checkerror("^bad argument #1 to '.-' %(" .. quoted(msg("(ab") .. ' in pattern "(ab"') .. "%)$",
             S.compile, "(ab", "i")
  for _, op in ipairs(T.operations) do
    if not op.core then
      checkerror("bad argument #2 to '.-' %(" .. quoted(msg("[a-") .. ' in pattern "[a-"') .. "%)$", op.run, "[a-", "x")
    end
  end
  -- where the call was made, as for other argument errors
  local ok, err = pcall(function() local r = S.find("x", "a{2,1}") return r end)
  check(not ok and err:find("^[^:]*string%.lua:%d+: bad argument #2"), "the caller's position: " .. tostring(err))
  -- a long pattern is cut, never inside a UTF-8 character
  local long = ("x"):rep(39) .. "\195\169" .. ("y"):rep(30) .. "("
  checkerror('in pattern "' .. ("x"):rep(39) .. '%.%.%."%)$', S.find, "x", long)
  checkerror('in pattern "' .. ("x"):rep(20) .. '%("%)$', S.find, "x", ("x"):rep(20) .. "(")
end

do -- find with plain: the text as bytes, the whole subject, as string.find
  -- (Lua 5.4's init: past #s + 1 finds nothing, where older Luas clip it)
  local v54 = (_VERSION == "Lua 5.4" or _VERSION == "Lua 5.5") and not jit
  local subjects = { "a.b", "x+y+", "", "aaa", "a\0b.c\0", "1+1=2", "((a))" }
  local texts = { ".", "+", "", "a", "aa", "\0", "b.c", "(a)", "=2", "zz" }
  for _, s in ipairs(subjects) do
    for _, text in ipairs(texts) do
      for init = -4, 7 do
        local want = pack(string.find(s, text, init, true))
        if init > #s + 1 and not v54 then want = pack(nil) end
        eq(pack(S.find(s, text, init, true)), want, "plain " .. T.show(s) .. " " .. T.show(text) .. " " .. init)
      end
    end
  end
  eq({ S.find(12345, 34, 1, 1) }, { 3, 4 }, "numbers, and any true value")
  eq({ S.find("a.b", ".", 1, false) }, { 1, 1 }, "false: a pattern")
  eq({ S.find("a.b", "(.)", 2, nil) }, { 2, 2, "." }, "nil: a pattern, with captures")
  checkerror("^bad argument #2 to '.-' %(string expected, got ", S.find, "a", S.compile("a"), 1, true)
  checkerror("^bad argument #3 to '.-' %(number expected, got table%)$", S.find, "a", "a", {}, true)
end

do -- the string cache: one compile per string and state, emptied by the collector
  local before = collectgarbage("count")
  for _ = 1, 2000 do S.find("a1", "[0-9]+") end
  check(collectgarbage("count") - before < 200, "a loop over one string pattern compiles once")
  local n = S.count(string.rep("x1", 10), "[0-9]+")
  collectgarbage("collect")
  eq({ n, S.count(string.rep("x1", 10), "[0-9]+") }, { 10, 10 }, "compiled again after a collection")
  check(not pcall(S.find, "a", "(b"), "a string that does not compile is not cached")
  check(not pcall(S.find, "a", "(b"), "and raises again")
  -- S.count of "\n" compiles nothing, so a loop whose collections empty
  -- the cache does not compile it again and again: it adds less to the
  -- heap than one compiled pattern
  collectgarbage("collect")
  before = collectgarbage("count")
  local kept = S.compile("\n")
  local size = collectgarbage("count") - before
  collectgarbage("collect")
  before = collectgarbage("count")
  eq(S.count("a\nb\n", "\n", 2), 2, "newlines counted from init")
  check(collectgarbage("count") - before < size / 2, "counting newlines compiles no pattern")
  eq(S.count("a\nb\n", kept), 2, "the same count by an object")
end

do -- zero bytes and the start of a later search
  if startend then
    eq({ S.find("a\0b", "b") }, { 3, 3 }, "the whole string is searched, zero bytes and all")
    eq(S.gsub("a\0a", "a", "x"), "x\0x", "gsub past a zero byte")
    eq(S.match("ab", "\\<b", 2), nil, "\\< sees the byte before init")
    eq(S.count("aaa", "\\<a"), 1, "\\< sees the byte before a later search")
    eq(S.count("ab cd", "\\<[a-z]", 2), 1, "\\< sees the bytes before init and every later search")
  else
    eq(S.find("a\0b", "b"), nil, "the search ends at the first zero byte")
    eq(S.gsub("a\0a", "a", "x"), "x\0a", "the rest after it is kept unsearched")
    eq(S.split("a,\0,b", ","), { "a", "\0,b" }, "split keeps the tail too")
    eq(S.match("ab", "\\<b", 2), "b", "\\< does not see the byte before init (REG_NOTBOL only)")
    eq(S.count("ab cd", "\\<[a-z]", 2), 3, "nor before a later search")
  end
  eq(S.count("aaa", "^a"), 1, "^ only at the start of the subject, both ways")
  eq(S.match("ab", "^b", 2), nil, "^ not at init")
end

do -- argument errors, numbered as written
  local bad = {
    { "find", { n = 2, nil, "a" }, 1, "string expected, got nil" },
    { "find", { "a", {} }, 2, "string or regex_t expected, got table" },
    { "find", { n = 2, "a", nil }, 2, "string or regex_t expected, got nil" },
    { "find", { "a", "a", "x" }, 3, "number expected, got string" },
    { "gmatch", { {}, "a" }, 1, "string expected, got table" },
    { "gsub", { "a", "a" }, 3, "string/function/table expected, got no value" },
    { "gsub", { "a", "a", true }, 3, "string/function/table expected, got boolean" },
    { "gsub", { "a", "a", "", "x" }, 4, "number expected, got string" },
    { "split", { "a", "a", {} }, 3, "number expected, got table" },
    { "count", { "a", io.stdout }, 2, "string or regex_t expected, got " },
    { "escape", { {} }, 1, "string expected, got table" },
    { "lines", { {}, "a" }, 1, "string expected, got table" },
    { "lines", { "a", true }, 2, "string or regex_t expected, got boolean" },
    { "lines", { "a", "a", {} }, 3, "number expected, got table" },
    { "at", { n = 2, nil, "a" }, 1, "string expected, got nil" },
    { "at", { "a", {} }, 2, "string or regex_t expected, got table" },
    { "at", { "a", "a", "x" }, 3, "number expected, got string" },
    { "at", { "a", "a\0" }, 2, "pattern contains a zero byte" },
    { "escape", { "a\0" }, 1, "a pattern cannot hold a zero byte" },
    -- the C library would end a pattern at its first zero byte
    { "gsub", { "a\0b\0c", "\0", "" }, 2, "pattern contains a zero byte" },
    { "split", { "a\0b\0c", "\0" }, 2, "pattern contains a zero byte" },
    { "find", { "xa", "a\0b" }, 2, "pattern contains a zero byte" },
    { "compile", { "a\0b" }, 1, "pattern contains a zero byte" },
    { "compile", { n = 1, nil }, 1, "string expected, got nil" },
    { "compile", { "a", {} }, 2, "string expected, got table" },
  }
  for _, b in ipairs(bad) do
    checkerror("^bad argument #" .. b[3] .. " to '.-' %(" .. b[4]:gsub("%p", "%%%0"), S[b[1]],
               unpack(b[2], 1, b[2].n or #b[2]))
  end
  local p = S.compile("a")
  p:__gc()
  for _, op in ipairs(T.operations) do
    if not op.core then checkerror("bad argument #2 to '.-' %(regex_t already released%)$", op.run, p, "a") end
  end
  -- replacement errors, raised at the replacement as string.gsub does
  checkerror("^invalid use of '%%' in replacement string$", S.gsub, "abc", "b", "%x")
  checkerror("^invalid use of '%%' in replacement string$", S.gsub, "abc", "b", "x%")
  checkerror("^invalid capture index %%2 in replacement string$", S.gsub, "abc", "(b)", "%2")
  checkerror("^invalid capture index %%2 in replacement string$", S.gsub, "abc", "b", "%2")
  checkerror("^invalid replacement value %(a table%)$", S.gsub, "abc", "b", function() return {} end)
  checkerror("^invalid replacement value %(a boolean%)$", S.gsub, "abc", "b", { b = true })
  eq({ S.gsub("abc", "z", "%x") }, { "abc", 0 }, "no match, no replacement, no error")
  local token = {}
  local ok, err = pcall(S.gsub, "abc", "b", function() error(token) end)
  check(not ok and rawequal(err, token), "an error in repl reaches the caller unchanged")
  ok, err = pcall(S.gsub, "abc", "b", setmetatable({}, { __index = function() error(token) end }))
  check(not ok and rawequal(err, token), "an error in a table lookup too")
  local co = coroutine.create(function() return S.gsub("abc", "b", coroutine.yield) end)
  ok, err = coroutine.resume(co)
  check(not ok and tostring(err):find("yield"), "a repl that yields: a clean error: " .. tostring(err))
end

do -- a gsub that changes nothing returns its subject and copies nothing
  -- 1 MiB with a "y" every 64 KiB: few searches (a sanitizer's regexec
  -- measures the whole string on each), each match a short interned string
  local big = (("x"):rep(2 ^ 16 - 1) .. "y"):rep(16)
  local function grows(f)  -- KiB the heap grows by during f, the collector stopped
    collectgarbage("collect")
    collectgarbage("stop")
    local before = collectgarbage("count")
    local r, n = f()
    local grown = collectgarbage("count") - before
    collectgarbage("restart")
    return grown, r == big, n
  end
  for _, c in ipairs {
    { "no match", function() return S.gsub(big, "z", "w") end, 0 },
    { "a repl that keeps every match", function() return S.gsub(big, "y", function() end) end, 16 },
    { "a table that has none of them", function() return S.gsub(big, "y", {}) end, 16 },
  } do
    local grown, same, n = grows(c[2])
    check(grown < 256, c[1] .. ": the heap grew by " .. grown .. " KiB")
    eq({ same, n }, { true, c[3] }, c[1] .. ": the subject and the count")
  end
  local k = 0
  eq({ S.gsub("abcabcabc", "b", function() k = k + 1; if k == 2 then return "X" end end) }, { "abcaXcabc", 3 },
     "kept matches around a replaced one")
  eq({ S.gsub("a1b2", "[0-9]", { ["2"] = "two" }) }, { "a1btwo", 2 }, "a table that has some")
  eq({ S.gsub(123, "4", "x") }, { "123", 0 }, "a number subject unchanged is its string")
end

do -- the block a gsub builds its result in serves the next call, one at a
  -- time, and a collection that finds no call using it frees it
  local texts = { ("ab1 "):rep(70000), ("x9"):rep(5), ("cd22 "):rep(120000), ("e3"):rep(50000), "7" }
  for round = 1, 2 do
    for i, s in ipairs(texts) do
      eq(S.gsub(s, "[0-9]+", "#") == s:gsub("%d+", "#"), true, "round " .. round .. ", text " .. i)
    end
  end
  -- a gsub in the repl of another, each with a long result of its own
  local inner = ("f45 "):rep(30000)
  local want = inner:gsub("%d+", "<%0>")
  local outer = ("g6 " .. ("h"):rep(3000)):rep(40)
  local wrong = 0
  local r = S.gsub(outer, "[0-9]", function(d)
    if S.gsub(inner, "[0-9]+", "<%0>") ~= want then wrong = wrong + 1 end
    return d .. d
  end)
  eq({ r == outer:gsub("%d", "%0%0"), wrong }, { true, 0 }, "a gsub in a repl, and the gsub around it")
  -- an error half way leaves nothing wrong behind
  local k = 0
  check(not pcall(S.gsub, outer, "[0-9]", function() k = k + 1; if k == 20 then error("stop") end end),
        "the repl's error")
  eq(S.gsub(outer, "[0-9]", "%0%0") == outer:gsub("%d", "%0%0"), true, "a gsub after an error in one")
  -- a 4 MiB result; after a collection the heap is back where it was
  local big = ("1"):rep(2 ^ 22)
  collectgarbage("collect")
  collectgarbage("collect")
  local before = collectgarbage("count")
  eq(#S.gsub(big, "1", "2"), 2 ^ 22, "a 4 MiB result")
  collectgarbage("collect")
  collectgarbage("collect")
  local grown = collectgarbage("count") - before
  check(grown < 256, "after a collection the heap kept " .. grown .. " KiB")
  -- where it is kept a script reaches it only through the debug library;
  -- any other value put there is passed over
  if _VERSION == "Lua 5.1" then
    local reg = debug.getregistry()
    S.gsub("a1", "1", "2")
    check(type(reg["tovi buffer"]) == "table" and type(reg["tovi buffer"][1]) == "userdata",
          "the block is kept after a gsub")
    for _, v in ipairs { 42, "x", {}, newproxy(true), tovi.newPOSIX("a") } do
      reg["tovi buffer"][1] = v
      eq(S.gsub("a1b22", "[0-9]+", "#"), "a#b#", "a " .. type(v) .. " where the block is kept")
    end
    reg["tovi buffer"] = 42
    eq(S.gsub("a1b22", "[0-9]+", "#"), "a#b#", "a number where the keeper is")
    -- a block past 1 MiB is not kept: the one before it stays
    reg["tovi buffer"] = nil
    S.gsub(("1"):rep(2 ^ 19), "1", "2")
    local small = reg["tovi buffer"][1]
    check(type(small) == "userdata", "a 512 KiB block is kept")
    eq(#S.gsub(big, "1", "2"), 2 ^ 22, "a 4 MiB result")
    check(rawequal(reg["tovi buffer"][1], small), "a 4 MiB block is not kept")
  end
end

do -- huge and non-integral counts and positions
  if T.has_integers then -- Lua itself refuses them
    for _, v in ipairs { math.huge, -math.huge, 2^63, 0/0 } do
      checkerror("number has no integer representation", S.find, "abc", "a", v)
      checkerror("number has no integer representation", S.gsub, "a,b", ",", ";", v)
      checkerror("number has no integer representation", S.split, "a,b", ",", v)
    end
  else -- past the end is past the end, beyond any count is no limit
    for _, v in ipairs { math.huge, 2^63, 2^64 } do
      eq(pack(S.find("abc", "a", v)), pack(nil), "find from " .. v)
      eq(S.count("abc", "", v), 0, "count from " .. v)
      eq({ S.gsub("a,b,c", ",", ";", v) }, { "a;b;c", 2 }, "gsub with n = " .. v)
      eq(S.split("a,b,c", ",", v), { "a", "b", "c" }, "split with max = " .. v)
    end
    for _, v in ipairs { -math.huge, -2^63, -2^64 } do
      eq({ S.find("abc", "a", v) }, { 1, 1 }, "find from " .. v)
      eq({ S.gsub("a,b,c", ",", ";", v) }, { "a,b,c", 0 }, "gsub with n = " .. v)
      eq(S.split("a,b,c", ",", v), { "a,b,c" }, "split with max = " .. v)
    end
    checkerror("^bad argument #3 to '.-' %(number has no integer representation%)$", S.find, "abc", "a", 0/0)
    checkerror("^bad argument #4 to '.-' %(number has no integer representation%)$", S.gsub, "a", "a", "", 0/0)
    checkerror("^bad argument #3 to '.-' %(number has no integer representation%)$", S.split, "a", "a", 0/0)
  end
end

do -- more captures than the stack room a C function starts with
  local caps = {}
  for i = 1, 30 do caps[i] = "a" end
  eq({ S.find(("a"):rep(18), ("(a)"):rep(18)) }, { 1, 18, unpack(caps, 1, 18) }, "find with 18 captures")
  eq({ S.match(("a"):rep(30), ("(a)"):rep(30)) }, caps, "match with 30 captures")
  -- a function repl while 5.1's buffer keeps its pieces on the stack
  local k = 0
  local out, n = S.gsub(("a"):rep(144), ("(a)"):rep(12), function(...)
    k = k + 1
    eq(select("#", ...), 12, "repl sees 12 captures")
    return ("x"):rep(2 ^ (14 - k))
  end)
  eq({ #out, n }, { 2 ^ 14 - 4, 12 }, "gsub with a growing result and 12 captures")
  local got = {}
  for a, b in S.gmatch(("ab"):rep(3), ("(a)(b)"):rep(3) .. ("()"):rep(20)) do got[#got + 1] = a .. b end
  eq(got, { "ab" }, "an iterator step with 26 captures")
end

do -- a string pattern answers as a compile in the locale of the call would;
  -- an object keeps the locale it was compiled in
  local utf8 = os.setlocale("C.UTF-8", "ctype") or os.setlocale("C.utf8", "ctype")
  os.setlocale("C", "ctype")
  if not utf8 then
    print("string: no C.UTF-8 locale here, the locale cases are left out")
  else
    eq(S.match("café", "[[:alpha:]]+"), "caf", "C: each byte is a character")
    local p = S.compile("[[:alpha:]]+")
    os.setlocale(utf8, "ctype")
    eq(S.match("café", "[[:alpha:]]+"), "café", "UTF-8: not the compile cached in C")
    -- glibc's regcomp fixes the locale in the object; musl's regexec reads
    -- the locale in force at each search
    eq(S.match("café", p), musl and "café" or "caf", "an object compiled in C, searched in UTF-8")
    local text = "café … naïve"
    local fresh = { S.gsub(text, S.compile("[^a-z ]"), "") }
    eq({ S.gsub(text, "[^a-z ]", "") }, fresh, "UTF-8: as a fresh compile")
    os.setlocale("C", "numeric") -- another category: the cache still serves
    eq({ S.gsub(text, "[^a-z ]", "") }, fresh, "UTF-8 after a change of LC_NUMERIC")
    os.setlocale("C", "ctype")
    eq({ S.gsub(text, "[^a-z ]", "") }, { S.gsub(text, S.compile("[^a-z ]"), "") }, "back in C: as a fresh compile")
    eq(S.match("café", "[[:alpha:]]+"), "caf", "back in C")
  end
end

do -- the escape of every byte, and of random strings, matches itself alone
  for b = 1, 255 do
    local c = string.char(b)
    local e = S.escape(c)
    local okc, p = pcall(S.compile, "^" .. e .. "$")
    if not okc then
      T.fail("escape of byte " .. b, "does not compile: " .. tostring(p))
    else
      eq({ S.find(c, p) }, { 1, 1 }, "escape of byte " .. b)
      if c ~= "x" then eq(S.find("x", p), nil, "escape of byte " .. b .. " is literal") end
    end
  end
  math.randomseed(7)
  for _ = 1, 300 do
    local t = {}
    for i = 1, math.random(1, 12) do t[i] = string.char(math.random(1, 255)) end
    local s = table.concat(t)
    eq({ S.find("<" .. s .. ">", S.escape(s)) }, { 2, #s + 1 }, "escape of " .. T.show(s))
  end
end

T.done("string")
