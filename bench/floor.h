// The floor under tovi: a module doing only the Lua-side work that tovi's
// interface demands (a method call, the argument checks, the result strings
// and tables), with every search's offsets computed beforehand. Its cost
// plus the raw regexec loop's is what no binding of this interface can go
// below; the benchmark prints tovi against that sum.
//   local f = floor.new(pattern, subject)   -- runs the searches once
//   f:match(subject)  f:gmatch(subject, fn)  -- replay them
//   floor.find(subject, f)                   -- as tovi.string's find
#pragma once
struct lua_State;
int luaopen_floor(lua_State *L);

// A state for the benchmarks: the standard libraries, tovi (and
// tovi.string, preloaded) and the floor.
lua_State *bench_state();
