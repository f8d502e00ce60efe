// What only C sees: registration, reopening, separate states, __gc from C,
// and compile errors against regerror itself.
#include <gtest/gtest.h>
#include <regex.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include <locale.h>

#include "lua_host.h"

namespace {

int open_tovi(lua_State *L) {
  lua_pushcfunction(L, luaopen_tovi);
  lua_call(L, 0, 1);
  return lua_gettop(L);
}

TEST(Module, OpenPublishesLibraryAndMetatable) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  int lib = open_tovi(L);
  lua_getglobal(L, "tovi");
  EXPECT_TRUE(lua_rawequal(L, lib, -1)) << "result is the global tovi";
  lua_pop(L, 1);

  int fields = 0;
  lua_pushnil(L);
  while (lua_next(L, lib) != 0) {
    ++fields;
    EXPECT_STREQ(lua_tostring(L, -2), "newPOSIX");
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    lua_pop(L, 1);
  }
  EXPECT_EQ(fields, 1);

  luaL_getmetatable(L, "regex_t");
  ASSERT_TRUE(lua_istable(L, -1));
  lua_getfield(L, -1, "__index");
  EXPECT_TRUE(lua_rawequal(L, -1, -2)) << "__index is the metatable itself";
  lua_pop(L, 2);
  lua_close(L);
}

TEST(Module, RegistryNameHeldByAnotherValueIsRefused) {
  lua_State *L = tovi_test_state();
  lua_pushinteger(L, 42);
  lua_setfield(L, LUA_REGISTRYINDEX, "regex_t");
  EXPECT_NE(tovi_run(L, "require 'tovi'").find("registry field 'regex_t' holds a number, not a metatable"),
            std::string::npos);
  lua_getfield(L, LUA_REGISTRYINDEX, "regex_t");
  EXPECT_EQ(lua_tointeger(L, -1), 42) << "left as it was";
  lua_close(L);
}

TEST(Module, OpeningTwiceReusesTables) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  int first = open_tovi(L);
  luaL_getmetatable(L, "regex_t");
  int meta = lua_gettop(L);
  EXPECT_EQ(tovi_run(L, "tovi.extra = 1; getmetatable(tovi.newPOSIX'a').extra = 2"), "");
  int second = open_tovi(L);
  EXPECT_TRUE(lua_rawequal(L, first, second));
  luaL_getmetatable(L, "regex_t");
  EXPECT_TRUE(lua_rawequal(L, meta, -1)) << "one metatable";
  EXPECT_EQ(tovi_run(L, "assert(tovi.extra == 1 and getmetatable(tovi.newPOSIX'a').extra == 2)"), "");
  // a pattern made before the second opening still works with the new functions
  EXPECT_EQ(tovi_run(L, "local p = tovi.newPOSIX'b'; assert(p:match'ab' == 2); p:__gc();"
                        "assert(not pcall(p.match, p, 'b'))"), "");
  lua_close(L);
}

TEST(Module, ExistingGlobalTableBecomesTheLibrary) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  EXPECT_EQ(tovi_run(L, "tovi = { mine = true }; keep = tovi"), "");
  int lib = open_tovi(L);
  lua_getglobal(L, "keep");
  EXPECT_TRUE(lua_rawequal(L, lib, -1));
  EXPECT_EQ(tovi_run(L, "assert(tovi.mine and tovi.newPOSIX)"), "");
  lua_close(L);

  L = luaL_newstate();
  luaL_openlibs(L);
  EXPECT_EQ(tovi_run(L, "tovi = 'not a table'"), "");
  lua_pushcfunction(L, luaopen_tovi);
  EXPECT_NE(lua_pcall(L, 0, 1, 0), 0) << "a global that cannot take fields fails";
  lua_close(L);
}

TEST(Module, StatesAreIndependent) {
  lua_State *a = tovi_test_state();
  lua_State *b = tovi_test_state();
  EXPECT_EQ(tovi_run(a, "require'tovi'; P = tovi.newPOSIX'(x+)'"), "");
  EXPECT_EQ(tovi_run(b, "require'tovi'; P = tovi.newPOSIX'(y+)'"), "");
  luaL_getmetatable(a, "regex_t");
  luaL_getmetatable(b, "regex_t");
  EXPECT_NE(lua_topointer(a, -1), lua_topointer(b, -1));
  lua_close(a);  // b's patterns do not depend on a
  EXPECT_EQ(tovi_run(b, "local s, e, c = P:match'zyyz'; assert(s == 2 and e == 3 and c[1] == 'yy')"), "");
  lua_close(b);
}

