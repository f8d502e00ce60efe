// tovi against the raw C regexec loop and Lua's own string functions, all
// measured in the same run; the summary prints ns per operation and ratios.
//   tovi_bench [--quick] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <regex.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
}

#include "floor.h"

namespace {

const char *const kTwoCaptures = "user=(u[0-9]+) status=(ok|fail)";
const char *const kTwoCapturesLua = "user=(u%d+) status=(%a+)";
const char *const kShort = "xxxxxxxxxxxxxxxxxxxxxxxa";  // 24 bytes, the match at the end
const char *const kShortLine = "t=9 user=u42 status=fail";
const char *const kHeavy = "(([a-z]+[0-9]{1,3}|[A-Z]{2,4})(-|_)?){1,8}(foo|bar|baz|qux){2,3}$";

// About n bytes of whole lines, the same on every run: line(x, buf, size)
// writes one line from the pseudo-random x and returns its length.
template <typename Line>
std::string lines_text(size_t n, unsigned seed, Line line) {
  std::string s;
  s.reserve(n + 160);
  unsigned x = seed;
  char buf[160];
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s.append(buf, static_cast<size_t>(line(x, buf, sizeof buf)));
  }
  s.resize(s.rfind('\n', n) + 1);  // whole lines only
  return s;
}

// A log-like text of about n bytes: about 17 bytes a [0-9]+ match.
std::string log_text(size_t n) {
  return lines_text(n, 12345u, [](unsigned x, char *buf, size_t size) {
    static const char *const paths[] = {"/", "/login", "/api/items", "/api/items/42", "/static/app.js"};
    return std::snprintf(buf, size, "t=%u user=u%u status=%s path=%s took=%ums\n", (x >> 8) % 86400,
                         (x >> 12) % 1000, ((x >> 4) % 4) ? "ok" : "fail", paths[(x >> 16) % 5], (x >> 20) % 900);
  });
}

// A timestamped log of about n bytes, denser in numbers: about 8 bytes a
// [0-9]+ match.
std::string stamped_text(size_t n) {
  return lines_text(n, 54321u, [](unsigned x, char *buf, size_t size) {
    return std::snprintf(buf, size, "%02u:%02u:%02u user=u%u took=%ums status=%s\n", (x >> 8) % 24,
                         (x >> 12) % 60, (x >> 16) % 60, (x >> 20) % 100, (x >> 4) % 900,
                         ((x >> 3) % 4) ? "ok" : "fail");
  });
}

// A syslog-like text of about n bytes: timestamps through the day, a level
// on each line (now and then warning or error, rarely fatal), a status
// that fails on one line in four, several daemons (sshd among them).
std::string syslog_text(size_t n) {
  return lines_text(n, 777u, [](unsigned x, char *buf, size_t size) {
    static const char *const procs[] = {"sshd", "cron", "nginx", "kernel", "systemd"};
    static const char *const levels[] = {"info", "info", "info", "info", "info", "notice", "warning", "error"};
    const char *level = (x >> 20) % 64 == 0 ? "fatal" : levels[(x >> 24) % 8];
    return std::snprintf(buf, size, "2026-12-31T%02u:%02u:%02u host %s[%u]: level=%s status=%s user=u%u\n",
                         (x >> 3) % 24, (x >> 8) % 60, (x >> 14) % 60, procs[(x >> 17) % 5], (x >> 9) % 30000,
                         level, ((x >> 5) % 4) ? "ok" : "fail", (x >> 11) % 1000);
  });
}

// Prose-like lines whose letters e, r and o are each about once in 40
// bytes or more often, with now and then one of the words the literal
// workloads count.
std::string prose_text(size_t n) {
  return lines_text(n, 999u, [](unsigned x, char *buf, size_t size) {
    static const char *const words[] = {"order", "owner", "reported", "over", "more", "store", "rover", "the",
                                        "to", "for", "was", "retro", "free", "score", "tower", "where"};
    size_t len = 0;
    for (unsigned k = 0; k < 12 && len + 12 < size; k++, x = x * 1103515245u + 12345u) {
      const char *w = (x >> 9) % 97 == 0 ? ((x >> 3) % 3 == 0 ? "error" : (x >> 3) % 3 == 1 ? "warning" : "fatal")
                      : (x >> 9) % 89 == 0 ? "status=fail" : words[(x >> 16) % 16];
      len += static_cast<size_t>(std::snprintf(buf + len, size - len, "%s%s", k ? " " : "", w));
    }
    buf[len++] = '\n';
    return static_cast<int>(len);
  });
}

