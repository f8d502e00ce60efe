#!/usr/bin/env lua
-- grep.lua: an egrep-like tool on tovi's POSIX extended regular expressions.
--
--   lua grep.lua [-o] [-c] [-n] [-g] [-v] pattern [file ...]
--
--   -o  print each match instead of the whole line (empty matches skipped)
--   -c  print only the number of matching lines (with -o: of matches)
--   -n  prefix each output line with its line number
--   -g  append the captures of the (first, or with -o each) match,
--       tab-separated, an absent one as "-"
--   -v  print the lines that do not match
-- Reads the named files, or standard input when there are none. Exit
-- status: 0 when something matched, 1 when nothing did, 2 on an error.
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

local files = {}
for k = i + 1, #arg do files[#files + 1] = arg[k] end
local multi = #files > 1

local total = 0
local out = io.stdout

local function emit(name, lineno, text)
  local prefix = ""
  if multi then prefix = name .. ":" end
  if opts.n then prefix = prefix .. lineno .. ":" end
  out:write(prefix, text, "\n")
end

local function captures(caps, nsub)
  local parts = {}
  for k = 1, nsub do parts[k] = caps[k] or "-" end
  return table.concat(parts, "\t")
end

local function scan(handle, name)
  local count, lineno = 0, 0
  for line in handle:lines() do
    lineno = lineno + 1
    local s, _, first = pattern:match(line)
    if opts.o and s and not opts.v then
      -- every match on the line; first.n is the pattern's capture count
      pattern:gmatch(line, function(m, caps)
        if m == "" then return end
        count = count + 1
        if not opts.c then
          emit(name, lineno, opts.g and (m .. "\t" .. captures(caps, first.n)) or m)
        end
      end)
    elseif (s ~= nil) ~= (opts.v or false) then
      count = count + 1
      if not opts.c then
        emit(name, lineno, (opts.g and s) and (line .. "\t" .. captures(first, first.n)) or line)
      end
    end
  end
  if opts.c then
    out:write(multi and (name .. ":") or "", count, "\n")
  end
  total = total + count
end

if #files == 0 then
  scan(io.stdin, "(standard input)")
else
  for _, name in ipairs(files) do
    local handle, err = io.open(name, "rb")
    if not handle then
      io.stderr:write("grep.lua: ", err, "\n")
      os.exit(2)
    end
    scan(handle, name)
    handle:close()
  end
end
os.exit(total > 0 and 0 or 1)
