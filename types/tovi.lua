---@meta tovi
-- Type definitions of the module tovi for lua-language-server.

---A POSIX extended regular expression compiled by the C library's `regcomp`.
---@class tovi.regex_t
local regex_t = {}

---The leftmost-longest match in `subject` (up to its first zero byte).
---@param subject string|number
---@return integer? start 1-based position of the first byte of the match
---@return integer? finish position of its last byte (`start - 1` when empty)
---@return { [integer]: string, n: integer }? captures the captures that took part, and `n`, how many the pattern has
function regex_t:match(subject) end

---Calls `f` for every match, leftmost first; each search sees the rest of the subject as a string of its own.
---@param subject string|number
---@param f fun(match: string, captures: { [integer]: string })
---@param limit? integer the most calls (truncated to 32 bits; `-1`: no limit)
---@return integer calls how many times `f` was called
function regex_t:gmatch(subject, f, limit) end

---Frees the compiled pattern now; a later use raises `regex_t already released`.
function regex_t:__gc() end

---@class tovi
local tovi = {}

---Compiles `pattern` (a POSIX extended regular expression, ending at its first zero byte).
---Raises the C library's message when it does not compile.
---@param pattern string|number
---@return tovi.regex_t
function tovi.newPOSIX(pattern) end

return tovi