// A web server's access log in the combined format, one request a line.
std::string access_text(size_t n) {
  return lines_text(n, 4242u, [](unsigned x, char *buf, size_t size) {
    static const char *const users[] = {"-", "-", "alice", "bob"};
    static const char *const methods[] = {"GET", "GET", "GET", "POST"};
    static const char *const paths[] = {"/", "/api/items", "/static/app.js", "/login", "/api/search?q=lua"};
    static const char *const agents[] = {"curl/8.5.0", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Firefox/128.0"};
    unsigned status = (x >> 7) % 16 == 0 ? 404 : 200;
    return std::snprintf(buf, size, "198.51.%u.%u - %s [31/Dec/2026:%02u:%02u:%02u +0000] "
                         "\"%s %s HTTP/1.1\" %u %u \"-\" \"%s\"\n",
                         (x >> 3) % 256, (x >> 11) % 256, users[(x >> 19) % 4], (x >> 5) % 24, (x >> 9) % 60,
                         (x >> 15) % 60, methods[(x >> 21) % 4], paths[(x >> 23) % 5], status, 100 + (x >> 13) % 40000,
                         agents[(x >> 27) % 2]);
  });
}

// 50,000 lines of one kind, for the capture rows (C1..C9): key = value
// (spaced, tight, or around a bare "="), paths, file names, padded
// fields, host and port, e-mail addresses, access-log requests (well
// formed, and now and then not).
std::string field_lines(int kind) {
  static const char *const words[] = {"alpha", "b2", "gamma", "delta9", "x", "omega", "key", "value"};
  std::string s;
  unsigned x = 2027u + static_cast<unsigned>(kind);
  char buf[200];
  for (int i = 0; i < 50000; i++) {
    x = x * 1103515245u + 12345u;
    const char *a = words[(x >> 8) % 8], *b = words[(x >> 12) % 8], *c = words[(x >> 16) % 8];
    int n = 0;
    switch (kind) {
      case 1: n = std::snprintf(buf, sizeof buf, "%s%u = %s %s%s%s", a, (x >> 4) % 100, b, c,
                                (x >> 20) % 8 == 0 ? " = " : "", (x >> 20) % 8 == 0 ? a : ""); break;
      case 2: n = std::snprintf(buf, sizeof buf, "%s%u%s=%s%s", a, (x >> 4) % 100, (x >> 20) % 2 ? "  " : "",
                                (x >> 21) % 2 ? " " : "", b); break;
      case 3: n = std::snprintf(buf, sizeof buf, "%s.%s=%s,%s", a, b, c, a); break;
      case 4: n = std::snprintf(buf, sizeof buf, "/usr/%s/%s/lib%s.so.%u", a, b, c, (x >> 4) % 9); break;
      case 5: n = std::snprintf(buf, sizeof buf, "%s-%u.%s.%s", a, (x >> 4) % 1000, (x >> 20) % 2 ? "tar" : b,
                                (x >> 21) % 2 ? "gz" : "txt"); break;
      case 6: n = std::snprintf(buf, sizeof buf, "%*s%s %s%*s", static_cast<int>((x >> 4) % 4), "", a, b,
                                static_cast<int>((x >> 6) % 5), ""); break;
      case 7: n = std::snprintf(buf, sizeof buf, "%s.example.org%s%u", a, (x >> 20) % 4 ? ":" : "",
                                (x >> 20) % 4 ? 1000 + (x >> 4) % 9000 : 0); break;
      case 8: n = std::snprintf(buf, sizeof buf, "%s.%s@mail.%s.org", a, b, c); break;
      default: n = std::snprintf(buf, sizeof buf, "198.51.100.%u - - [31/Dec/2026:10:00:00 +0000] \"%s\" 200 %u",
                                 (x >> 4) % 256, (x >> 20) % 4 ? "GET /api/items?id=7 HTTP/1.1" : "GET /index.html HTTP/1.0",
                                 (x >> 8) % 9000); break;
    }
    s.append(buf, static_cast<size_t>(n));
    s += '\n';
  }
  return s;
}

// Compiles a chunk returning a function of one argument (the repeat count)
// and leaves it in the registry; returns the reference.
int make_fn(lua_State *L, const char *chunk, const std::string &pattern, const std::string &subject) {
  if (luaL_loadstring(L, chunk) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  lua_pushlstring(L, pattern.data(), pattern.size());
  lua_pushlstring(L, subject.data(), subject.size());
  if (lua_pcall(L, 2, 1, 0) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Runs fn(reps) and returns what it returns (a count, to check the variants agree).
long long call_fn(lua_State *L, int ref, long long reps) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_pushinteger(L, static_cast<lua_Integer>(reps));
  if (lua_pcall(L, 1, 1, 0) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  long long n = static_cast<long long>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return n;
}

// tovi's match and gmatch loops, and the same loops over the floor module:
// each chunk's first line picks the constructor (the floor records the
// searches of the pattern over the subject).
const std::string kMatchLoop = R"lua(
  local pat, s = ...
  local p = new(pat, s)
  return function(reps) local n = 0 for i = 1, reps do if p:match(s) then n = n + 1 end end return n end
)lua";
const std::string kGmatchLoop = R"lua(
  local pat, s = ...
  local p = new(pat, s)
  return function(reps)
    local n = 0
    local function count() n = n + 1 end
    for i = 1, reps do p:gmatch(s, count) end
    return n
  end
)lua";
const std::string kToviNew = "local new = tovi.newPOSIX\n", kFloorNew = "local new = floor.new\n";
const std::string kLuaMatchChunk = kToviNew + kMatchLoop, kFloorMatchChunk = kFloorNew + kMatchLoop;
const std::string kLuaGmatchChunk = kToviNew + kGmatchLoop, kFloorGmatchChunk = kFloorNew + kGmatchLoop;
const char *const kLuaMatch = kLuaMatchChunk.c_str();
const char *const kFloorMatch = kFloorMatchChunk.c_str();
const char *const kLuaGmatch = kLuaGmatchChunk.c_str();
const char *const kFloorGmatch = kFloorGmatchChunk.c_str();
const char *const kLuaFind = R"lua(
  local pat, s = ...
  local find = string.find
  return function(reps) local n = 0 for i = 1, reps do if find(s, pat) then n = n + 1 end end return n end
)lua";
const char *const kLuaStringGmatch = R"lua(
  local pat, s = ...
  return function(reps)
    local n = 0
    for i = 1, reps do for _ in s:gmatch(pat) do n = n + 1 end end
    return n
  end
)lua";
// tovi.string: gsub, count, the for iterator and find, beside the same
// operations of Lua's string library.
const char *const kStrGsub = R"lua(
  local pat, s = ...
  local gsub = require("tovi.string").gsub
  return function(reps) local n = 0 for i = 1, reps do local _, k = gsub(s, pat, "#") n = n + k end return n end
)lua";
const char *const kLuaGsub = R"lua(
  local pat, s = ...
  local gsub = string.gsub
  return function(reps) local n = 0 for i = 1, reps do local _, k = gsub(s, pat, "#") n = n + k end return n end
)lua";
const char *const kStrCount = R"lua(
  local pat, s = ...
  local count = require("tovi.string").count
  return function(reps) local n = 0 for i = 1, reps do n = n + count(s, pat) end return n end
)lua";
const char *const kStrIter = R"lua(
  local pat, s = ...
  local gmatch = require("tovi.string").gmatch
  return function(reps)
    local n = 0
    for i = 1, reps do for _ in gmatch(s, pat) do n = n + 1 end end
    return n
  end
)lua";
const char *const kStrFind = R"lua(
  local pat, s = ...
  local S = require "tovi.string"
  local find, p = S.find, S.compile(pat)
  return function(reps) local n = 0 for i = 1, reps do if find(s, p) then n = n + 1 end end return n end
)lua";
const char *const kFloorFind = R"lua(
  local pat, s = ...
  local find, f = floor.find, floor.new(pat, s)
  return function(reps) local n = 0 for i = 1, reps do if find(s, f) then n = n + 1 end end return n end
)lua";
// Lua's plain find in a loop for each literal of an alternation (one
// literal: the whole pattern), counting the matches.
const char *const kLuaPlainCount = R"lua(
  local pat, s = ...
  local find = string.find
  local words = {}
  for w in pat:gmatch("[^|()]+") do words[#words + 1] = w end
  return function(reps)
    local n = 0
    for i = 1, reps do
      for _, w in ipairs(words) do
        local at = 1
        while true do
          local _, e = find(s, w, at, true)
          if not e then break end
          n, at = n + 1, e + 1
        end
      end
    end
    return n
  end
)lua";
// One plain find of a byte the text does not hold: a single pass over it.
const char *const kStrOnePass = R"lua(
  local pat, s = ...
  local find = require("tovi.string").find
  return function(reps) local n = 0 for i = 1, reps do if find(s, "\1", 1, true) then n = n + 1 end end return n end
)lua";
// A literal counted under i, and its Lua peer: the text lowered, then a
// plain find loop of the literal lowered.
const char *const kStrCountIcase = R"lua(
  local pat, s = ...
  local S = require "tovi.string"
  local count, p = S.count, S.compile(pat, "i")
  return function(reps) local n = 0 for i = 1, reps do n = n + count(s, p) end return n end
)lua";
const char *const kLuaLowerCount = R"lua(
  local pat, s = ...
  local find, w = string.find, pat:lower()
  return function(reps)
    local n = 0
    for i = 1, reps do
      local t, at = s:lower(), 1
      while true do
        local _, e = find(t, w, at, true)
        if not e then break end
        n, at = n + 1, e + 1
      end
    end
    return n
  end
)lua";
// A search on each line of the text: tovi.string's find on an object, and
// Lua's find; the count of the lines that match. The first line of each
// chunk says what finds.
const std::string kLinesLoop = R"lua(
  local pat, s = ...
  local find, p = finder(pat)
  local lines = {}
  for l in s:gmatch("[^\n]+") do lines[#lines + 1] = l end
  return function(reps)
    local n = 0
    for i = 1, reps do for j = 1, #lines do if find(lines[j], p) then n = n + 1 end end end
    return n
  end
)lua";
const std::string kStrFindLinesChunk =
  "local function finder(pat) local S = require 'tovi.string' return S.find, S.compile(pat) end\n" + kLinesLoop;
