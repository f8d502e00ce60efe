-- The log summariser, run as a user runs it on its sample, its figures
-- read back and compared with the same figures computed here from the
-- sample with Lua's own patterns.
--   lua example_summary.lua INTERP EXAMPLES_DIR
local T = require "helpers"
local eq, check = T.eq, T.check
local interp, dir = arg[1], arg[2]
local tool, sample = dir .. "/summary.lua", dir .. "/access.log"

local function run(args)
  return T.capture(T.sh(interp) .. " " .. T.sh(tool) .. " " .. args .. " 2>&1")
end

-- The expected figures.
local function figures(lines)
  local want = { requests = 0, other = 0, timed = 0, status = {}, client = {}, hour = {}, path = {} }
  local function add(t, k, n) t[k] = (t[k] or 0) + (n or 1) end
  for _, line in ipairs(lines) do
    local head = '^(%S+) %S+ %S+ %[%d+/%a+/%d+:(%d+):[^]]*%] "%u+ ([^ "]*) [^"]*" (%d%d%d) [%d-]+ "[^"]*" "[^"]*"'
    local client, hour, path, status, took = line:match(head .. " ([%d.]+)$")
    if not client then client, hour, path, status = line:match(head .. "$") end
    if client then
      want.requests = want.requests + 1
      add(want.status, status)
      add(want.client, client)
      add(want.hour, hour)
      if took then
        want.timed = want.timed + 1
        path = path:gsub("%?.*$", ""):gsub("/%d+$", "/:id"):gsub("/%d+/", "/:id/")
        local p = want.path[path] or { n = 0, time = 0 }
        p.n, p.time = p.n + 1, p.time + tonumber(took)
        want.path[path] = p
      end
    else
      want.other = want.other + 1
    end
  end
  return want
end
local sample_lines = {}
for line in io.lines(sample) do sample_lines[#sample_lines + 1] = line end
local want = figures(sample_lines)
check(want.requests > 100 and want.other > 0, "the sample has requests and other lines")

-- The figures the tool printed, section by section.
local function parse(out)
  local got = { status = {}, client = {}, hour = {}, slowest = {}, top = {} }
  local section
  for line in out:gmatch("[^\n]+") do
    local r, o = line:match("^(%d+) requests, (%d+) other lines$")
    if r then got.requests, got.other = tonumber(r), tonumber(o) end
    if line:find("^%S") then section = line:match("^(%a+)") end
    local a, b, c = line:match("^  (%S+)%s+(%S+)%s*(%S*)$")
    if a and section == "by" and line:find(":00 ", 1, true) then
      got.hour[a:match("^(%d+):00$")] = tonumber(b)
    elseif a and section == "by" then
      got.status[a] = tonumber(b)
    elseif a and section == "slowest" then
      got.slowest[#got.slowest + 1] = { a, tonumber(b), tonumber(c) }
    elseif a and section == "top" then
      got.top[#got.top + 1] = { a, tonumber(b) }
      got.client[a] = tonumber(b)
    end
  end
  return got
end

-- The first n keys of t by better, ties by key.
local function ranked(t, better, n)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if better(a, b) then return true elseif better(b, a) then return false end
    return a < b
  end)
  for k = #keys, n + 1, -1 do keys[k] = nil end
  return keys
end

local function check_summary(out, rc, n, what)
  eq(rc, 0, what .. ": exit status")
  local got = parse(out)
  eq({ got.requests, got.other }, { want.requests, want.other }, what .. ": requests and other lines")
  eq(got.status, want.status, what .. ": requests per status")
  eq(got.hour, want.hour, what .. ": requests per hour")
  local function mean(k) return want.path[k].time / want.path[k].n end
  local slowest = {}
  for _, k in ipairs(ranked(want.path, function(a, b) return mean(a) > mean(b) end, n)) do
    slowest[#slowest + 1] = { k, tonumber(string.format("%.3f", mean(k))), want.path[k].n }
  end
  eq(got.slowest, slowest, what .. ": the slowest paths")
  local top = {}
  for _, k in ipairs(ranked(want.client, function(a, b) return want.client[a] > want.client[b] end, n)) do
    top[#top + 1] = { k, want.client[k] }
  end
  eq(got.top, top, what .. ": the top clients")
end

-- The stock combined format (no request time), and the two mixed.
local stock, mixed = {}, {}
for k, line in ipairs(sample_lines) do
  stock[k] = line:gsub('(" "[^"]*") [%d.]+$', "%1")
  mixed[k] = k % 3 == 0 and stock[k] or line
end
check(table.concat(stock) ~= table.concat(sample_lines), "the stock lines lose their time")
for _, case in ipairs { { stock, "the stock format" }, { mixed, "a time on some lines" } } do
  local name = os.tmpname()
  local f = assert(io.open(name, "wb"))
  f:write(table.concat(case[1], "\n"), "\n")
  f:close()
  local saved = want
  want = figures(case[1])
  local out, rc = run(T.sh(name))
  check_summary(out, rc, 5, case[2])
  if want.timed == 0 then
    check(out:find("\nslowest paths: no request has a request time\n", 1, true), case[2] .. ": no times: " .. out)
  else
    check(out:find("of the " .. want.timed .. " with a time", 1, true), case[2] .. ": the timed requests: " .. out)
  end
  want = saved
  os.remove(name)
end

local out, rc = run(T.sh(sample))
check_summary(out, rc, 5, "the sample")
check(out:find("/:id", 1, true) ~= nil, "ids folded: " .. out)
out, rc = run("-n 2 < " .. T.sh(sample))
check_summary(out, rc, 2, "standard input, -n 2")
out, rc = run(T.sh(dir .. "/no-such.log"))
eq(rc, 2, "a file that cannot be read: exit status 2")
check(out:find("no%-such%.log") ~= nil, "and its name said: " .. out)
T.done("example-summary")
