// Allocation failure at every point, threads with a state each, and compile
// failures that only a memory limit brings about.
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lua_host.h"

namespace {

// An allocator that, once armed, fails its k-th request for more memory and
// every one after it (Lua 5.4's emergency collection would mend a single
// failure), and keeps account of the bytes it holds.
struct FailingAlloc {
  long fail_at = 0;  // 0: never
  long requests = 0;
  bool armed = false;
  bool failed = false;
  long long bytes = 0;
};

// Each block carries its size in a header, so the account does not depend
// on the old size the Lua core passes (LuaJIT's is not always the one it
// asked for).
constexpr size_t kHeader = alignof(std::max_align_t);

void *failing_alloc(void *ud, void *ptr, size_t, size_t nsize) {
  auto *a = static_cast<FailingAlloc *>(ud);
  char *block = ptr ? static_cast<char *>(ptr) - kHeader : nullptr;
  size_t old = 0;
  if (block != nullptr) std::memcpy(&old, block, sizeof old);
  if (nsize == 0) {
    a->bytes -= static_cast<long long>(old);
    std::free(block);
    return nullptr;
  }
  if (a->armed && nsize > old && ++a->requests >= a->fail_at) {
    a->failed = true;
    return nullptr;
  }
  char *grown = static_cast<char *>(std::realloc(block, nsize + kHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &nsize, sizeof nsize);
  a->bytes += static_cast<long long>(nsize) - static_cast<long long>(old);
  return grown + kHeader;
}

const char *const kWorkload = R"lua(
  local tovi = require "tovi"
  local p = tovi.newPOSIX("([a-z]+)=([0-9]+)|(x)")
  local s, e, caps = p:match("  key=42 rest")
  assert(s == 3 and e == 8 and caps[1] == "key" and caps[2] == "42" and caps.n == 3)
  local seen = {}
  local n = p:gmatch("a=1 b=2 c=3 d=4", function(m, c) seen[#seen + 1] = c[1] .. c[2] end)
  assert(n == 4 and seen[4] == "d4")
  assert(p:gmatch("a=1 b=2 c=3", function() end, 2) == 2)
  local wide = tovi.newPOSIX(string.rep("(a)", 20))
  assert(select(3, wide:match(string.rep("a", 20)))[20] == "a")
  assert(wide:gmatch(string.rep("a", 40), function(m, c) assert(c[20]) end) == 2)
  assert(not pcall(tovi.newPOSIX, "(unbalanced"))
  assert(not pcall(p.gmatch, p, "a=1", function() error("raised") end))
  local S = require "tovi.string"
  assert(S.gsub("a=1 b=22", "[0-9]+", "<%0>") == "a=<1> b=<22>")
  assert(S.gsub("a=1 b=22", p, function(k, v) return v .. k end) == "1a 22b")
  assert(S.gsub(string.rep("ab", 300), "b", { b = "c" }) == string.rep("ac", 300))
  local parts = S.split(string.rep("x,", 40), ",")
  assert(#parts == 41 and parts[40] == "x" and parts[41] == "")
  local keys = {}
  for k, v in S.gmatch("a=1 b=2", p) do keys[#keys + 1] = k .. v end
  assert(#keys == 2 and keys[2] == "b2")
  assert(S.count("a=1 b=2 c=3", S.compile("[A-Z]=", "i")) == 3)
  assert(S.find(" a.b", S.escape("a.b")) == 2)
  p:__gc()
  assert(not pcall(p.match, p, "a=1"))
  assert(not pcall(S.find, "a=1", p))
)lua";

TEST(Reliability, AllocationFailureAtEveryPoint) {
  long k = 1;
  long memory_errors = 0, absorbed = 0;
  for (;; ++k) {
    FailingAlloc a;
    a.fail_at = k;
    lua_State *L = tovi_newstate(failing_alloc, &a);
    if (L == nullptr) GTEST_SKIP() << "this Lua does not take a custom allocator";
    tovi_preload(L);
    a.armed = true;  // from here on: opening tovi, compiling, matching, walking
    int status = luaL_loadstring(L, kWorkload);
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    a.armed = false;  // closing runs the finalisers, which must get to regfree
    if (status == LUA_ERRMEM) ++memory_errors;
    else if (status == 0 && a.failed) ++absorbed;  // a pcall in the script, or Lua's emergency collection, took it
    if (status != 0) {
      const char *msg = lua_tostring(L, -1);
      EXPECT_TRUE(a.failed) << "k=" << k << " failed without an injected failure: " << (msg ? msg : "?");
      EXPECT_EQ(status, LUA_ERRMEM) << "k=" << k << ": " << (msg ? msg : "?");
    }
    lua_close(L);
    EXPECT_EQ(a.bytes, 0) << "bytes held after lua_close, k=" << k;
    if (!a.failed) {
      EXPECT_EQ(status, 0);
      break;  // k is past the last allocation: the run completed
    }
  }
  std::printf("allocation failure: K=%ld points swept: %ld ended in Lua's memory error, "
              "%ld completed\n", k - 1, memory_errors, absorbed);
  EXPECT_GT(k, 50) << "the workload makes many allocations";
}

// A memory error while a pattern's matcher is first built (on 5.2 and
// later, at its first search) leaves the build to a later search: that one
// builds it (it was left without its matcher for good). The allocator
// fails, while armed, every request as large as the matcher's block.
#if LUA_VERSION_NUM >= 502
struct BigFails {
  bool armed = false;
  bool failed = false;
};
void *big_fails_alloc(void *ud, void *ptr, size_t, size_t nsize) {
  auto *a = static_cast<BigFails *>(ud);
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (a->armed && nsize > 100000) {
    a->failed = true;
    return nullptr;
  }
  return std::realloc(ptr, nsize);
}
#endif

TEST(Reliability, MatcherBuildTriedAgainAfterAMemoryError) {
#if LUA_VERSION_NUM < 502
  GTEST_SKIP() << "5.1 and LuaJIT build the matcher with the compile";
#else
  BigFails a;
  lua_State *L = tovi_newstate(big_fails_alloc, &a);
  if (L == nullptr) GTEST_SKIP() << "this Lua does not take a custom allocator";
  tovi_preload(L);
  // 300 alternatives of 9 bytes: a block of some 200 KiB; nothing else the
  // calls make is as large
  ASSERT_EQ(tovi_run(L, R"lua(
    local alts = {}
    for k = 1, 300 do alts[k] = string.format("%03dabcdef", k) end
    P = require("tovi.string").compile(table.concat(alts, "|"))
  )lua"), "");
  // from 5.3 the block is the pattern's user value and the matcher the
  // block's; on 5.2 both are fields of the pattern's environment
  const char *const matcher_built = R"lua(
    local kept = debug.getuservalue(P)
    local lit, mat
    if type(kept) == "table" then lit, mat = kept[1], kept[2] else lit = kept; mat = debug.getuservalue(lit) end
    assert(type(lit) == "userdata", "the pattern has its shortcut block")
    assert(type(mat) == "userdata", "the matcher is built")
  )lua";
  a.armed = true;
  std::string err = tovi_run(L, "return require('tovi.string').find('x 123abcdef', P)");
  a.armed = false;
  EXPECT_TRUE(a.failed) << "the build asked for a block that large";
  EXPECT_NE(err.find("memory"), std::string::npos) << err;
  EXPECT_NE(tovi_run(L, matcher_built), "") << "no matcher after the failed build";
  EXPECT_EQ(tovi_run(L, "assert(require('tovi.string').find('x 123abcdef', P) == 3)"), "");
  EXPECT_EQ(tovi_run(L, matcher_built), "");
  lua_close(L);
#endif
}

// An allocator that, once armed, switches LC_CTYPE at its k-th request for
// memory: what a finaliser that switches the locale does when that
// allocation runs it, at a point of the call known in advance.
struct SwitchingAlloc {
  long switch_at = 0;
  long requests = 0;
  bool armed = false;
  bool switched = false;
};

void *switching_alloc(void *ud, void *ptr, size_t, size_t nsize) {
  auto *a = static_cast<SwitchingAlloc *>(ud);
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (a->armed && !a->switched && ++a->requests == a->switch_at) {
    a->switched = true;
    setlocale(LC_CTYPE, "C.UTF-8");
  }
  return std::realloc(ptr, nsize);
}

// Patterns that C and UTF-8 read apart: "\195\169?" needs byte 195 in C
// (its shortcuts say so), and matches the empty string in UTF-8, where it
// is one character made optional; "[\195\169]x" has no shortcut, and in C
// its set holds byte 169.
const char *const kLocalePatterns[] = {"\\195\\169?", "[\\195\\169]x"};
const char *const kLocaleSetup = R"lua(
  tovi = require "tovi"
  S = require "tovi.string"
  -- the shortcuts taken away, as only the debug library can
  strip = function(p)
    if debug.setuservalue and _VERSION ~= "Lua 5.2" then debug.setuservalue(p, nil)
    else (debug.setfenv or debug.setuservalue)(p, {}) end
  end
)lua";
const char *const kLocaleCalls[] = {
  "p = tovi.newPOSIX(pat)",
  "p = S.compile(pat)",
  "p = nil; S.find('x', pat)",  // compiles pat for the cache
};
// Back in C: an object answers as its own regex_t does, and a string
// pattern as a compile in C does.
const char *const kLocaleCheck = R"lua(
  local subject = "\169x"
  if p then
    local s, e = p:match(subject)
    strip(p)
    local s2, e2 = p:match(subject)
    assert(s == s2 and e == e2, "shortcuts and regex_t disagree: " .. tostring(s) .. " " .. tostring(s2))
  end
  local s, e = S.find(subject, pat)
  local s2, e2 = S.find(subject, S.compile(pat))
  assert(s == s2 and e == e2, "the cached pattern is another locale's: " .. tostring(s) .. " " .. tostring(s2))
)lua";

TEST(Reliability, LocaleSwitchedAtEveryAllocationOfACompile) {
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  setlocale(LC_CTYPE, "C");
  long points = 0;
  for (const char *pat : kLocalePatterns)
  for (const char *call : kLocaleCalls) {
    for (long k = 1;; ++k) {
      SwitchingAlloc a;
      a.switch_at = k;
      lua_State *L = tovi_newstate(switching_alloc, &a);
      if (L == nullptr) GTEST_SKIP() << "this Lua does not take a custom allocator";
      tovi_preload(L);
      ASSERT_EQ(tovi_run(L, kLocaleSetup), "");
      ASSERT_EQ(tovi_run(L, (std::string("pat = \"") + pat + "\"").c_str()), "");
      // the cache made in C first, as a script would have it
      ASSERT_EQ(tovi_run(L, "S.find('x', 'y')"), "");
      ASSERT_EQ(luaL_loadstring(L, call), 0);
      a.armed = true;
      int status = lua_pcall(L, 0, 0, 0);
      a.armed = false;
      setlocale(LC_CTYPE, "C");
      EXPECT_EQ(status, 0) << pat << ": " << call << ", k=" << k << ": " << (status ? lua_tostring(L, -1) : "");
      if (status != 0) lua_pop(L, 1);
      EXPECT_EQ(tovi_run(L, kLocaleCheck), "") << pat << ": " << call << ", locale switched at allocation " << k;
      lua_close(L);
      if (!a.switched) break;  // past the call's last allocation
      ++points;
    }
  }
  std::printf("locale switched at %ld allocation points of compiles\n", points);
  EXPECT_GT(points, 3);
}

TEST(Reliability, ThreadsWithAStateEach) {
  constexpr int kThreads = 16;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &failures] {
      lua_State *L = tovi_test_state();
      lua_pushinteger(L, t);
      lua_setglobal(L, "T");
      std::string err = tovi_run(L, R"lua(
        local tovi = require "tovi"
        for i = 1, 200 do
          local p = tovi.newPOSIX("(t" .. T .. ")-([0-9]+)")
          local subject = string.rep("t" .. T .. "-" .. i .. " ", 20)
          local s, e, c = p:match(subject)
          assert(s == 1 and c[1] == "t" .. T and c[2] == tostring(i))
          assert(p:gmatch(subject, function(m, c) assert(c[2] == tostring(i)) end) == 20)
          if i % 50 == 0 then collectgarbage() end
        end
      )lua");
      if (!err.empty()) {
        std::fprintf(stderr, "thread %d: %s\n", t, err.c_str());
        ++failures;
      }
      lua_close(L);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

std::string regerror_for(int code) {
  char buf[256];
  regerror(code, nullptr, buf, sizeof buf);
  return buf;
}

TEST(Reliability, CompileTooBigIsRegerrorText) {
  lua_State *L = tovi_test_state();
  EXPECT_EQ(tovi_run(L, "require'tovi'"), "");
  regex_t re;
  ASSERT_EQ(regcomp(&re, "a{32768}", REG_EXTENDED), REG_ESIZE);
  std::string err = tovi_run(L, "tovi.newPOSIX('a{32768}')");
  EXPECT_EQ(err, regerror_for(REG_ESIZE));
  lua_close(L);
}

// regcomp out of memory, in a child under an address-space limit.
TEST(Reliability, CompileOutOfMemoryIsRegerrorText) {
  if (std::getenv("TOVI_NO_RLIMIT") != nullptr) GTEST_SKIP() << "memory limits do not mix with this build";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    lua_State *L = tovi_test_state();
    if (!tovi_run(L, "require'tovi'").empty()) _exit(3);
    rlimit rl{1L << 30, 1L << 30};
    setrlimit(RLIMIT_AS, &rl);
    std::string err = tovi_run(L, "tovi.newPOSIX('a{32767}{32767}')");
    bool ok = err == regerror_for(REG_ESPACE);
    if (!ok) std::fprintf(stderr, "got: %s\n", err.c_str());
    // the state still works once the C library has given up
    ok = ok && tovi_run(L, "assert(tovi.newPOSIX('b'):match('ab') == 2)").empty();
    lua_close(L);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
