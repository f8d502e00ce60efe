-- A generated log of about 64 MiB, the same on every Lua from 5.3 on: lua gen_log.lua FILE
local t, n, seed = {}, 0, 12345
local function r(k) seed = (seed * 1103515245 + 12345) % 2147483648 return seed % k end
local levels = { "info", "info", "info", "warning", "error", "info", "debug", "info" }
while n < 64 * 1024 * 1024 do
  local line = string.format("2026-12-31T%02d:%02d:%02d host%d app[%d]: level=%s user=u%d status=%s"
    .. " took=%dms path=/api/v%d/items",
    r(24), r(60), r(60), r(9), r(99999), levels[r(8) + 1], r(1000), r(4) == 0 and "fail" or "ok", r(5000), r(3))
  t[#t + 1] = line
  n = n + #line + 1
end
assert(io.open(arg[1], "w")):write(table.concat(t, "\n"), "\n")
