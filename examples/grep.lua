#!/usr/bin/env lua
-- grep.lua: grep -E on tovi's POSIX extended regular expressions.
--   lua grep.lua [-ocnlqvwxig] [-e pattern ...] [pattern] [file ...]
-- grep's options (-h lists them), and -g: each match's captures. It finds
-- the lines of a block that hold a match (S.lines), or each match of them
-- (S.linefinds, for -o), by one search of the block, in the locale (LANG,
-- LC_ALL), as grep does. Where it differs from GNU grep -E: regcomp
-- refuses what grep takes with a warning ('*abc', 'a{1'); several -e are
-- one pattern, '(p1)|(p2)', which renumbers their groups; -o's searches
-- after the first on a line see the bytes before them (on musl they start
-- afresh); -w's shorter match at the same start is searched on the text
-- cut after it, where '$' can match. Zero bytes in the first 32 KiB make
-- a file binary (they end lines; a selected line is reported as 'NAME:
-- binary file matches'); elsewhere a line is searched between its zero
-- bytes. In UTF-8 a selected line with an encoding error is left out and
-- the file reported as binary at its end, as grep does.
local S = require "tovi.string"
-- messages name the command as called (tools/example.sh sets its name)
local me = os.getenv("TOVI_EXAMPLE_NAME") or (arg[0] or "grep.lua"):match("[^/]*$")
local help = [[
usage: %s [-ocnlqvwxig] [-e pattern ...] [pattern] [file ...]
grep -E on POSIX extended regular expressions, through tovi.
  -o  print each non-empty match instead of the whole line
  -c  print only the number of selected lines
  -n  prefix each output line with its line number
  -l  print only the names of files with a selected line
  -q  print nothing; exit 0 at the first selected line
  -v  select the lines that do not match
  -w  select only matches that form whole words
  -x  select only matches that are the whole line
  -i  ignore case
  -e  the pattern (also one that starts with "-"); may be repeated
  -g  append the captures of each match, tab-separated ("-" when absent)
  -h, --help  print this and exit
Reads the files named ("-": standard input), or standard input. Exit status:
0 when a line was selected, 1 when none was, 2 on an error.
]]
local function fail(msg, usage)
  io.stderr:write(me, ": ", msg, "\n", usage and help:match("^[^\n]*\n"):format(me) or "")
  os.exit(2)
end
if arg[1] == "-h" or arg[1] == "--help" then io.stdout:write(help:format(me)) os.exit(0) end

local opts, sources, i = {}, {}, 1
while (arg[i] or ""):find("^%-.") do
  local flags = arg[i]:sub(2)
  i = i + 1
  if flags == "-" then break end
  for k = 1, #flags do
    local flag = flags:sub(k, k)
    if flag == "e" then -- the rest of the word, or the next argument
      sources[#sources + 1] = k < #flags and flags:sub(k + 1) or arg[i] or fail("option -e needs a pattern", true)
      i = k < #flags and i or i + 1
      break
    end
    opts[flag] = ("ocnlqvwxig"):find(flag, 1, true) ~= nil or fail("unknown option -" .. flag, true)
  end
end
if #sources == 0 then sources[1], i = arg[i] or fail("no pattern given", true), i + 1 end
local source = #sources > 1 and "(" .. table.concat(sources, ")|(") .. ")" or sources[1]
os.setlocale("") -- first: the pattern is compiled for the locale in force
local ok, pattern = pcall(S.compile, source, opts.i and "i" or nil)
if not ok then -- the C library's words alone, out of Lua's argument error
  fail("bad pattern '" .. source .. "': " .. (tostring(pattern):match("^.-%((.*) in pattern \".*\"%)$") or pattern))
end
local utf8_locale = (os.setlocale(nil, "ctype") or "C"):lower():find("utf%-?8") ~= nil

-- Whether text is well-formed UTF-8 as grep judges it (no overlong form,
-- surrogate or code point past U+10FFFF): each well-formed sequence made
-- one ASCII byte, no byte past ASCII may stay.
local sequences = { "[\194-\223][\128-\191]", "\224[\160-\191][\128-\191]", "\237[\128-\159][\128-\191]",
  "[\225-\236\238\239][\128-\191][\128-\191]", "\240[\144-\191][\128-\191][\128-\191]",
  "[\241-\243][\128-\191][\128-\191][\128-\191]", "\244[\128-\143][\128-\191][\128-\191]" }
local function valid_utf8(text)
  for k = 1, #sequences do
    if not text:find("[\128-\255]") then return true end
    text = text:gsub(sequences[k], "u")
  end
  return not text:find("[\128-\255]")
end

-- Whether the character before s or after e is a word's for grep (the
-- locale's letters and digits, and "_"). In UTF-8 it is the whole one
-- that holds the byte, as grep reads it, even where a match begins inside
-- it: back to its first byte, on to its last.
local word = S.compile("^[[:alnum:]_]$")
local function char_end(text, a)
  return a >= 1 and utf8_locale and select(2, text:find("^[\192-\255][\128-\191]?[\128-\191]?[\128-\191]?", a)) or a
end
local function in_word(text, s, e)
  local a = s - 1
  while utf8_locale and a > 1 and a > s - 4 and (text:byte(a) or 0) >= 0x80 and text:byte(a) < 0xC0 do a = a - 1 end
  return S.find(text:sub(a, math.max(char_end(text, a), s - 1)), word) ~= nil
      or S.find(text:sub(e + 1, char_end(text, e + 1)), word) ~= nil
end

local unpack = table.unpack or unpack
local function captures(...) -- tab-separated, "-" for an absent one
  local parts = { ... }
  for k = 1, select("#", ...) do parts[k] = parts[k] or "-" end
  return table.concat(parts, "\t")
end

-- What a line shows where the options accept a match of it: the line, or
-- for -o a list of its non-empty matches; nil where they accept none.
-- Zero bytes split it into pieces searched apart. As grep, -x takes the
-- match from the start (the longest), -w one with no word character
-- beside it, else a shorter one at its start, else one further on.
local function judge(line)
  local shown, from = nil, 1
  repeat
    local zero = line:find("\0", from, true)
    local piece, pos = line:sub(from, zero and zero - 1), 1
    while pos <= #piece + 1 do
      local f = { S.find(piece, pattern, pos) }
      while f[1] and opts.w and not opts.x and in_word(piece, f[1], f[2]) do
        local s, e = f[1], f[2]
        local shorter = e > s and { S.find(piece:sub(1, e - 1), pattern, s) }
        if shorter and shorter[1] == s and shorter[2] >= s then f = shorter
        else f = s <= #piece and { S.find(piece, pattern, s + 1) } or {} end
      end
      local a, b = f[1], f[2]
      if not a or opts.x and (a ~= 1 or b ~= #piece) then break end
      local m = opts.o and piece:sub(a, b) or line
      if opts.g then m = m .. "\t" .. captures(select(3, unpack(f))) end
      if not opts.o then return m end
      shown = shown or {}
      if b >= a then shown[#shown + 1] = m end
      pos = b >= a and b + 1 or a + 1
    end
    from = zero and zero + 1
  until not from
  return shown
end

-- the bytes read at a time (a test sets fewer, to try the blocks' edges)
local block_size = tonumber(os.getenv("TOVI_GREP_BLOCK") or "") or 65536
local out, multi, status = io.stdout, #arg > i, 1
local function write(...)
  local okw, err = out:write(...)
  return okw or fail("write error: " .. tostring(err))
end
-- lines judged one at a time; -o by S.linefinds
local alone, each = opts.v or opts.w or opts.x or opts.g, opts.o and not (opts.c or opts.l or opts.q)

-- Search one file: true when it could be read to its end.
local function scan(handle, name)
  local label, count, before, binary, withheld, buf, k = multi and name .. ":" or "", 0, 0, nil, false, {}, 0
  local function report() out:flush() io.stderr:write(me, ": ", name, ": binary file matches\n") end
  local function put(n, text) -- as grep, no line that is not well-formed
    if utf8_locale and not valid_utf8(text) then withheld = true; return end
    -- a line with its number printed at once (the number made no string),
    -- -o's many short matches gathered for one write a block
    if opts.n then write(label, before + n, ":", text, "\n") return end
    buf[k + 1], buf[k + 2], buf[k + 3], k = label, text, "\n", k + 3
  end
  local function take(n, shown) -- line n selected, showing a text or a list: true to stop
    count, status = count + 1, 0
    if opts.q then os.exit(0) end
    if opts.l then write(name .. "\n") return true end
    if opts.c or (opts.o and opts.v) then return end
    if binary then report() return true end
    if type(shown) == "string" then return put(n, shown) end
    for j = 1, #shown do put(n, shown[j]) end
  end
  -- the lines of text but the last where text does not end in "\n" (it
  -- goes on in the next read): true to stop, else false and its newlines
  local function search(text)
    if alone or binary or text:find("\0", 1, true) then
      local n = 0
      for line in text:gmatch("([^\n]*)\n") do
        local shown = judge(line)
        n = n + 1
        if (shown ~= nil) ~= (opts.v or false) and take(n, shown or line) then return true end
      end
      return false, n
    elseif opts.c and not (opts.q or opts.l) then -- only counted: lines, no numbers
      local lines = S.lines(text, pattern)
      for _ in lines do count = count + 1 end
      -- the partial line taken back where it was given: the search stopped past it
      if text:byte(-1) ~= 10 and select(2, lines()) > #text then count = count - 1 end
      return false, 0
    end
    local nl = S.count(text, "\n")
    if each then
      for n, a, b in S.linefinds(text, pattern) do
        if n > nl then break end
        status = 0
        if b >= a then put(n, text:sub(a, b)) end
      end
    else
      local shown = not (opts.q or opts.l) -- each line shown: no need to take it
      for n, line in S.lines(text, pattern) do
        if n > nl then break end
        if shown then count = count + 1; put(n, line) elseif take(n, line) then return true end
      end
    end
    return false, nl
  end
  if handle.setvbuf then handle:setvbuf("full", 1048576) end -- fewer, larger reads
  while true do -- a block, and the rest of its last line, which is searched apart
    local block, rest = handle:read(binary == nil and math.max(block_size, 32768) or block_size, "*l")
    if not block then if rest then return false, rest end break end
    if binary == nil then binary = block:sub(1, 32768):find("\0", 1, true) ~= nil end
    if binary then block, rest = block:gsub("%z", "\n"), rest and rest:gsub("%z", "\n") end
    if not rest and block:byte(-1) ~= 10 then block = block .. "\n" end
    local j = #block
    while rest and j > 0 and block:byte(j) ~= 10 do j = j - 1 end
    local stop, newlines = search(block)
    if stop then return true end
    before = before + newlines
    if rest and search(block:sub(j + 1) .. rest .. "\n") then return true end
    before = before + 1
    if k > 0 then write(table.concat(buf, "", 1, k)) end
    k = 0
  end
  status = count > 0 and 0 or status
  if opts.c then write(label .. count .. "\n") end
  if withheld then report() end
  return true
end
-- LuaJIT's tries to compile a loop around a C iterator cost more than
-- the loop: the scan runs in its interpreter
if jit then jit.off(scan, true) end

local failed, files = false, { select(i, unpack(arg)) }
for _, name in ipairs(#files > 0 and files or { "-" }) do
  local handle, err = io.stdin, nil
  if name ~= "-" then handle, err = io.open(name, "rb") end
  local done, rerr = false, err
  if handle then done, rerr = scan(handle, name == "-" and "(standard input)" or name) end
  if handle and handle ~= io.stdin then handle:close() end
  if not done then -- reading a directory fails with EISDIR, which names no file
    io.stderr:write(me, ": ", handle and name .. ": " .. tostring(rerr):gsub("^.-: ", "") or tostring(rerr), "\n")
    failed = true
  end
end
local okf, ferr = out:flush()
if not okf then fail("write error: " .. tostring(ferr)) end
os.exit(failed and 2 or status)
