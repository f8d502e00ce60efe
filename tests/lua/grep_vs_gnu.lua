-- The example tool against GNU grep -E itself, in the C locale and in
-- C.UTF-8: the same standard output, standard error and exit status for a
-- table of patterns and flags on small fixtures. Skipped when grep is not
-- GNU grep.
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
local errfile = os.tmpname()
local locale = "C"
-- standard output, standard error (with the tool's name as grep's) and
-- the exit status
local function run(prog, args)
  local out, rc = T.capture("cd " .. sh(data) .. " && LC_ALL=" .. locale .. " " .. prog .. " " .. args ..
                            " 2>" .. sh(errfile))
  local f = assert(io.open(errfile, "rb"))
  local err = f:read("*a")
  f:close()
  return out, (err:gsub("grep%.lua: ", "grep: ")), rc
end

local cases = 0
local function compare(args)
  local mine = { run(tool, args) }
  local gnu = { run("grep", "-E " .. args) }
  T.eq(mine, gnu, "grep " .. args .. " in " .. locale)
  cases = cases + 1
end

local patterns = {
  "a", "^[a-z]", "\\<[a-z]", "\\b[a-z]+\\b", "[a-z]+$", "$", "^$", "x*", "a*",
  "(ab|a)(c|bcd)?", "[0-9]+", "^ +", "o\\>", "\\Bo", "u[0-9]+ status=(ok|fail)",
  "GLIBC_2\\.[0-9]+", "[[:upper:]_]+", "(^| )[a-z]", "t.e", "zzz", "foo|ba[rz]", "[a-z]+_[a-z]+",
  "CAT|Foo", "the cat sat on the mat", "[0-9]", "e$",
}
local flags = { "", "-c", "-n", "-o", "-on", "-v", "-vc", "-ov", "-co",
                "-i", "-io", "-w", "-wo", "-wc", "-x", "-xv", "-l", "-lv", "-q", "-qv" }
-- multibyte text, and a file with a broken UTF-8 sequence, in both locales
local wide = { "[[:alpha:]]+", "na.ve", "caf.", "^.{4}", "[^a-z ]+", "b[^a]+e", "NA.VE" }
local wide_flags = { "", "-o", "-on", "-i", "-io", "-c", "-v", "-w", "-x" }
-- the fixtures again and again, past the first 32 KiB, without a newline
-- at the end
local big = os.tmpname()
do
  local parts = {}
  for _, name in ipairs { "text.txt", "log.txt", "utf8.txt", "badutf8.txt" } do
    local f = assert(io.open(data .. "/" .. name, "rb"))
    parts[#parts + 1] = f:read("*a")
    f:close()
  end
  local f = assert(io.open(big, "wb"))
  f:write((table.concat(parts, "\n")):rep(200), "no newline at the end")
  f:close()
end
for _, loc in ipairs { "C", "C.UTF-8" } do
  locale = loc
  for _, pat in ipairs(patterns) do
    for _, f in ipairs(flags) do compare(f .. " " .. sh(pat) .. " text.txt log.txt") end
  end
  for _, pat in ipairs(wide) do
    for _, f in ipairs(wide_flags) do compare(f .. " " .. sh(pat) .. " utf8.txt badutf8.txt") end
  end
  -- -w next to letters outside ASCII, before and after a match
  -- (and an empty match inside such a letter, which grep reads whole)
  for _, pat in ipairs { "rg", "[a-z]+", "[[:alpha:]]+", "r", "g", "x*" } do
    for _, f in ipairs { "-w", "-wo", "-wc", "-won" } do compare(f .. " " .. sh(pat) .. " words.txt") end
  end
  -- files: binary, standard input by "-", a directory, a missing file;
  -- several -e patterns, one that starts with "-"
  local special = {
    "-c GLIBC_2 binary.bin", "GLIBC_2 binary.bin", "-n plain binary.bin", "-o GLIBC binary.bin",
    "-c a - < text.txt", "-n cat text.txt - < log.txt", "x . text.txt", "x missing.txt text.txt",
    "-l a missing.txt text.txt log.txt", "-q status missing.txt log.txt", "-q zzz text.txt",
    "-e cat -e dog text.txt", "-n -e cat -e '[0-9]+' text.txt log.txt", "-o -e a -ebc text.txt",
    "-c -e -bar text.txt", "-ie CAT text.txt", "-l GLIBC binary.bin text.txt",
  }
  for _, args in ipairs(special) do compare(args) end
  -- blocks of a few bytes (after the first 32 KiB, which the tool reads
  -- at once to tell a binary file), so that lines run across the edges of
  -- the blocks it reads
  local whole = tool
  for _, size in ipairs { 5, 64 } do
    tool = "TOVI_GREP_BLOCK=" .. size .. " " .. whole
    for _, pat in ipairs { "a", "^[a-z]", "$", "x*", "[0-9]+", "e$", "u[0-9]+ status=(ok|fail)", "na.ve" } do
      for _, f in ipairs { "", "-c", "-n", "-o", "-on", "-v", "-vn", "-x", "-wn", "-ni" } do
        compare(f .. " " .. sh(pat) .. " " .. sh(big))
      end
    end
  end
  tool = whole
end
os.remove(errfile)
os.remove(big)
locale = "C"

-- output that cannot be written is an error, not a success
local _, err, rc = run(tool, "a text.txt >/dev/full")
T.check(err:find("write error", 1, true), "the write error is reported: " .. err)
T.eq(rc, 2, "a write error exits 2")
print("grep vs GNU grep: " .. cases .. " cases")
T.done("grep vs GNU grep")
