// Searches shaped to make a search begin again at every byte, and patterns
// whose automata outgrow the matcher's block: each timed in tovi (Lua) and
// as the raw C regexec loop making the same searches, at 256 KiB and
// 1 MiB, the best of three. Prints the seconds, tovi's time over
// regexec's, and tovi's 1 MiB time over its 256 KiB time (4 is linear).
//   tovi_linear
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
}

#include "floor.h"

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

unsigned next(unsigned *x) { return *x = *x * 1103515245u + 12345u, *x >> 8; }

// The subjects, n bytes each.
std::string a_b_a(size_t n) { return std::string(n / 2 - 1, 'a') + "b" + std::string(n - n / 2, 'a'); }
std::string letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}
std::string abcd(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = "abcd"[i % 4];
  return s;
}
std::string random_ab(size_t n) {
  unsigned x = 7;
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = (next(&x) & 1) ? 'a' : 'b';
  return s;
}
std::string random_text(size_t n) {  // words, spaces, now and then a comma or a digit
  unsigned x = 11;
  std::string s(n, ' ');
  for (size_t i = 0; i < n; i++) {
    unsigned r = next(&x) % 100;
    s[i] = r < 80 ? static_cast<char>('a' + r % 26) : r < 95 ? ' ' : r < 98 ? ',' : '7';
  }
  return s;
}
// Long spans for the capture passes: a letter run then a digit; "a", then
// "bcd" over and over, then "dd"; "ab" over and over; a key and a value
// that holds " = " over and over.
std::string run_digit(size_t n) { return std::string(n - 1, 'q') + "7"; }
std::string a_bcd(size_t n) { std::string s = "a"; while (s.size() + 5 <= n) s += "bcd"; return s + "dd"; }
std::string ab_run(size_t n) {
  std::string s;
  while (s.size() + 2 <= n) s += "ab";
  return s;
}
std::string key_value(size_t n) {
  std::string s = "k = ";
  while (s.size() + 5 <= n) s += "ab = ";
  return s;
}
// 200 byte values, none special to a pattern, no newline, no zero.
std::vector<unsigned char> plain_bytes() {
  std::vector<unsigned char> v;
  for (unsigned c = 1; c < 256 && v.size() < 200; c++)
    if (c != '\n' && std::strchr(".[]()*+?{}|^$\\", static_cast<int>(c)) == nullptr) v.push_back(static_cast<unsigned char>(c));
  return v;
}
std::string alternatives() {
  std::vector<unsigned char> v = plain_bytes();
  unsigned x = 5;
  std::string p;
  for (int k = 0; k < 400; k++) {
    if (k > 0) p += '|';
    for (int j = 0; j < 9; j++) p += static_cast<char>(v[next(&x) % v.size()]);
  }
  return p;
}
std::string lines_200(size_t n) {  // 80-byte lines of the 200 values
  std::vector<unsigned char> v = plain_bytes();
  unsigned x = 9;
  std::string s;
  while (s.size() + 81 <= n) {
    for (int j = 0; j < 80; j++) s += static_cast<char>(v[next(&x) % v.size()]);
    s += '\n';
  }
  return s;
}

enum Op { FIND, COUNT, LINES, MATCH };

// The raw loops: one regexec; the walk of whole matches; one a line.
long raw(const regex_t *re, const std::string &s, Op op) {
  regmatch_t m[8];
  size_t nmatch = op == MATCH ? re->re_nsub + 1 : 1;
  if (op == FIND || op == MATCH) return regexec(re, s.c_str(), nmatch, m, 0) == 0;
  long n = 0;
  if (op == COUNT) {
    size_t pos = 0, last = ~static_cast<size_t>(0);
    while (pos <= s.size()) {
      m[0].rm_so = static_cast<regoff_t>(pos);
      m[0].rm_eo = static_cast<regoff_t>(s.size());
      if (regexec(re, s.c_str(), 1, m, REG_STARTEND | (pos > 0 ? REG_NOTBOL : 0)) != 0) break;
      size_t so = static_cast<size_t>(m[0].rm_so), eo = static_cast<size_t>(m[0].rm_eo);
      if (so == eo && so == last) {
        pos = so + 1;
        continue;
      }
      n++;
      pos = last = eo;
    }
    return n;
  }
  for (size_t at = 0; at < s.size();) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    m[0].rm_so = static_cast<regoff_t>(at);
    m[0].rm_eo = static_cast<regoff_t>(nl);
    n += regexec(re, s.c_str(), 1, m, REG_STARTEND) == 0;
    at = nl + 1;
  }
  return n;
}

