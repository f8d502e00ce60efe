---@meta tovi
-- Type definitions of the module tovi for lua-language-server.

---A POSIX extended regular expression compiled by the C library's `regcomp`.
---@class tovi.regex_t
local regex_t = {}

---What `p:gmatch` calls for each match: the match, and the captures that took part.
---@alias tovi.walker fun(match: string, captures: { [integer]: string })

---The leftmost-longest match in `subject` (up to its first zero byte).
---@param subject string|number
---@return integer? start 1-based position of the first byte of the match
---@return integer? finish position of its last byte (`start - 1` when empty)
---@return { [integer]: string, n: integer }? captures the captures that took part, and `n`, how many the pattern has
function regex_t:match(subject) end

---Calls `f` for every match, leftmost first, at most `limit` times; each search sees the rest of the subject as a
---string of its own. `limit` is a number (truncated to an integer, its low 32 bits kept: `-1` is no limit) or a
---string that converts to one; `nil` is refused: leave it out for no limit.
---@param subject string|number
---@param f tovi.walker
---@param limit integer|string the most calls
---@return integer calls how many times `f` was called
---@overload fun(self: tovi.regex_t, subject: string|number, f: tovi.walker): integer
function regex_t:gmatch(subject, f, limit) end

---Frees the compiled pattern now; a later use raises `regex_t already released`.
function regex_t:__gc() end

---The module, also set as the global `tovi` by `require "tovi"` (unless the host's globals refuse it).
---@class tovi
tovi = {}

---Compiles `pattern` (a POSIX extended regular expression, ending at its first zero byte).
---Raises the C library's message when it does not compile.
---@param pattern string|number
---@return tovi.regex_t
function tovi.newPOSIX(pattern) end

return tovi