TEST(Module, GcFromCIgnoresOtherValues) {
  lua_State *L = tovi_test_state();
  EXPECT_EQ(tovi_run(L, "require'tovi'"), "");
  luaL_getmetatable(L, "regex_t");
  lua_getfield(L, -1, "__gc");
  int gc = lua_gettop(L);
  auto call = [&](void (*push)(lua_State *)) {
    int before = lua_gettop(L);
    lua_pushvalue(L, gc);
    push(L);
    EXPECT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), 0);
    EXPECT_EQ(lua_gettop(L), before) << "no results";
    lua_settop(L, before);
  };
  call([](lua_State *S) { lua_pushliteral(S, "regex_t"); });
  call([](lua_State *S) { lua_newtable(S); });
  call([](lua_State *S) { lua_pushnil(S); });
  call([](lua_State *S) { lua_pushlightuserdata(S, S); });
  call([](lua_State *S) { lua_newuserdata(S, sizeof(regex_t)); });
  call([](lua_State *S) {  // a userdata with a look-alike metatable
    lua_newuserdata(S, sizeof(regex_t));
    luaL_newmetatable(S, "not regex_t");
    lua_setmetatable(S, -2);
  });
  lua_close(L);
}

std::string regerror_text(const char *pattern, int *code) {
  regex_t re;
  *code = regcomp(&re, pattern, REG_EXTENDED);
  if (*code == 0) {
    regfree(&re);
    return "";
  }
  char buf[256];
  regerror(*code, &re, buf, sizeof buf);
  return buf;
}

TEST(Module, CompileErrorIsRegerrorText) {
  lua_State *L = tovi_test_state();
  EXPECT_EQ(tovi_run(L, "require'tovi'"), "");
  for (const char *pattern : {"(ab", "ab)", "a{2,1}", "[z-a]", "[[:nope:]]", "a\\", "[ab",
                              "a{1", "x{99999}", "(a|*b)", "a**{"}) {
    int code = 0;
    std::string want = regerror_text(pattern, &code);
    lua_getglobal(L, "tovi");
    lua_getfield(L, -1, "newPOSIX");
    lua_pushstring(L, pattern);
    int rc = lua_pcall(L, 1, 1, 0);
    if (code == 0) {
      EXPECT_EQ(rc, 0) << pattern;
    } else {
      ASSERT_NE(rc, 0) << pattern;
      ASSERT_EQ(lua_type(L, -1), LUA_TSTRING);
      EXPECT_EQ(want, lua_tostring(L, -1)) << pattern;
    }
    lua_settop(L, 0);
  }
  lua_close(L);
}

}  // namespace

namespace {

long g_allocs = 0;
void *counting_alloc(void *, void *ptr, size_t osize, size_t nsize) {
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (ptr == nullptr || nsize > osize) ++g_allocs;
  return std::realloc(ptr, nsize);
}

// Allocations made by p:match(subject) for a pattern of n groups "(x)",
// less those that its results need: a table of n strings and the field n,
// built the same way in C. The collector is stopped and the strings exist
// already, so each count is exact.
long own_allocations(lua_State *L, int groups) {
  std::string pattern, subject;
  for (int i = 0; i < groups; i++) {
    char c = static_cast<char>('a' + i % 26);
    pattern += std::string("(") + c + ")";
    subject += c;
  }
  lua_getglobal(L, "tovi");
  lua_getfield(L, -1, "newPOSIX");
  lua_pushstring(L, pattern.c_str());
  lua_call(L, 1, 1);
  lua_gc(L, LUA_GCSTOP, 0);  // compiling restarts it on 5.1, which cannot tell it was stopped
  int p = lua_gettop(L);
  lua_pushstring(L, subject.c_str());
  int s = lua_gettop(L);
  auto match = [&] {
    lua_getfield(L, p, "match");
    lua_pushvalue(L, p);
    lua_pushvalue(L, s);
    lua_call(L, 2, 3);
    lua_pop(L, 3);
  };
  // warm: call frames, interned strings, and the Lua stack, which 5.2 may
  // grow on the first two calls of a wide pattern
  match();
  match();
  long before = g_allocs;
  match();
  long by_match = g_allocs - before;

  before = g_allocs;
  lua_createtable(L, groups, 1);
  for (int i = 0; i < groups; i++) {
    lua_pushlstring(L, subject.c_str() + i, 1);
    lua_rawseti(L, -2, i + 1);
  }
  lua_pushliteral(L, "n");
  lua_pushinteger(L, groups);
  lua_rawset(L, -3);
  long by_results = g_allocs - before;
  lua_settop(L, p - 2);
  return by_match - by_results;
}

TEST(Module, NoAllocationOfItsOwnUpTo15Captures) {
  lua_State *L = tovi_newstate(counting_alloc, nullptr);
  if (L == nullptr) GTEST_SKIP() << "this Lua does not take a custom allocator";
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_tovi);
  lua_call(L, 0, 0);
  lua_gc(L, LUA_GCSTOP, 0);
  for (int groups : {0, 1, 7, 15}) EXPECT_EQ(own_allocations(L, groups), 0) << groups << " groups";
  // from 16 groups on, the offsets array is one Lua-owned block
  for (int groups : {16, 40}) EXPECT_EQ(own_allocations(L, groups), 1) << groups << " groups";
  lua_close(L);
}

