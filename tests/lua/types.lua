-- The type definitions under types/ against the modules: they name exactly
-- what the modules export (every function of both library tables, every
-- method of the pattern object, the global tovi), and each function's
-- declared forms are what the runtime does: the arities it takes and those
-- it refuses, nil where a parameter is optional, a value of each declared
-- type, and a value of a type that is not declared.
--   lua types.lua TYPES_DIR
local T = require "helpers"
local dir = arg[1]
local unpack = table.unpack or unpack

-- One type expression read from text at i: up to whitespace outside
-- parentheses. Returns it and where it ended.
local function type_at(text, i)
  local depth, j = 0, i
  while j <= #text do
    local c = text:sub(j, j)
    if c == "(" then depth = depth + 1 elseif c == ")" then depth = depth - 1 end
    if depth == 0 and c:find("%s") then break end
    if depth < 0 then break end
    j = j + 1
  end
  return text:sub(i, j - 1), j
end

-- Split text at sep where no parentheses are open.
local function split_top(text, sep)
  local out, depth, from = {}, 0, 1
  for j = 1, #text do
    local c = text:sub(j, j)
    if c == "(" then depth = depth + 1 elseif c == ")" then depth = depth - 1 end
    if depth == 0 and c == sep then
      out[#out + 1] = text:sub(from, j - 1)
      from = j + 1
    end
  end
  out[#out + 1] = text:sub(from)
  return out
end

-- The kinds a type expression names: "string", "integer", "fun", ...,
-- with aliases expanded.
local aliases = {}
local function kinds(expr)
  local out = {}
  for _, t in ipairs(split_top(expr, "|")) do
    t = t:gsub("^%s+", ""):gsub("%s+$", "")
    if aliases[t] then
      for _, k in ipairs(kinds(aliases[t])) do out[#out + 1] = k end
    elseif t:find("^fun%(") then
      out[#out + 1] = "fun"
    else
      out[#out + 1] = t
    end
  end
  return out
end

-- The functions of a definitions file: for each "function OWNER.NAME(...)"
-- or "function OWNER:NAME(...)", its forms, each a list of parameters
-- {name, optional, kinds}: the signature with its ---@param lines, and
-- each ---@overload. Also the names of ---@field lines, and the globals
-- the file assigns.
local function read(file)
  local funcs, fields, globals = {}, {}, {}
  local params, overloads = {}, {}
  for line in io.lines(file) do
    local name, rest = line:match("^%-%-%-@alias ([%w_.]+) (.*)$")
    if name then aliases[name] = type_at(rest, 1) end
    name, rest = line:match("^%-%-%-@param ([%w_]+%??) (.*)$")
    if name then params[name:gsub("%?$", "")] = { optional = name:sub(-1) == "?", type = type_at(rest, 1) } end
    rest = line:match("^%-%-%-@overload (fun%b()).*$")
    if rest then overloads[#overloads + 1] = rest end
    name = line:match("^%-%-%-@field ([%w_]+) ")
    if name then fields[#fields + 1] = name end
    name = line:match("^([%a_][%w_]*) = ")
    if name then globals[#globals + 1] = name end
    local owner, sep, fname, args = line:match("^function ([%w_]+)([.:])([%w_]+)(%b())")
    if owner then
      local main = {}
      for a in args:sub(2, -2):gmatch("[%w_]+") do
        local p = params[a]
        if not p then T.fail(file, owner .. sep .. fname .. ": no ---@param for " .. a) end
        p = p or { optional = false, type = "any" }
        main[#main + 1] = { name = a, optional = p.optional, kinds = kinds(p.type) }
      end
      local forms = { main }
      for _, o in ipairs(overloads) do
        local form = {}
        local inner = o:match("^fun(%b())"):sub(2, -2)
        for i, piece in ipairs(split_top(inner, ",")) do
          local pname, ptype = piece:match("^%s*([%w_]+%??)%s*:%s*(.-)%s*$")
          -- a method's overload names self first
          if not (i == 1 and sep == ":" and pname == "self") then
            form[#form + 1] = { name = pname:gsub("%?$", ""), optional = pname:sub(-1) == "?", kinds = kinds(ptype) }
          end
        end
        forms[#forms + 1] = form
      end
      funcs[owner .. "." .. fname] = { owner = owner, name = fname, method = sep == ":", forms = forms }
      params, overloads = {}, {}
    end
  end
  return funcs, fields, globals
end

local function keys(t)
  local names = {}
  for k in pairs(t) do
    if k ~= "__index" and k ~= "__name" then names[#names + 1] = k end
  end
  table.sort(names)
  return names
end
local function names_of(funcs, owner, fields)
  local out = {}
  for _, f in pairs(funcs) do if f.owner == owner then out[#out + 1] = f.name end end
  for _, name in ipairs(fields or {}) do out[#out + 1] = name end
  table.sort(out)
  return out
end

local S = require "tovi.string"
local core, _, core_globals = read(dir .. "/tovi.lua")
local str, str_fields = read(dir .. "/tovi/string.lua")
T.eq(names_of(core, "tovi"), keys(tovi), "tovi's functions")
T.eq(names_of(core, "regex_t"), keys(getmetatable(tovi.newPOSIX("a"))), "the pattern object's methods")
T.eq(names_of(str, "S", str_fields), keys(S), "tovi.string's functions and fields")
T.eq(core_globals, { "tovi" }, "the global the definitions declare")
T.check(rawget(_G, "tovi") == require "tovi", "require sets that global")

-- A value of each kind, for each parameter name; a missing one fails, so
-- that a new parameter gets one.
local function fresh() return tovi.newPOSIX("b") end
local samples = {
  s = { string = "abc", number = 12 },
  subject = { string = "abc", number = 12 },
  pattern = { string = "b", number = 2, ["tovi.regex_t"] = fresh },
  f = { fun = function() end },
  limit = { integer = 1, string = "1" },
  init = { integer = 1, string = "1" },
  n = { integer = 1, string = "1" },
  max = { integer = 1, string = "1" },
  repl = { string = "x", number = 1, table = {}, fun = function() end },
  flags = { string = "i" },
  text = { string = "a+b", number = 12 },
  plain = { boolean = true },
}
local function sample(param, kind)
  local v = (samples[param.name] or {})[kind]
  if v == nil then error("no sample of " .. kind .. " for parameter " .. param.name, 0) end
  if v == fresh then return fresh() end
  return v
end
-- Values no parameter of these kinds takes. A boolean parameter takes any
-- value, as a flag of Lua's own functions does.
local strangers = { boolean = true, table = {}, fun = print }

local libs = { tovi = tovi, S = S }
local function call(f, args, n)
  local fn, self
  if f.method then
    self = fresh()
    fn = self[f.name]
  else
    fn = libs[f.owner][f.name]
  end
  if self then return pcall(fn, self, unpack(args, 1, n)) end
  return pcall(fn, unpack(args, 1, n))
end
local function describe(f, args, n)
  local shown = {}
  for i = 1, n do shown[i] = T.show(args[i]) end
  return f.owner .. (f.method and ":" or ".") .. f.name .. "(" .. table.concat(shown, ", ") .. ")"
end

local function check_function(f)
  local longest = 0
  for _, form in ipairs(f.forms) do longest = math.max(longest, #form) end
  -- the arities: taken exactly where some form takes them
  for n = 0, longest do
    local form_for
    for _, form in ipairs(f.forms) do
      local required = 0
      for i, p in ipairs(form) do if not p.optional then required = i end end
      if n >= required and n <= #form then form_for = form_for or form end
    end
    local form = form_for or f.forms[1]
    for _, other in ipairs(f.forms) do if #other > #form then form = form_for or other end end
    local args = {}
    for i = 1, n do args[i] = sample(form[i], form[i].kinds[1]) end
    local ok, err = call(f, args, n)
    T.check(ok == (form_for ~= nil), describe(f, args, n) .. (form_for and " is declared, and raised " ..
            tostring(err) or " is not declared, and was taken"))
  end
  for _, form in ipairs(f.forms) do
    local base = {}
    for i, p in ipairs(form) do base[i] = sample(p, p.kinds[1]) end
    for i, p in ipairs(form) do
      local function try(v, want, what)
        local args = { unpack(base, 1, #form) }
        args[i] = v
        local ok, err = call(f, args, #form)
        T.check(ok == want, describe(f, args, #form) .. ": " .. what .. (ok and "" or ", raised " .. tostring(err)))
      end
      for _, kind in ipairs(p.kinds) do try(sample(p, kind), true, p.name .. " is declared " .. kind) end
      if p.optional then try(nil, true, p.name .. " is optional") end
      local declared = {}
      for _, kind in ipairs(p.kinds) do declared[kind] = true end
      if not declared.boolean and not declared.any then
        for kind, v in pairs(strangers) do
          if not declared[kind] then try(v, false, p.name .. " is not declared " .. kind) end
        end
      end
    end
  end
end

for _, funcs in ipairs { core, str } do
  local order = keys(funcs)
  for _, k in ipairs(order) do check_function(funcs[k]) end
end
T.done("types")
