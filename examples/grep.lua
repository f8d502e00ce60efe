#!/usr/bin/env lua
-- grep.lua: grep -E on tovi's POSIX extended regular expressions.
--
--   lua grep.lua [-o] [-c] [-n] [-g] [-v] pattern [file ...]
--
--   -o  print each non-empty match instead of the whole line
--   -c  print only the number of selected lines
--   -n  prefix each output line with its line number
--   -g  append the captures of the (first, or with -o each) match,
--       tab-separated, an absent one as "-" (not in grep)
--   -v  select the lines that do not match (with -o: print nothing)
-- Reads the named files ("-" is standard input), or standard input when
-- there are none. Exit status: 0 when a line was selected, 1 when none was,
-- 2 on an error (a file that cannot be read is reported and skipped).
--
-- Where it differs from GNU grep -E in the C locale:
-- * The pattern is the C library's regcomp's to accept or refuse: GNU grep
--   takes '*abc', '+a' and 'a{1' with a warning, regcomp refuses them.
-- * With -o, each search after the first on a line sees the byte before it,
--   as grep's do, so '^' matches only at the start of the line and '\<',
--   '\b' see the previous character. This is done by compiling the pattern
--   once more inside '^.(...)', which renumbers its groups: a pattern with
--   a back-reference (\1 ... \9) gets searches that start afresh instead.
-- * A file with a zero byte in its first 32 KiB is binary, as for grep:
--   its selected lines are reported once, as 'NAME: binary file matches',
--   and zero bytes end lines as newlines do (so -c counts as grep's does).
--   In other files a line is searched piece by piece between its zero
--   bytes (tovi's subjects end at a zero byte), so no match spans one.
local tovi = require "tovi"

local function usage(msg)
  io.stderr:write("grep.lua: ", msg, "\nusage: lua grep.lua [-o] [-c] [-n] [-g] [-v] pattern [file ...]\n")
  os.exit(2)
end

local opts, i = {}, 1
while arg[i] and arg[i]:sub(1, 1) == "-" and #arg[i] > 1 do
  if arg[i] == "--" then i = i + 1; break end
  for flag in arg[i]:sub(2):gmatch(".") do
    if not ("ocngv"):find(flag, 1, true) then usage("unknown option -" .. flag) end
    opts[flag] = true
  end
  i = i + 1
end
local source = arg[i] or usage("no pattern given")
local ok, pattern = pcall(tovi.newPOSIX, source)
if not ok then usage("bad pattern: " .. tostring(pattern)) end
-- the pattern as it reads one byte after the start of the text
local after = nil
if not source:find("\\[1-9]") then after = tovi.newPOSIX("^.(" .. source .. ")") end

local files = {}
for k = i + 1, #arg do files[#files + 1] = arg[k] end
local multi = #files > 1

local status = 1
local out = io.stdout

local function write(...)
  local okw, err = out:write(...)
  if not okw then
    io.stderr:write("grep.lua: write error: ", tostring(err), "\n")
    os.exit(2)
  end
end

local function captures(caps)
  local parts = {}
  for k = 1, caps.n do parts[k] = caps[k] or "-" end
  return table.concat(parts, "\t")
end

-- The first match of text that starts at pos or later, as grep sees it:
-- start, end and captures within text, or nil.
local function next_match(text, pos)
  if pos == 1 or not after then
    local s, e, caps = pattern:match(pos == 1 and text or text:sub(pos))
    if s then return s + pos - 1, e + pos - 1, caps end
    return nil
  end
  while pos <= #text + 1 do
    -- a match at pos itself, with the byte before it in place
    local _, e2, c2 = after:match(text:sub(pos - 1))
    if e2 then
      local shifted = { n = c2.n - 1 }
      for k = 2, c2.n do shifted[k - 1] = c2[k] end
      return pos, e2 + pos - 2, shifted
    end
    -- else one later: those do not depend on the bytes before pos, but a
    -- match that the cut alone allows at pos means trying from pos + 1
    local s, e, caps = pattern:match(text:sub(pos))
    if not s then return nil end
    if s > 1 then return s + pos - 1, e + pos - 1, caps end
    pos = pos + 1
  end
  return nil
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
  local count, lineno = 0, 0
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
        local s, _, caps = pattern:match(piece)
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
      if not opts.c and binary then
        write("grep.lua: ", name, ": binary file matches\n")
        return
      end
      if not opts.c and not (opts.o and opts.v) then
        if opts.o then
          for _, m in ipairs(shown) do write(prefix, m, "\n") end
        else
          write(prefix, shown[1] or line, "\n")
        end
      end
    end
  end
  if opts.c then write(prefix0, count, "\n") end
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
    io.stderr:write("grep.lua: ", label, "\n")
    failed = true
  end
end
local okf, ferr = out:flush()
if not okf then
  io.stderr:write("grep.lua: write error: ", tostring(ferr), "\n")
  os.exit(2)
end
os.exit(failed and 2 or status)