const std::string kLuaFindLinesChunk = "local function finder(pat) return string.find, pat end\n" + kLinesLoop;
const char *const kStrFindLines = kStrFindLinesChunk.c_str();
const char *const kLuaFindLines = kLuaFindLinesChunk.c_str();
// The same loop parsing each line into its fields: S.match and string.match.
const std::string kStrMatchLinesChunk =
  "local function finder(pat) local S = require 'tovi.string' return S.match, S.compile(pat) end\n" + kLinesLoop;
const std::string kLuaMatchLinesChunk = "local function finder(pat) return string.match, pat end\n" + kLinesLoop;
const char *const kStrMatchLines = kStrMatchLinesChunk.c_str();
const char *const kLuaMatchLines = kLuaMatchLinesChunk.c_str();
const char *const kLuaCompile = R"lua(
  local pat = ...
  local new = tovi.newPOSIX
  return function(reps) for i = 1, reps do new(pat):__gc() end return reps end
)lua";

// The raw C loop for match: one regexec over the whole subject.
long long raw_match(const regex_t *re, const char *s, long long reps) {
  regmatch_t m[16];
  long long n = 0;
  for (long long i = 0; i < reps; i++) n += regexec(re, s, re->re_nsub + 1, m, 0) == 0;
  return n;
}

// The raw C loop for gmatch: the same searches tovi makes.
long long raw_walk(const regex_t *re, const std::string &text) {
  regmatch_t m[16];
  const char *s = text.c_str();
  const char *end = s + std::strlen(s);
  const char *pos = s;
  long long n = 0;
  while (pos <= end) {
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(end - pos);
    if (regexec(re, pos, re->re_nsub + 1, m, REG_STARTEND) != 0) break;
    ++n;
    benchmark::DoNotOptimize(m);
    pos += m[0].rm_eo + (m[0].rm_so == m[0].rm_eo);
  }
  return n;
}

// The raw C loop for tovi.string's walks: every search over the whole
// subject from where the last match ended, nmatch entries asked for.
long long raw_walk_from(const regex_t *re, const std::string &text, size_t nmatch) {
  regmatch_t m[16];
  const char *s = text.c_str();
  size_t pos = 0, end = text.size();
  long long n = 0;
  while (pos <= end) {
    m[0].rm_so = static_cast<regoff_t>(pos);
    m[0].rm_eo = static_cast<regoff_t>(end);
    if (regexec(re, s, nmatch, m, REG_STARTEND) != 0) break;
    ++n;
    benchmark::DoNotOptimize(m);
    pos = static_cast<size_t>(m[0].rm_eo) + (m[0].rm_so == m[0].rm_eo);
  }
  return n;
}

