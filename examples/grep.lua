#!/usr/bin/env lua
-- grep.lua: grep -E on tovi's POSIX extended regular expressions.
--
--   lua grep.lua [-ocnlqvwxig] [-e pattern ...] [pattern] [file ...]
--   lua grep.lua -h | --help
--
--   -o  print each non-empty match instead of the whole line
--   -c  print only the number of selected lines
--   -n  prefix each output line with its line number
--   -l  print only the names of files with a selected line
--   -q  print nothing; exit 0 at the first selected line
--   -v  select the lines that do not match (with -o: print nothing)
--   -w  select only matches that form whole words (the locale's letters
--       and digits, and _)
--   -x  select only matches that are the whole line
--   -i  ignore case (the pattern is compiled with the "i" flag)
--   -e  the pattern (for one that starts with "-"); given more than once,
--       a line is selected by any of them
--   -g  append the captures of the (first, or with -o each) match,
--       tab-separated, an absent one as "-" (not in grep)
-- Reads the named files ("-" is standard input), or standard input when
-- there are none. Exit status: 0 when a line was selected, 1 when none was,
-- 2 on an error (a file that cannot be read is reported and skipped).
--
-- It follows the locale (LANG, LC_ALL), as grep does: character classes,
-- '.', ranges and case folding are the C library's for that locale.
--
-- Where it differs from GNU grep -E:
-- * The pattern is the C library's regcomp's to accept or refuse: GNU grep
--   takes '*abc', '+a' and 'a{1' with a warning, regcomp refuses them.
-- * Several -e patterns are compiled as one, '(p1)|(p2)', which renumbers
--   their groups (for -g and back-references).
-- * Each search after the first on a line sees the bytes before it, as
--   grep's do (so '^' matches only at the start of the line and '\<', '\b'
--   see the previous character), where the C library has REG_STARTEND
--   (glibc, the BSDs); on musl those searches start afresh.
-- * -w tries a shorter match at the same start as grep does, but on the
--   text cut after it, where '$' can match.
-- * A file with a zero byte in its first 32 KiB is binary, as for grep:
--   its selected lines are reported once, as 'NAME: binary file matches' on
--   standard error, and zero bytes end lines as newlines do (so -c counts as
--   grep's does). In other files a line is searched piece by piece between
--   its zero bytes, so no match spans one. In a UTF-8 locale, a selected
--   line with an encoding error gets that message in its place, and ends
--   the file's output, as in grep.
local S = require "tovi.string"

-- The command as the user called it, for messages: the script's name, or
-- the wrapper's that runs it (tools/example.sh).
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

local function usage(msg)
  io.stderr:write(me, ": ", msg, "\n", (help:match("^[^\n]*\n")):format(me))
  os.exit(2)
end

if arg[1] == "-h" or arg[1] == "--help" then
  io.stdout:write(help:format(me))
  os.exit(0)
end

local opts, sources, i = {}, {}, 1
while arg[i] and arg[i]:sub(1, 1) == "-" and #arg[i] > 1 do
  if arg[i] == "--" then i = i + 1; break end
  local flags = arg[i]:sub(2)
  i = i + 1
  for k = 1, #flags do
    local flag = flags:sub(k, k)
    if flag == "e" then
      -- the rest of the word, or the next argument, is a pattern
      local pat = k < #flags and flags:sub(k + 1) or arg[i]
      if not pat then usage("option -e needs a pattern") end
      if k == #flags then i = i + 1 end
      sources[#sources + 1] = pat
      break
    end
    if not ("ocnlqvwxig"):find(flag, 1, true) then usage("unknown option -" .. flag) end
    opts[flag] = true
  end
end
if #sources == 0 then
  sources[1] = arg[i] or usage("no pattern given")
  i = i + 1
end
local source = sources[1]
if #sources > 1 then source = "(" .. table.concat(sources, ")|(") .. ")" end
-- grep follows the locale, as LANG and LC_ALL set it; the pattern is
-- compiled for the locale in force, so it comes first
os.setlocale("")
local ok, pattern = pcall(S.compile, source, opts.i and "i" or nil)
if not ok then usage("bad pattern: " .. tostring(pattern)) end
local ctype = os.setlocale(nil, "ctype") or "C"
local utf8_locale = ctype:lower():find("utf%-?8") ~= nil

-- Whether text is well-formed UTF-8 (no overlong forms, surrogates or
-- code points past U+10FFFF), as grep judges encoding errors.
local function valid_utf8(text)
  local at, n = 1, #text
  while at <= n do
    local a = text:find("[\128-\255]", at)
    if not a then return true end
    local c = text:byte(a)
    local len
    local lo, hi = 0x80, 0xBF
    if c >= 0xC2 and c <= 0xDF then len = 1
    elseif c >= 0xE0 and c <= 0xEF then
      len = 2
      if c == 0xE0 then lo = 0xA0 elseif c == 0xED then hi = 0x9F end
    elseif c >= 0xF0 and c <= 0xF4 then
      len = 3
      if c == 0xF0 then lo = 0x90 elseif c == 0xF4 then hi = 0x8F end
    else
      return false
    end
    for k = 1, len do
      local b = text:byte(a + k)
      if not b or b < (k == 1 and lo or 0x80) or b > (k == 1 and hi or 0xBF) then return false end
    end
    at = a + len + 1
  end
  return true
end

local files = {}
for k = i, #arg do files[#files + 1] = arg[k] end
local multi = #files > 1

local status = 1
local out = io.stdout

local function write(...)
  local okw, err = out:write(...)
  if not okw then
    io.stderr:write(me, ": write error: ", tostring(err), "\n")
    os.exit(2)
  end
end

local function captures(caps)
  local parts = {}
  for k = 1, #caps do parts[k] = caps[k] or "-" end
  return table.concat(parts, "\t")
end

local unpack = table.unpack or unpack

-- grep's word characters: a letter or digit of the locale, or "_". In a
-- UTF-8 locale the character next to a match can take several bytes, so
-- the whole character is read and judged by the C library.
local word = S.compile("^[[:alnum:]_]$")
local function char_before(text, s)
  local a = s - 1
  if utf8_locale then
    while a > 1 and a > s - 4 and text:byte(a) >= 0x80 and text:byte(a) < 0xC0 do a = a - 1 end
  end
  return text:sub(a, s - 1)
end
local function char_after(text, e)
  local b = e + 1
  if utf8_locale and (text:byte(b) or 0) >= 0xC0 then
    while b < e + 4 and (text:byte(b + 1) or 0) >= 0x80 and text:byte(b + 1) < 0xC0 do b = b + 1 end
  end
  return text:sub(e + 1, b)
end
local function wordchar(c) return c ~= "" and S.find(c, word) ~= nil end

-- The first match in text that starts at pos or later and that the
-- options accept, as grep finds it: start, end and the captures (a list,
-- false for a group that took no part), or nil.
local function next_match(text, pos)
  local found = { S.find(text, pattern, pos) }
  while found[1] do
    local s, e = found[1], found[2]
    if opts.x then
      if s == 1 and e == #text then break end
      return nil -- a match from the start is the longest there is
    elseif not opts.w then
      break
    end
    -- -w: a word boundary on both sides, else a shorter match at s, else
    -- a match further on
    if not wordchar(char_before(text, s)) and not wordchar(char_after(text, e)) then break end
    local shorter = e > s and { S.find(text:sub(1, e - 1), pattern, s) }
    if shorter and shorter[1] == s and shorter[2] >= s then
      found = shorter
    else
      found = s <= #text and { S.find(text, pattern, s + 1) } or {}
    end
  end
  if not found[1] then return nil end
  return found[1], found[2], { select(3, unpack(found)) }
end

-- The pieces of a line between its zero bytes.
local function pieces(line)
  if not line:find("\0", 1, true) then return { line } end
  local list = {}
  for piece in (line .. "\0"):gmatch("([^%z]*)%z") do list[#list + 1] = piece end
  return list
end

local function scan(text, name)
  local binary = text:sub(1, 32768):find("\0", 1, true) ~= nil
  local count, lineno, withheld = 0, 0, false
  local prefix0 = multi and (name .. ":") or ""
  -- grep may end lines at zero bytes too in a binary file, and does in
  -- its counts; so does this tool
  for line in text:gmatch(binary and "([^\n%z]*)[\n%z]" or "([^\n]*)\n") do
    lineno = lineno + 1
    local prefix = opts.n and (prefix0 .. lineno .. ":") or prefix0
    local found, shown = false, {}
    for _, piece in ipairs(pieces(line)) do
      if opts.o and not opts.v then
        local pos = 1
        while pos <= #piece + 1 do
          local s, e, caps = next_match(piece, pos)
          if not s then break end
          found = true
          if e >= s then
            shown[#shown + 1] = opts.g and (piece:sub(s, e) .. "\t" .. captures(caps)) or piece:sub(s, e)
            pos = e + 1
          else
            pos = s + 1
          end
        end
      else
        local s, _, caps = next_match(piece, 1)
        if s then
          found = true
          if opts.g then shown[1] = line .. "\t" .. captures(caps) end
          break
        end
      end
    end
    if found ~= (opts.v or false) then
      count = count + 1
      status = 0
      if opts.q then os.exit(0) end
      if opts.l then
        write(name, "\n")
        return
      end
      if not opts.c and binary then
        out:flush()
        io.stderr:write(me, ": ", name, ": binary file matches\n")
        return
      end
      if not opts.c and not (opts.o and opts.v) then
        -- as grep, output with an encoding error is left out, and the
        -- file is reported as binary once it is done
        if not opts.o then shown = { shown[1] or line } end
        for _, m in ipairs(shown) do
          if utf8_locale and not valid_utf8(m) then
            withheld = true
          else
            write(prefix, m, "\n")
          end
        end
      end
    end
  end
  if opts.c then write(prefix0, count, "\n") end
  if withheld then
    out:flush()
    io.stderr:write(me, ": ", name, ": binary file matches\n")
  end
end

local failed = false
local function read_all(name)
  if name == "-" then return io.stdin:read("*a"), "(standard input)" end
  local handle, err = io.open(name, "rb")
  if not handle then return nil, err end
  local text, rerr = handle:read("*a")
  handle:close()
  -- reading a directory fails on Linux with EISDIR
  if not text then return nil, name .. ": " .. tostring(rerr):gsub("^.-: ", "") end
  return text, name
end

if #files == 0 then files[1] = "-" end
for _, name in ipairs(files) do
  local text, label = read_all(name)
  if text then
    if text ~= "" and text:sub(-1) ~= "\n" then text = text .. "\n" end
    scan(text, label)
  else
    io.stderr:write(me, ": ", label, "\n")
    failed = true
  end
end
local okf, ferr = out:flush()
if not okf then
  io.stderr:write(me, ": write error: ", tostring(ferr), "\n")
  os.exit(2)
end
os.exit(failed and 2 or status)
