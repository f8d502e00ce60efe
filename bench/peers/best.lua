-- The best of three CPU times of f(), in seconds, for the peers' scripts:
--   local best = dofile((arg[0]:match("^.*/") or "") .. "best.lua")
return function(f)
  local b = math.huge
  for _ = 1, 3 do
    local c = os.clock()
    f()
    b = math.min(b, os.clock() - c)
  end
  return b
end