// A thread's own locale (uselocale) is not the global one that setlocale
// names: string patterns compiled under it are never kept for later.
TEST(Module, StringPatternsUnderAThreadLocaleAreNotCached) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale on this machine";
  lua_State *L = tovi_test_state();
  ASSERT_EQ(tovi_run(L, "S = require 'tovi.string'"), "");
  const char *probe = "return S.match('caf\\195\\169', '[[:alpha:]]+')";
  auto match = [&]() {
    EXPECT_EQ(tovi_run(L, probe, 1), "");
    std::string got = lua_tostring(L, -1);
    lua_pop(L, 1);
    return got;
  };
  EXPECT_EQ(match(), "caf") << "the global C locale, now cached";
  locale_t old = uselocale(utf8);
  EXPECT_EQ(match(), "caf\xc3\xa9") << "the thread's UTF-8 locale";
  uselocale(old);
  EXPECT_EQ(match(), "caf") << "the global locale again: nothing from the thread's was kept";
  uselocale(utf8);
  EXPECT_EQ(match(), "caf\xc3\xa9") << "nor from the global one";
  uselocale(old);
  freelocale(utf8);
  lua_close(L);
}

// A walk whose replacement function switches the thread's own locale
// (a host's uselocale, or LuaJIT's FFI) meets it in the next search as
// regexec alone does. glibc's regexec reads the collation in force at the
// search: a bracket compiled in Latin-1 and searched under en_US.UTF-8
// takes a character of two bytes whole. Locales made by make_locales.sh
// (LOCPATH).
static locale_t thread_locale;
static int use_thread_locale(lua_State *L) {
  uselocale(thread_locale);
  lua_pushstring(L, "<");
  lua_pushvalue(L, 1);
  lua_pushstring(L, ">");
  lua_concat(L, 3);
  return 1;
}

TEST(Module, AWalkSeesAThreadLocaleSetDuringIt) {
  thread_locale = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
  if (thread_locale == static_cast<locale_t>(0) || setlocale(LC_ALL, "en_US.ISO-8859-1") == nullptr) {
    if (thread_locale != static_cast<locale_t>(0)) freelocale(thread_locale);
    GTEST_SKIP() << "no en_US.UTF-8 or en_US.ISO-8859-1 locale on this machine";
  }
  lua_State *L = tovi_test_state();
  lua_pushcfunction(L, use_thread_locale);
  lua_setglobal(L, "switch");
  lua_pushcfunction(L, [](lua_State *) -> int {
    uselocale(LC_GLOBAL_LOCALE);
    return 0;
  });
  lua_setglobal(L, "uselocale_global");
  ASSERT_EQ(tovi_run(L, "S = require 'tovi.string'"), "");
  struct Case {
    const char *pattern, *subject, *want;
  } cases[] = {
      {"[^a-z ]", "1 2\\195\\169 \\195\\169", "<1> <2><\xc3\xa9> <\xc3\xa9>"},
      {"[^a-z ][^ ]?", "1 \\195\\169\\195\\169 2\\195\\169", "<1> <\xc3\xa9\xc3><\xa9> <2\xc3><\xa9>"},
  };
  for (const Case &c : cases) {
    std::string code = std::string("local pat, s = '") + c.pattern + "', '" + c.subject +
                       "'\n"
                       "local bare = S.compile(pat)\n"
                       // its shortcuts taken away, as the Lua tests' helpers do on every Lua
                       "if debug.setuservalue and _VERSION ~= 'Lua 5.2' then debug.setuservalue(bare, nil)\n"
                       "else (debug.setfenv or debug.setuservalue)(bare, {}) end\n"
                       "local a = S.gsub(s, S.compile(pat), switch)\n"
                       "uselocale_global()\n"
                       "return a, (S.gsub(s, bare, switch))";
    uselocale(LC_GLOBAL_LOCALE);
    ASSERT_EQ(tovi_run(L, code.c_str(), 2), "") << c.pattern;
    std::string got = lua_tostring(L, -2), want = lua_tostring(L, -1);
    lua_pop(L, 2);
    EXPECT_EQ(want, c.want) << "regexec alone: " << c.pattern;
    EXPECT_EQ(got, want) << c.pattern << " over " << c.subject;
  }
  uselocale(LC_GLOBAL_LOCALE);
  setlocale(LC_ALL, "C");
  freelocale(thread_locale);
  lua_close(L);
}

}  // namespace
