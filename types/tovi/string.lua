---@meta tovi.string
-- Type definitions of the module tovi.string for lua-language-server.

---@alias tovi.pattern string|number|tovi.regex_t

---@class tovi.string
---@field _VERSION string `"tovi X.Y.Z"`
local S = {}

---A pattern object, as `tovi.newPOSIX` makes, compiled with flags: `i` (`REG_ICASE`), `n` (`REG_NEWLINE`).
---A pattern that does not compile raises an argument error naming it.
---@param pattern string|number
---@param flags? string
---@return tovi.regex_t
function S.compile(pattern, flags) end

---The first match from `init`, as `string.find`. With a true `plain`, as there, the pattern is a string of plain
---text, found as bytes in the whole subject, and there are no captures.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return integer|nil start
---@return integer? finish
---@return (string|false) ... the captures (`false` for one that took no part)
---@overload fun(s: string|number, text: string|number, init?: integer|string, plain: boolean): integer|nil, integer?
function S.find(s, pattern, init) end

---The captures of the first match from `init`, or the whole match; as `string.match`.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return (string|false)|nil ...
function S.match(s, pattern, init) end

---An iterator over what `S.match` gives for each successive match, as Lua 5.4's `string.gmatch`.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return fun(): (string|false), ...
function S.gmatch(s, pattern, init) end

---`s` with each match (at most `n`) replaced by `repl`, as `string.gsub`.
---@param s string|number
---@param pattern tovi.pattern
---@param repl string|number|table|fun(...: string|false): any
---@param n? integer|string a number, or a string that converts to one
---@return string result
---@return integer count
function S.gsub(s, pattern, repl, n) end

---The pieces of `s` between successive matches, at most `max` splits.
---@param s string|number
---@param pattern tovi.pattern
---@param max? integer|string a number, or a string that converts to one
---@return string[]
function S.split(s, pattern, max) end

---The number of matches `S.gmatch` would give.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return integer
function S.count(s, pattern, init) end

---An iterator over the lines of `s` that hold a match, from the line that holds byte `init`: each line's number in
---`s` (the first is 1), its text without its newline (a `"\r"` before it stays), and what `S.find` gives on that
---line alone. A newline ends a line; one at the end of `s` starts none. Once done it gives `nil`, the place where its
---search stopped and the newlines it counted from its first line to there.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return fun(): integer, string, integer, integer, ...: string|false
function S.lines(s, pattern, init) end

---An iterator over every match of the lines `S.lines` gives: each line's number, and what `S.find` gives (places in
---`s`) for each match that `S.gmatch` finds over that line alone.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return fun(): integer, integer, integer, ...: string|false
function S.linefinds(s, pattern, init) end

---The match that begins exactly at `init`: what `S.find(s, pattern, init)` gives when its match begins there, else
---nil. `"^"` still means the subject's start, as in `S.find`.
---@param s string|number
---@param pattern tovi.pattern
---@param init? integer|string a number, or a string that converts to one
---@return integer|nil start
---@return integer? finish
---@return (string|false) ... the captures (`false` for one that took no part)
function S.at(s, pattern, init) end

---A pattern that matches `text` literally, on every C library.
---@param text string|number
---@return string
function S.escape(text) end

return S