// The raw C loop for a search on each line: one regexec a line, told the
// line's bounds, nmatch entries asked for; returns the lines that match.
long long raw_lines(const regex_t *re, const std::string &text, size_t nmatch) {
  regmatch_t m[16];
  const char *s = text.c_str();
  long long n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(nl - at);
    n += regexec(re, s + at, nmatch, m, REG_STARTEND) == 0;
    at = nl + 1;
  }
  return n;
}

// What a compiled pattern holds in Lua's memory once searched (its block,
// and the shortcuts and matcher beside it), for each workload's pattern.
void report_memory(std::initializer_list<const char *> patterns) {
  std::printf("\n%-64s %10s\n", "pattern", "Lua bytes");
  for (const char *pat : patterns) {
    lua_State *L = bench_state();
    const char *chunk = "local S = require('tovi.string') collectgarbage() collectgarbage()\n"
                        "local before = collectgarbage('count') local p = S.compile(...) S.find('', p)\n"
                        "collectgarbage() collectgarbage() return (collectgarbage('count') - before) * 1024, p";
    if (luaL_loadstring(L, chunk) != 0 || (lua_pushstring(L, pat), lua_pcall(L, 1, 2, 0)) != 0) {
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
      std::abort();
    }
    std::printf("%-64.64s %10.0f\n", pat, lua_tonumber(L, -2));
    lua_close(L);
  }
}

regex_t compile(const char *pattern) {
  regex_t re;
  if (regcomp(&re, pattern, REG_EXTENDED) != 0) std::abort();
  return re;
}

// Each benchmark reports "ops" per iteration as items, so that the summary
// can print ns per match (or per call).
void BM_match_raw(benchmark::State &st, const char *pattern, const char *subject) {
  regex_t re = compile(pattern);
  for (auto _ : st) benchmark::DoNotOptimize(raw_match(&re, subject, 1000));
  st.SetItemsProcessed(st.iterations() * 1000);
  regfree(&re);
}

void BM_lua(benchmark::State &st, const char *chunk, std::string pattern, std::string subject,
            long long reps, long long ops_per_rep) {
  lua_State *L = bench_state();
  int fn = make_fn(L, chunk, pattern, subject);
  // a walk must find exactly the matches the raw loop finds
  if (ops_per_rep > 1 && call_fn(L, fn, 1) != ops_per_rep) {
    st.SkipWithError("match count differs from the raw loop");
    lua_close(L);
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(call_fn(L, fn, reps));
  st.SetItemsProcessed(st.iterations() * reps * ops_per_rep);
  lua_close(L);
}

// Times a raw C loop over text; its items are what the loop counts.
void time_raw(benchmark::State &st, const char *pattern, const std::string &text,
              long long (*loop)(const regex_t *, const std::string &)) {
  regex_t re = compile(pattern);
  long long n = 0;
  for (auto _ : st) benchmark::DoNotOptimize(n = loop(&re, text));
  st.SetItemsProcessed(st.iterations() * n);
  regfree(&re);
}

void BM_walk_raw(benchmark::State &st, const char *pattern, const std::string *text) {
  time_raw(st, pattern, *text, raw_walk);
}

// The same for a loop that asks for nmatch entries: the whole match only,
// or every capture.
void time_raw_nmatch(benchmark::State &st, const char *pattern, const std::string &text, bool captures,
                     long long (*loop)(const regex_t *, const std::string &, size_t)) {
  regex_t re = compile(pattern);
  size_t nmatch = captures ? re.re_nsub + 1 : 1;
  long long n = 0;
  for (auto _ : st) benchmark::DoNotOptimize(n = loop(&re, text, nmatch));
  st.SetItemsProcessed(st.iterations() * n);
  regfree(&re);
}

void BM_walk_from_raw(benchmark::State &st, const char *pattern, const std::string *text, bool captures) {
  time_raw_nmatch(st, pattern, *text, captures, raw_walk_from);
}

void BM_lines_raw(benchmark::State &st, const char *pattern, const std::string *text, bool captures) {
  time_raw_nmatch(st, pattern, *text, captures, raw_lines);
}

void BM_compile_raw(benchmark::State &st, const char *pattern) {
  for (auto _ : st) {
    regex_t re = compile(pattern);
    regfree(&re);
  }
  st.SetItemsProcessed(st.iterations());
}

// Collects ns per item for the summary table: the median when the run has
// repetitions, else the single run.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that a saved run reads as plain text.
  Collector() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::string, double> ns;
  std::map<std::string, bool> from_median;
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      auto it = r.counters.find("items_per_second");
      if (r.error_occurred || it == r.counters.end() || it->second.value <= 0) continue;
      const std::string &name = r.run_name.function_name;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      if (median || !from_median[name]) ns[name] = 1e9 / it->second.value;
      if (median) from_median[name] = true;
    }
  }
};

std::string size_name(size_t n) {
  return n >= (1u << 20) ? std::to_string(n >> 20) + "M" : std::to_string(n >> 10) + "K";
}

long long count_matches(const char *pattern, const std::string &text) {
  regex_t re = compile(pattern);
  long long n = raw_walk(&re, text);
  regfree(&re);
  return n;
}

