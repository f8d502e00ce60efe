-- Large subjects: 100 MiB always; past INT_MAX bytes when TOVI_HUGE_TESTS=1
-- (that needs about 4 GiB of memory).
local T = require "helpers"
require "tovi"

local mib = 1024 * 1024
local block = string.rep("x", mib - 8) .. "id=1234\n"
local s = string.rep(block, 100)                   -- 100 MiB, one id per MiB
local p = tovi.newPOSIX("id=([0-9]+)")
local first, last, caps = p:match(s)
T.eq({ first, last, caps[1] }, { mib - 7, mib - 1, "1234" }, "match in 100 MiB")
local n, lastpos = 0, nil
T.eq(p:gmatch(s, function(_, c) n = n + 1; lastpos = c[1] end), 100, "gmatch over 100 MiB")
T.eq({ n, lastpos }, { 100, "1234" }, "one call per match, each with its capture")
T.eq({ tovi.newPOSIX("\n$"):match(s) }, { #s, #s, { n = 0 } }, "$ at the end of 100 MiB")
s, block = nil, nil
collectgarbage()

if os.getenv("TOVI_HUGE_TESTS") == "1" then
  -- the C library counts offsets in an int: refuse, never give wrong positions
  -- string.rep stops at INT_MAX bytes on some Luas; concatenation does not
  local gib = string.rep("a", 2 ^ 30)
  local huge = gib .. gib .. "aaaaaaaaaaaaaaaa"
  T.checkerror("^bad argument #2 to '.-' %(subject too long", p.match, p, huge)
  T.checkerror("^bad argument #2 to '.-' %(subject too long", p.gmatch, p, huge, print)
  huge = nil
  collectgarbage()
  -- glibc needs the length plus one to fit: 2^31 - 2 bytes is the largest
  -- subject, and one byte more is refused rather than called "no match"
  local near = string.rep("a", 2 ^ 31 - 3) .. "b"
  T.eq({ tovi.newPOSIX("b$"):match(near) }, { #near, #near, { n = 0 } }, "b$ over 2^31 - 2 bytes")
  near = nil
  collectgarbage()
  local at = string.rep("a", 2 ^ 31 - 2) .. "b"
  T.checkerror("^bad argument #2 to '.-' %(subject too long", p.match, p, at)
  T.checkerror("^bad argument #2 to '.-' %(subject too long", p.gmatch, p, at, print)
  at = nil
  collectgarbage()
  -- only the bytes before the first zero byte count
  local cut = string.rep("a", 100) .. "\0" .. gib .. gib
  T.eq(p:match(cut), nil, "a long tail after a zero byte is not searched")
  T.eq(tovi.newPOSIX("a$"):match(cut), 100, "the subject ends at its zero byte")
  gib, cut = nil, nil
  collectgarbage()
  print("huge subjects checked")
end
T.done("big")
