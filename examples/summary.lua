#!/usr/bin/env lua
-- summary.lua: a summary of a web server's access log, in the combined
-- format (nginx's stock "combined", Apache's "%h %l %u %t \"%r\" %>s %b
-- \"%{Referer}i\" \"%{User-agent}i\""), with or without the request
-- time appended (nginx's "$request_time", Apache's "%T" or "%D" in
-- seconds):
--
--   203.0.113.7 - alice [31/Dec/2026:13:05:01 +0000] "GET /api/items/42 HTTP/1.1" 200 512 "-" "curl/8.5.0" 0.123
--
--   lua summary.lua [-n N] [file ...]
--
-- Prints the requests per status, the N slowest paths by mean time over
-- the requests that have one (ids and query strings folded, so
-- /api/items/42 and /api/items/7 are one path), the N clients with most
-- requests, and the requests per hour. Reads the named files, or standard
-- input when there are none. Lines that are not requests (a bad request,
-- a comment, an empty line) are counted and skipped.
local S = require "tovi.string"

-- One request, its fields captured: client, user, time, method, path,
-- status, size, user agent, and the request time where there is one.
local request = S.compile('^([^ ]+) [^ ]+ ([^ ]+) \\[([^]]+)\\] "([A-Z]+) ([^ "]*) [^"]*" ([0-9]{3}) ([0-9]+|-) '
                          .. '"[^"]*" "([^"]*)"( ([0-9.]+))?$')
-- What makes two requests one path: the query string, and numeric ids.
local query = S.compile("[?].*$")
local id = S.compile("/[0-9]+(/|$)")

local function usage()
  io.stderr:write("usage: lua summary.lua [-n N] [file ...]\n")
  os.exit(2)
end

local top, files = 5, {}
local i = 1
while i <= #arg do
  if arg[i] == "-n" then
    top = tonumber(arg[i + 1]) or usage()
    i = i + 2
  elseif arg[i] == "-h" or arg[i] == "--help" then
    usage()
  else
    files[#files + 1] = arg[i]
    i = i + 1
  end
end

local statuses, clients, hours, paths = {}, {}, {}, {}
local requests, skipped, timed = 0, 0, 0

local function add(t, k, n) t[k] = (t[k] or 0) + (n or 1) end

local function read(f)
  for line in f:lines() do
    local client, _, time, _, path, status, _, _, _, took = S.match(line, request)
    if client then
      requests = requests + 1
      add(statuses, status)
      add(clients, client)
      -- 31/Dec/2026:13:05:01 +0000: day, month, year, hour, ...
      add(hours, S.split(time, "[/: ]")[4])
      if took then -- false where the line has no request time
        timed = timed + 1
        path = S.gsub(S.gsub(path, query, ""), id, "/:id%1")
        local p = paths[path] or { n = 0, time = 0 }
        p.n, p.time = p.n + 1, p.time + tonumber(took)
        paths[path] = p
      end
    else
      skipped = skipped + 1
    end
  end
end

if #files == 0 then
  read(io.stdin)
else
  for _, name in ipairs(files) do
    local f, err = io.open(name, "rb")
    if not f then
      io.stderr:write("summary.lua: ", err, "\n")
      os.exit(2)
    end
    read(f)
    f:close()
  end
end

-- The keys of t, ordered by better (ties by key), at most n of them.
local function ranked(t, better, n)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    if better(a, b) then return true end
    if better(b, a) then return false end
    return a < b
  end)
  for k = #keys, (n or #keys) + 1, -1 do keys[k] = nil end
  return keys
end

print(string.format("%d requests, %d other lines", requests, skipped))
print("by status:")
for _, k in ipairs(ranked(statuses, function(a, b) return a < b end)) do
  print(string.format("  %s %6d", k, statuses[k]))
end
if timed == 0 then
  print("slowest paths: no request has a request time")
else
  print(string.format("slowest paths (mean seconds, requests; of the %d with a time):", timed))
  local function mean(k) return paths[k].time / paths[k].n end
  for _, k in ipairs(ranked(paths, function(a, b) return mean(a) > mean(b) end, top)) do
    print(string.format("  %-24s %7.3f %4d", k, mean(k), paths[k].n))
  end
end
print("top clients (requests):")
for _, k in ipairs(ranked(clients, function(a, b) return clients[a] > clients[b] end, top)) do
  print(string.format("  %-16s %5d", k, clients[k]))
end
print("by hour (requests):")
for _, k in ipairs(ranked(hours, function(a, b) return a < b end)) do
  print(string.format("  %s:00 %5d", k, hours[k]))
end
