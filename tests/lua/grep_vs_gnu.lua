-- The example tool against GNU grep -E itself, in the C locale: the same
-- output and exit status for a table of patterns and flags on small
-- fixtures. Skipped when grep is not GNU grep.
--   lua grep_vs_gnu.lua INTERP EXAMPLES_DIR DATA_DIR
local T = require "helpers"
local interp, examples, data = arg[1], arg[2], arg[3]
local sh = T.sh

local version = T.capture("grep --version 2>/dev/null")
if not (version or ""):find("GNU grep", 1, true) then
  print("grep vs GNU grep: skipped, grep is not GNU grep")
  os.exit(0)
end

local tool = sh(interp) .. " " .. sh(examples .. "/grep.lua")
local function run(prog, args)
  local out, rc = T.capture("cd " .. sh(data) .. " && LC_ALL=C " .. prog .. " " .. args .. " 2>&1")
  return (out:gsub("grep%.lua: ", "grep: ")), rc
end

local files = "text.txt log.txt"
local patterns = {
  "a", "^[a-z]", "\\<[a-z]", "\\b[a-z]+\\b", "[a-z]+$", "$", "^$", "x*", "a*",
  "(ab|a)(c|bcd)?", "[0-9]+", "^ +", "o\\>", "\\Bo", "u[0-9]+ status=(ok|fail)",
  "GLIBC_2\\.[0-9]+", "[[:upper:]_]+", "(^| )[a-z]", "t.e", "zzz",
}
local flags = { "", "-c", "-n", "-o", "-on", "-v", "-vc", "-ov", "-co" }
local cases = 0
for _, pat in ipairs(patterns) do
  for _, f in ipairs(flags) do
    local args = f .. " -E " .. sh(pat) .. " " .. files
    local mine = { run(tool, (args:gsub("%-E ", ""))) }
    local gnu = { run("grep", args) }
    T.eq(mine, gnu, "grep " .. args)
    cases = cases + 1
  end
end

-- files: binary, standard input by "-", a directory, a missing file
local special = {
  "-c GLIBC_2 binary.bin", "GLIBC_2 binary.bin", "-n plain binary.bin", "-o GLIBC binary.bin",
  "-c a - < text.txt", "-n cat text.txt - < log.txt", "x . text.txt", "x missing.txt text.txt",
}
for _, args in ipairs(special) do
  T.eq({ run(tool, args) }, { run("grep", "-E " .. args) }, "grep " .. args)
  cases = cases + 1
end

-- output that cannot be written is an error, not a success
local _, rc = run(tool, "a text.txt >/dev/full")
T.eq(rc, 2, "a write error exits 2")
print("grep vs GNU grep: " .. cases .. " cases")
T.done("grep vs GNU grep")