// The lines of text that pattern matches.
long long lines_matching(const char *pattern, const std::string &text) {
  regex_t re = compile(pattern);
  long long n = raw_lines(&re, text, 1);
  regfree(&re);
  return n;
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false;
  std::vector<char *> args;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else args.push_back(argv[i]);
  }
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());

  static const std::string text4m = log_text(4u << 20);
  static std::map<size_t, std::string> scaled;
  std::vector<size_t> sizes = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20};
  if (quick) sizes = {64u << 10, 256u << 10, 1u << 20};
  for (size_t n : sizes) scaled[n] = log_text(n);

  const char *literal = "a";
  benchmark::RegisterBenchmark("match_literal/raw", BM_match_raw, literal, kShort);
  benchmark::RegisterBenchmark("match_literal/tovi", BM_lua, kLuaMatch, literal, kShort, 1000, 1);
  benchmark::RegisterBenchmark("match_literal/lua", BM_lua, kLuaFind, literal, kShort, 1000, 1);
  benchmark::RegisterBenchmark("match_literal/floor", BM_lua, kFloorMatch, literal, kShort, 1000, 1);
  benchmark::RegisterBenchmark("match_2cap/raw", BM_match_raw, kTwoCaptures, kShortLine);
  benchmark::RegisterBenchmark("match_2cap/tovi", BM_lua, kLuaMatch, kTwoCaptures, kShortLine, 1000, 1);
  benchmark::RegisterBenchmark("match_2cap/lua", BM_lua, kLuaFind, kTwoCapturesLua, kShortLine, 1000, 1);
  benchmark::RegisterBenchmark("match_2cap/floor", BM_lua, kFloorMatch, kTwoCaptures, kShortLine, 1000, 1);

  static const std::string stamped4m = stamped_text(4u << 20);
  long long digits = count_matches("[0-9]+", text4m);
  long long stamped_digits = count_matches("[0-9]+", stamped4m);
  long long pairs = count_matches(kTwoCaptures, text4m);
  benchmark::RegisterBenchmark("gmatch_digits_4M/raw", BM_walk_raw, "[0-9]+", &text4m);
  benchmark::RegisterBenchmark("gmatch_digits_4M/tovi", BM_lua, kLuaGmatch, "[0-9]+", text4m, 1, digits);
  benchmark::RegisterBenchmark("gmatch_digits_4M/lua", BM_lua, kLuaStringGmatch, "%d+", text4m, 1, digits);
  benchmark::RegisterBenchmark("gmatch_digits_4M/floor", BM_lua, kFloorGmatch, "[0-9]+", text4m, 1, digits);
  benchmark::RegisterBenchmark("gmatch_digits_dense_4M/raw", BM_walk_raw, "[0-9]+", &stamped4m);
  benchmark::RegisterBenchmark("gmatch_digits_dense_4M/tovi", BM_lua, kLuaGmatch, "[0-9]+", stamped4m, 1,
                               stamped_digits);
  benchmark::RegisterBenchmark("gmatch_digits_dense_4M/lua", BM_lua, kLuaStringGmatch, "%d+", stamped4m, 1,
                               stamped_digits);
  benchmark::RegisterBenchmark("gmatch_digits_dense_4M/floor", BM_lua, kFloorGmatch, "[0-9]+", stamped4m, 1,
                               stamped_digits);
  benchmark::RegisterBenchmark("gmatch_2cap_4M/raw", BM_walk_raw, kTwoCaptures, &text4m);
  benchmark::RegisterBenchmark("gmatch_2cap_4M/tovi", BM_lua, kLuaGmatch, kTwoCaptures, text4m, 1, pairs);
  benchmark::RegisterBenchmark("gmatch_2cap_4M/lua", BM_lua, kLuaStringGmatch, kTwoCapturesLua, text4m, 1, pairs);
  benchmark::RegisterBenchmark("gmatch_2cap_4M/floor", BM_lua, kFloorGmatch, kTwoCaptures, text4m, 1, pairs);

  // tovi.string; "raw" is the walk of searches each makes, whole match
  // only (nmatch = 1) where the operation uses no captures
  benchmark::RegisterBenchmark("S_gsub_digits_4M/raw", BM_walk_from_raw, "[0-9]+", &text4m, false);
  benchmark::RegisterBenchmark("S_gsub_digits_4M/tovi", BM_lua, kStrGsub, "[0-9]+", text4m, 1, digits);
  benchmark::RegisterBenchmark("S_gsub_digits_4M/lua", BM_lua, kLuaGsub, "%d+", text4m, 1, digits);
  benchmark::RegisterBenchmark("S_gsub_digits_dense_4M/raw", BM_walk_from_raw, "[0-9]+", &stamped4m, false);
  benchmark::RegisterBenchmark("S_gsub_digits_dense_4M/tovi", BM_lua, kStrGsub, "[0-9]+", stamped4m, 1,
                               stamped_digits);
  benchmark::RegisterBenchmark("S_gsub_digits_dense_4M/lua", BM_lua, kLuaGsub, "%d+", stamped4m, 1, stamped_digits);
  benchmark::RegisterBenchmark("S_count_digits_4M/raw", BM_walk_from_raw, "[0-9]+", &text4m, false);
  benchmark::RegisterBenchmark("S_count_digits_4M/tovi", BM_lua, kStrCount, "[0-9]+", text4m, 1, digits);
  benchmark::RegisterBenchmark("S_count_digits_4M/lua", BM_lua, kLuaStringGmatch, "%d+", text4m, 1, digits);
  benchmark::RegisterBenchmark("S_count_2cap_4M/raw", BM_walk_from_raw, kTwoCaptures, &text4m, false);
  benchmark::RegisterBenchmark("S_count_2cap_4M/tovi", BM_lua, kStrCount, kTwoCaptures, text4m, 1, pairs);
  benchmark::RegisterBenchmark("S_count_2cap_4M/lua", BM_lua, kLuaStringGmatch, kTwoCapturesLua, text4m, 1, pairs);
  benchmark::RegisterBenchmark("S_iter_digits_4M/raw", BM_walk_from_raw, "[0-9]+", &text4m, true);
  benchmark::RegisterBenchmark("S_iter_digits_4M/tovi", BM_lua, kStrIter, "[0-9]+", text4m, 1, digits);
  benchmark::RegisterBenchmark("S_iter_digits_4M/lua", BM_lua, kLuaStringGmatch, "%d+", text4m, 1, digits);
  benchmark::RegisterBenchmark("S_iter_2cap_4M/raw", BM_walk_from_raw, kTwoCaptures, &text4m, true);
  benchmark::RegisterBenchmark("S_iter_2cap_4M/tovi", BM_lua, kStrIter, kTwoCaptures, text4m, 1, pairs);
  benchmark::RegisterBenchmark("S_iter_2cap_4M/lua", BM_lua, kLuaStringGmatch, kTwoCapturesLua, text4m, 1, pairs);
  benchmark::RegisterBenchmark("S_find_2cap/raw", BM_match_raw, kTwoCaptures, kShortLine);
  benchmark::RegisterBenchmark("S_find_2cap/tovi", BM_lua, kStrFind, kTwoCaptures, kShortLine, 1000, 1);
  benchmark::RegisterBenchmark("S_find_2cap/lua", BM_lua, kLuaFind, kTwoCapturesLua, kShortLine, 1000, 1);
  benchmark::RegisterBenchmark("S_find_2cap/floor", BM_lua, kFloorFind, kTwoCaptures, kShortLine, 1000, 1);

  // Where a literal decides: a literal counted (W1), literal alternatives
  // counted (W4), a search on each line with a literal prefix (W5), beside
  // Lua's plain find loops and Lua's find; "raw" is the C library's walk
  // (from where the last match ended, whole match only) or its search on
  // each line.
  static const std::string syslog4m = syslog_text(4u << 20);
  const char *w1 = "status=fail", *w4 = "(error|warning|fatal)";
  const char *w5 = "^2026-12-31T13:[0-9]{2}.* sshd\\[", *w5lua = "^2026%-12%-31T13:%d%d.* sshd%[";
  long long fails = count_matches(w1, syslog4m), levels = count_matches(w4, syslog4m);
  long long w5lines = lines_matching(w5, syslog4m);
  benchmark::RegisterBenchmark("W1_count_literal/raw", BM_walk_from_raw, w1, &syslog4m, false);
  benchmark::RegisterBenchmark("W1_count_literal/tovi", BM_lua, kStrCount, w1, syslog4m, 1, fails);
  benchmark::RegisterBenchmark("W1_count_literal/lua", BM_lua, kLuaPlainCount, w1, syslog4m, 1, fails);
  benchmark::RegisterBenchmark("W4_count_alts/raw", BM_walk_from_raw, w4, &syslog4m, false);
  benchmark::RegisterBenchmark("W4_count_alts/tovi", BM_lua, kStrCount, w4, syslog4m, 1, levels);
  benchmark::RegisterBenchmark("W4_count_alts/lua", BM_lua, kLuaPlainCount, w4, syslog4m, 1, levels);
  // the same on prose whose literal bytes are common, each beside one pass
  static const std::string prose4m = prose_text(4u << 20);
  long long pfails = count_matches(w1, prose4m), plevels = count_matches(w4, prose4m);
  benchmark::RegisterBenchmark("W1_count_literal_prose/raw", BM_walk_from_raw, w1, &prose4m, false);
  benchmark::RegisterBenchmark("W1_count_literal_prose/tovi", BM_lua, kStrCount, w1, prose4m, 1, pfails);
  benchmark::RegisterBenchmark("W1_count_literal_prose/lua", BM_lua, kLuaPlainCount, w1, prose4m, 1, pfails);
  benchmark::RegisterBenchmark("W4_count_alts_prose/raw", BM_walk_from_raw, w4, &prose4m, false);
  benchmark::RegisterBenchmark("W4_count_alts_prose/tovi", BM_lua, kStrCount, w4, prose4m, 1, plevels);
  benchmark::RegisterBenchmark("W4_count_alts_prose/lua", BM_lua, kLuaPlainCount, w4, prose4m, 1, plevels);
  benchmark::RegisterBenchmark("one_pass/tovi", BM_lua, kStrOnePass, "", syslog4m, 1, 1);
  benchmark::RegisterBenchmark("one_pass_prose/tovi", BM_lua, kStrOnePass, "", prose4m, 1, 1);
  // W7: a literal under i (the log's levels are lower case)
  benchmark::RegisterBenchmark("W7_count_icase/tovi", BM_lua, kStrCountIcase, "ERROR", syslog4m, 1, 1);
  benchmark::RegisterBenchmark("W7_count_icase/lua", BM_lua, kLuaLowerCount, "ERROR", syslog4m, 1, 1);
  benchmark::RegisterBenchmark("W7_count_icase_prose/tovi", BM_lua, kStrCountIcase, "ERROR", prose4m, 1, 1);
  benchmark::RegisterBenchmark("W7_count_icase_prose/lua", BM_lua, kLuaLowerCount, "ERROR", prose4m, 1, 1);
  benchmark::RegisterBenchmark("W5_find_lines/raw", BM_lines_raw, w5, &syslog4m, false);
  benchmark::RegisterBenchmark("W5_find_lines/tovi", BM_lua, kStrFindLines, w5, syslog4m, 1, w5lines);
  benchmark::RegisterBenchmark("W5_find_lines/lua", BM_lua, kLuaFindLines, w5lua, syslog4m, 1, w5lines);

  // A log line parsed into its nine fields, one S.match a line, beside
  // string.match with the same fields; "raw" is one regexec a line with
  // every capture asked for.
  static const std::string access1m = access_text(1u << 20);
  const char *w8 = "^([^ ]+) ([^ ]+) ([^ ]+) \\[([^]]+)\\] \"([A-Z]+) ([^ ]*) ([^\"]*)\" ([0-9]+) ([0-9]+|-)";
  const char *w8lua = "^(%S+) (%S+) (%S+) %[([^%]]+)%] \"(%u+) (%S*) ([^\"]*)\" (%d+) ([%d-]+)";
  long long w8lines = lines_matching(w8, access1m);
  benchmark::RegisterBenchmark("W8_parse_lines/raw", BM_lines_raw, w8, &access1m, true);
  benchmark::RegisterBenchmark("W8_parse_lines/tovi", BM_lua, kStrMatchLines, w8, access1m, 1, w8lines);
  benchmark::RegisterBenchmark("W8_parse_lines/lua", BM_lua, kLuaMatchLines, w8lua, access1m, 1, w8lines);

  // Captures of patterns with two ways through them (glibc's rule, in
  // tovi's own pass), one S.match a line over 50,000 lines, beside
  // string.match with the same captures and one regexec a line; C9 is the
  // access log's request field, written to survive malformed requests,
  // beside its one-way twin (C9_twin).
  struct CaptureRow {
    const char *name, *pat, *lua;
    int kind;
  };
  static const CaptureRow capture_rows[] = {
    {"C1_kv_spaced", "^(.*) = (.*)$", "^(.*) = (.*)$", 1},
    {"C2_kv_optional", "^([a-z0-9]+) *= *(.*)$", "^([a-z0-9]+) *= *(.*)$", 2},
    {"C3_kv_bare", "(.*)=(.*)", "(.*)=(.*)", 3},
    {"C4_dir_base", "^(.*)/([^/]*)$", "^(.*)/([^/]*)$", 4},
    {"C5_extension", "^(.*)\\.([^.]*)$", "^(.*)%.([^.]*)$", 5},
    {"C6_trim", "^ *(.*[^ ]) *$", "^ *(.-) *$", 6},
    {"C7_host_port", "^([^:]*):?([0-9]*)$", "^([^:]*):?(%d*)$", 7},
    {"C8_email", "^(.+)@(.+)\\.([a-z]+)$", "^(.+)@(.+)%.(%a+)$", 8},
    {"C9_request", "\"(([A-Z]+) ([^ \"]+)( [^\"]*)?|[^\"]*)\"", "\"((%u+) ([^ \"]+)( [^\"]*))\"", 9},
    {"C9_twin", "\"(([A-Z]+) ([^ \"]+)( [^\"]*))\"", "\"((%u+) ([^ \"]+)( [^\"]*))\"", 9},
  };
  static std::map<int, std::string> capture_texts;
  for (const CaptureRow &r : capture_rows) {
    if (!capture_texts.count(r.kind)) capture_texts[r.kind] = field_lines(r.kind);
    const std::string &text = capture_texts[r.kind];
    long long n = lines_matching(r.pat, text);
    std::string name = r.name;
    benchmark::RegisterBenchmark((name + "/raw").c_str(), BM_lines_raw, r.pat, &text, true);
    benchmark::RegisterBenchmark((name + "/tovi").c_str(), BM_lua, kStrMatchLines, r.pat, text, 1, n);
    benchmark::RegisterBenchmark((name + "/lua").c_str(), BM_lua, kLuaMatchLines, r.lua, text, 1, n);
  }

  for (auto &kv : scaled) {
    std::string name = "scale_" + size_name(kv.first);
    long long n = count_matches("[0-9]+", kv.second);
    benchmark::RegisterBenchmark((name + "/raw").c_str(), BM_walk_raw, "[0-9]+", &kv.second);
    benchmark::RegisterBenchmark((name + "/tovi").c_str(), BM_lua, kLuaGmatch, "[0-9]+", kv.second, 1, n);
    benchmark::RegisterBenchmark((name + "/lua").c_str(), BM_lua, kLuaStringGmatch, "%d+", kv.second, 1, n);
    benchmark::RegisterBenchmark((name + "/S").c_str(), BM_lua, kStrIter, "[0-9]+", kv.second, 1, n);
  }

  benchmark::RegisterBenchmark("compile_heavy/raw", BM_compile_raw, kHeavy);
  benchmark::RegisterBenchmark("compile_heavy/tovi", BM_lua, kLuaCompile, kHeavy, "", 10, 1);

  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);

  auto get = [&](const std::string &k) {
    auto it = rep.ns.find(k);
    return it == rep.ns.end() ? NAN : it->second;
  };
  std::printf("\n%-24s %12s %12s %12s %10s %10s\n", "workload (ns/op)", "raw regexec", "tovi",
              "Lua string", "tovi/raw", "tovi/Lua");
  for (const char *w : {"match_literal", "match_2cap", "gmatch_digits_4M", "gmatch_digits_dense_4M",
                        "gmatch_2cap_4M", "compile_heavy"}) {
    double raw = get(std::string(w) + "/raw"), tovi = get(std::string(w) + "/tovi"),
           lua = get(std::string(w) + "/lua");
    if (std::isnan(lua))  // no Lua equivalent
      std::printf("%-24s %12.1f %12.1f %12s %10.2f %10s\n", w, raw, tovi, "-", tovi / raw, "-");
    else
      std::printf("%-24s %12.1f %12.1f %12.1f %10.2f %10.2f\n", w, raw, tovi, lua, tovi / raw, tovi / lua);
  }
  // The floor: the interface's own Lua-side work (offsets replayed) plus
  // the raw searches; nothing can go below their sum.
  std::printf("\n%-24s %12s %12s %12s %14s\n", "floor (ns/op)", "Lua side", "+ raw", "tovi",
              "tovi/floor");
  for (const char *w : {"match_literal", "match_2cap", "gmatch_digits_4M", "gmatch_digits_dense_4M",
                        "gmatch_2cap_4M"}) {
    double raw = get(std::string(w) + "/raw"), tovi = get(std::string(w) + "/tovi"),
           side = get(std::string(w) + "/floor");
    std::printf("%-24s %12.1f %12.1f %12.1f %14.3f\n", w, side, side + raw, tovi, tovi / (side + raw));
  }
  std::printf("\n%-24s %12s %12s %12s %10s %10s\n", "tovi.string (ns/op)", "raw regexec", "tovi.string",
              "Lua string", "S/raw", "S/Lua");
  for (const char *w : {"S_gsub_digits_4M", "S_gsub_digits_dense_4M", "S_count_digits_4M", "S_count_2cap_4M",
                        "S_iter_digits_4M",
                        "S_iter_2cap_4M", "S_find_2cap"}) {
    double raw = get(std::string(w) + "/raw"), tovi = get(std::string(w) + "/tovi"),
           lua = get(std::string(w) + "/lua");
    std::printf("%-24s %12.1f %12.1f %12.1f %10.2f %10.2f\n", w, raw, tovi, lua, tovi / raw, tovi / lua);
  }
  std::printf("\n%-24s %12s %12s %12s %10s %10s\n", "literals (ns/op)", "raw regexec", "tovi.string",
              "Lua string", "S/raw", "S/Lua");
  for (const char *w : {"W1_count_literal", "W4_count_alts", "W1_count_literal_prose", "W4_count_alts_prose",
                        "W5_find_lines", "S_gsub_digits_4M", "W8_parse_lines"}) {
    double raw = get(std::string(w) + "/raw"), tovi = get(std::string(w) + "/tovi"),
           lua = get(std::string(w) + "/lua");
    std::printf("%-24s %12.1f %12.1f %12.1f %10.2f %10.2f\n", w, raw, tovi, lua, tovi / raw, tovi / lua);
  }
  std::printf("\n%-24s %12s %12s %12s %10s %10s\n", "captures (ns/line)", "raw regexec", "tovi.string",
              "Lua string", "S/raw", "S/Lua");
  for (const CaptureRow &r : capture_rows) {
    double raw = get(std::string(r.name) + "/raw"), tovi = get(std::string(r.name) + "/tovi"),
           lua = get(std::string(r.name) + "/lua");
    std::printf("%-24s %12.1f %12.1f %12.1f %10.2f %10.2f\n", r.name, raw, tovi, lua, tovi / raw, tovi / lua);
  }
  std::printf("C9 / its one-way twin: %.2f\n", get("C9_request/tovi") / get("C9_twin/tovi"));
  std::printf("(W1, W4: per match, Lua = plain find loops; W5: per matching line, of %lld in %zu bytes;"
              " W6 = S_gsub_digits_4M; W8: 9 fields of each of %lld access-log lines, by S.match and"
              " string.match)\n", w5lines, syslog4m.size(), w8lines);
  std::printf("one pass over the text (ns): log %.0f, prose %.0f; W1 and W4 as passes: log %.1f, %.1f; prose"
              " %.1f, %.1f\n", get("one_pass/tovi"), get("one_pass_prose/tovi"),
              get("W1_count_literal/tovi") * fails / get("one_pass/tovi"),
              get("W4_count_alts/tovi") * levels / get("one_pass/tovi"),
              get("W1_count_literal_prose/tovi") * pfails / get("one_pass_prose/tovi"),
              get("W4_count_alts_prose/tovi") * plevels / get("one_pass_prose/tovi"));
  std::printf("W7 under i (ns a pass): log %.0f, lower and plain find %.0f; prose %.0f, %.0f\n",
              get("W7_count_icase/tovi"), get("W7_count_icase/lua"), get("W7_count_icase_prose/tovi"),
              get("W7_count_icase_prose/lua"));
  std::printf("S.count / p:gmatch, two captures: %.3f\n", get("S_count_2cap_4M/tovi") / get("gmatch_2cap_4M/tovi"));
  std::printf("for iterator / callback walk: [0-9]+ %.2f, two captures %.2f\n",
              get("S_iter_digits_4M/tovi") / get("gmatch_digits_4M/tovi"),
              get("S_iter_2cap_4M/tovi") / get("gmatch_2cap_4M/tovi"));
  std::printf("S.find, two captures: tovi/(floor + raw) %.3f\n",
              get("S_find_2cap/tovi") / (get("S_find_2cap/floor") + get("S_find_2cap/raw")));
  std::printf("(W2 = S_count_digits_4M, W3 = S_count_2cap_4M)\n");
  report_memory({"[0-9]+", kTwoCaptures, w5, w8, w1, w4, capture_rows[0].pat, capture_rows[8].pat});
  std::printf("\n%-24s %12s %12s %12s %12s %10s %10s\n", "gmatch [0-9]+ (ns/match)", "raw regexec", "tovi",
              "Lua gmatch", "S iterator", "tovi/raw", "tovi/Lua");
  for (auto &kv : scaled) {
    std::string name = "scale_" + size_name(kv.first);
    double raw = get(name + "/raw"), tovi = get(name + "/tovi"), lua = get(name + "/lua"), str = get(name + "/S");
    std::printf("%-24s %12.1f %12.1f %12.1f %12.1f %10.2f %10.2f\n", size_name(kv.first).c_str(), raw, tovi, lua,
                str, tovi / raw, tovi / lua);
  }
  if (scaled.count(16u << 20))
    std::printf("16M / 256K ns per match: raw %.2f, tovi %.2f, Lua gmatch %.2f, S iterator %.2f\n",
                get("scale_16M/raw") / get("scale_256K/raw"), get("scale_16M/tovi") / get("scale_256K/tovi"),
                get("scale_16M/lua") / get("scale_256K/lua"), get("scale_16M/S") / get("scale_256K/S"));
  std::printf("match on 24 bytes: tovi - raw = %.1f ns\n", get("match_literal/tovi") - get("match_literal/raw"));
  std::printf("bytes per [0-9]+ match: %.1f in the log text, %.1f in the dense (timestamped) one\n",
              static_cast<double>(text4m.size()) / digits, static_cast<double>(stamped4m.size()) / stamped_digits);
  std::printf("Lua: %s\n", TOVI_BENCH_LUA);
  return 0;
}
