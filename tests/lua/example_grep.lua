-- The example tool, run as a user runs it, on its sample data and on stdin.
local T = require "helpers"
local eq = T.eq
local interp, dir = arg[1], arg[2]
local tool = dir .. "/grep.lua"
local sample = dir .. "/sample.log"

local function sh(s) return "'" .. s:gsub("'", "'\\''") .. "'" end
local function run(args, input)
  local cmd = sh(interp) .. " " .. sh(tool) .. " " .. args
  if input then
    local tmp = os.tmpname()
    local f = assert(io.open(tmp, "wb")); f:write(input); f:close()
    cmd = cmd .. " < " .. sh(tmp)
    local p = assert(io.popen(cmd .. " 2>&1; echo \"rc=$?\"")); local out = p:read("*a"); p:close()
    os.remove(tmp)
    return out
  end
  local p = assert(io.popen(cmd .. " 2>&1; echo \"rc=$?\"")); local out = p:read("*a"); p:close()
  return out
end

-- expected counts from the sample itself, with Lua's own patterns
local fails, warns = 0, 0
for line in io.lines(sample) do
  if line:find("status=fail", 1, true) then fails = fails + 1 end
  if line:find(" WARN ", 1, true) then warns = warns + 1 end
end
assert(fails > 0 and warns > 0, "sample has both kinds of line")

eq(run("-c 'status=fail' " .. sh(sample)), fails .. "\nrc=0\n", "-c counts matching lines")
eq(run("-c 'no such thing' " .. sh(sample)), "0\nrc=1\n", "no match: rc 1")

local out = run("-n -g 'user=(u[0-9]+) status=(fail)' " .. sh(sample))
local first = out:match("^[^\n]*")
local lno, user = first:match("^(%d+):.-\tu(%d+)\tfail$")
T.check(lno and user, "-n -g prints the line number and the captures: " .. first)

eq(run("-o '[0-9]+' ", "a1b22c333\nnone\n44\n"), "1\n22\n333\n44\nrc=0\n", "-o prints each match")
eq(run("-on 'x*' ", "ab\nxx\n"), "2:xx\nrc=0\n", "-o skips empty matches")
eq(run("-og '(a)|(b)' ", "ab\n"), "a\ta\t-\nb\t-\tb\nrc=0\n", "-g marks absent captures")
eq(run("-v a ", "a\nb\nca\n"), "b\nrc=0\n", "-v inverts")
eq(run("-c -o a ", "aaa\nba\n"), "2\nrc=0\n", "-c -o counts lines, as grep does")
-- a bad pattern in the command line's terms: the C library's words alone
local _, why = pcall(require("tovi").newPOSIX, "(")
eq(run("'(' ", "x\n"), "grep.lua: bad pattern '(': " .. why .. "\nrc=2\n", "a bad pattern is reported")

-- help, and messages that name the command as it was called
local help = run("--help")
T.check(help:find("^usage: grep%.lua ") and help:find("\n  %-w  [^\n]*\n") and help:find("rc=0\n$"),
        "--help prints the usage, an option a line, and exits 0: " .. help)
eq(run("-h"), help, "-h is --help")
eq(run("-y a", ""),
   "grep.lua: unknown option -y\nusage: grep.lua [-ocnlqvwxig] [-e pattern ...] [pattern] [file ...]\nrc=2\n",
   "an unknown option names the command")
local p = assert(io.popen("TOVI_EXAMPLE_NAME=example.sh " .. sh(interp) .. " " .. sh(tool) .. " -y a 2>&1"))
local named = p:read("*a")
p:close()
T.check(named:find("^example%.sh: unknown option %-y\nusage: example%.sh "), "a wrapper's name: " .. named)

T.done("example grep")