// The raw loop's best of three, in a child given kRawCap seconds: glibc's
// regexec is quadratic or worse on some of these shapes. -1: over the cap.
const double kRawCap = 10;
double raw_timed(const regex_t *re, const std::string &s, Op op, long *answer) {
  int fd[2];
  if (pipe(fd) != 0) return -2;
  pid_t child = fork();
  if (child == 0) {
    double out[2] = {1e9, 0};
    for (int rep = 0; rep < 3; rep++) {
      double t0 = now();
      out[1] = static_cast<double>(raw(re, s, op));
      double t = now() - t0;
      if (t < out[0]) out[0] = t;
      if (t > 2) break;
    }
    if (write(fd[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  double t0 = now();
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (now() - t0 > kRawCap) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(fd[0]);
      return -1;
    }
    usleep(2000);
  }
  double in[2];
  bool ok = read(fd[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
  close(fd[0]);
  if (!ok) return -2;
  *answer = static_cast<long>(in[1]);
  return in[0];
}

const char *const kChunk = R"lua(
  local pat, s, op = ...
  local S = require 'tovi.string'
  local p = S.compile(pat)
  if op == 0 then return function() return S.find(s, p) and 1 or 0 end end
  if op == 3 then return function() return S.match(s, p) and 1 or 0 end end
  if op == 1 then return function() return (S.count(s, p)) end end
  local lines = {}
  for l in s:gmatch("[^\n]+") do lines[#lines + 1] = l end
  return function()
    local n, find = 0, S.find
    for j = 1, #lines do if find(lines[j], p) then n = n + 1 end end
    return n
  end
)lua";

struct Shape {
  const char *name;
  std::string pat;
  std::string (*subject)(size_t);
  Op op;
};

}  // namespace

int main() {
  const Shape shapes[] = {
    {"a+$ find, a..ab a..a", "a+$", a_b_a, FIND},
    {"[a-z]+[0-9] find, letters", "[a-z]+[0-9]", letters, FIND},
    {"([a-z]+)([0-9]) match, letters", "([a-z]+)([0-9])", letters, MATCH},
    {"(ab|cd)+[xy] find, abcd..", "(ab|cd)+[xy]", abcd, FIND},
    {"[ab]*a[ab]{12}c find, a/b", "[ab]*a[ab]{12}c", random_ab, FIND},
    {"[a-z ]{1,1000} count, text", "[a-z ]{1,1000}", random_text, COUNT},
    {"400 alternatives, lines", alternatives(), lines_200, LINES},
    {"([a-z]+)([0-9]) match, a run", "([a-z]+)([0-9])", run_digit, MATCH},
    {"(a|ab)(c|bcd)*(d*) match", "(a|ab)(c|bcd)*(d*)", a_bcd, MATCH},
    {"((a)|b)*(a|ab)(.*) match", "((a)|b)*(a|ab)(.*)", ab_run, MATCH},
    {"^(.*) = (.*)$ match", "^(.*) = (.*)$", key_value, MATCH},
  };
  lua_State *L = bench_state();
  std::printf("%-32s %8s %10s %10s %8s %10s\n", "shape", "size", "regexec s", "tovi s", "ratio", "1M/256K");
  for (const Shape &sh : shapes) {
    regex_t re;
    if (regcomp(&re, sh.pat.c_str(), REG_EXTENDED) != 0) return 1;
    double tovi_small = 0;
    for (size_t n : {size_t(256) << 10, size_t(1) << 20}) {
      std::string s = sh.subject(n);
      if (luaL_loadstring(L, kChunk) != 0) return 1;
      lua_pushlstring(L, sh.pat.data(), sh.pat.size());
      lua_pushlstring(L, s.data(), s.size());
      lua_pushinteger(L, sh.op);
      if (lua_pcall(L, 3, 1, 0) != 0) return std::fprintf(stderr, "%s\n", lua_tostring(L, -1)), 1;
      long want = -1, got = 0;
      double best_raw = raw_timed(&re, s, sh.op, &want), best_tovi = 1e9;
      for (int rep = 0; rep < 3; rep++) {
        double t1 = now();
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 1, 0) != 0) return std::fprintf(stderr, "%s\n", lua_tostring(L, -1)), 1;
        double t2 = now();
        got = static_cast<long>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        if (t2 - t1 < best_tovi) best_tovi = t2 - t1;
      }
      lua_pop(L, 1);
      if (best_raw < -1.5) return std::fprintf(stderr, "the raw loop failed\n"), 1;
      if (best_raw >= 0 && got != want) return std::fprintf(stderr, "%s: tovi %ld, regexec %ld\n", sh.name, got, want), 1;
      char raw_text[32], ratio[32];
      std::snprintf(raw_text, sizeof raw_text, best_raw >= 0 ? "%.4f" : ">%.0f", best_raw >= 0 ? best_raw : kRawCap);
      std::snprintf(ratio, sizeof ratio, best_raw >= 0 ? "%.3f" : "<%.4f", best_tovi / (best_raw >= 0 ? best_raw : kRawCap));
      if (n == size_t(256) << 10) {
        tovi_small = best_tovi;
        std::printf("%-32s %8s %10s %10.4f %8s\n", sh.name, "256K", raw_text, best_tovi, ratio);
      } else {
        std::printf("%-32s %8s %10s %10.4f %8s %10.2f\n", "", "1M", raw_text, best_tovi, ratio, best_tovi / tovi_small);
      }
      std::fflush(stdout);
    }
    regfree(&re);
  }
  lua_close(L);
  return 0;
}
