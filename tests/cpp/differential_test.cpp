// p:match and p:gmatch against regexec called directly on the same pattern
// and subject, over a few thousand generated cases: positions, every capture
// (absent versus empty), and compile errors with the same text.
#include <gtest/gtest.h>
#include <regex.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lua_host.h"
#include "../../src/ere.h"

namespace {

struct Gen {
  std::mt19937 rng;
  bool wide;  // atoms and subjects beyond ASCII, for a UTF-8 locale
  explicit Gen(unsigned seed, bool w = false) : rng(seed), wide(w) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::string atom(int depth) {
    static const char *const atoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[a-c]", "x", "\\.", "[[:alpha:]]",
                                        "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xc3\x9f",
                                        "[x\xc3\xa9]", "[^ \xc3\xa9]", "[\xc3\xa0-\xc3\xbf]", "[a\xe6\x97\xa5-\xe6\x97\xa9]"};
    if (depth > 0 && pick(4) == 0) return "(" + expr(depth - 1) + ")";
    return atoms[pick(wide ? 18 : 10)];
  }
  std::string piece(int depth) {
    std::string s = atom(depth);
    switch (pick(9)) {
      case 0: return s + "*";
      case 1: return s + "+";
      case 2: return s + "?";
      case 3: return s + "{" + std::to_string(pick(3)) + "," + std::to_string(1 + pick(3)) + "}";
      case 4: return s + "{" + std::to_string(pick(3)) + "}";
      default: return s;
    }
  }
  std::string branch(int depth) {
    std::string s = pick(6) == 0 ? "^" : "";
    for (int i = 1 + pick(3); i > 0; --i) s += piece(depth);
    if (pick(6) == 0) s += "$";
    return s;
  }
  std::string expr(int depth) {
    std::string s = branch(depth);
    while (pick(4) == 0) s += "|" + branch(depth);
    return s;
  }
  std::string pattern() {
    std::string s = expr(2);
    if (pick(20) == 0) {  // now and then a pattern that may not compile
      static const char breakers[] = "()[]{}*+?|\\";
      s.insert(static_cast<size_t>(pick(static_cast<int>(s.size()) + 1)), 1, breakers[pick(11)]);
    }
    return s;
  }
  std::string subject() {
    static const char *const chars[] = {"a", "b", "c", "a", "b", "x", ".", "\n", "",
                                        // whole characters of two, three and four bytes, one cut
                                        // short, a stray continuation byte, a lone lead byte
                                        "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xc3\x9f",
                                        "\xf0\x9f\x98", "\xa9", "\xc3"};
    std::string s;
    for (int n = pick(13); n > 0; --n) {
      int k = pick(wide ? 16 : 9);
      s += k == 8 ? std::string(1, '\0') : std::string(chars[k]);
    }
    return s;
  }
};

const char *const kScript = R"lua(
  local pat, subj = ...
  local ok, p = pcall(tovi.newPOSIX, pat)
  if not ok then return false, p end
  local walk = {}
  local n = p:gmatch(subj, function(m, c) walk[#walk + 1] = { m, c } end)
  return true, { p:match(subj) }, walk, n
)lua";

// A capture table as "i=text;" for each key present, in key order.
std::string captures(lua_State *L, int t, size_t nsub) {
  std::string out;
  for (size_t i = 1; i <= nsub; i++) {
    lua_rawgeti(L, t, static_cast<int>(i));
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t len;
      const char *s = lua_tolstring(L, -1, &len);
      out += std::to_string(i) + "=" + std::string(s, len) + ";";
    } else if (!lua_isnil(L, -1)) {
      out += "?";
    }
    lua_pop(L, 1);
  }
  return out;
}

std::string captures(const char *s, const std::vector<regmatch_t> &m) {
  std::string out;
  for (size_t i = 1; i < m.size(); i++)
    if (m[i].rm_so >= 0)
      out += std::to_string(i) + "=" + std::string(s + m[i].rm_so, static_cast<size_t>(m[i].rm_eo - m[i].rm_so)) + ";";
  return out;
}

struct Tally {
  int compiled = 0, matched = 0, errors = 0, read = 0;
};

// Runs kScript (at index script) on one pattern and subject and requires
// the answer regexec gives for the same searches.
void check_case(lua_State *L, int script, const std::string &pat, const std::string &subj, Tally &tally) {
  SCOPED_TRACE("pattern '" + pat + "' subject '" + subj + "' (" + std::to_string(subj.size()) + " bytes)");
  lua_pushvalue(L, script);
  lua_pushlstring(L, pat.data(), pat.size());
  lua_pushlstring(L, subj.data(), subj.size());
  ASSERT_EQ(lua_pcall(L, 2, 4, 0), 0) << lua_tostring(L, -1);
  int base = lua_gettop(L) - 3;

  regex_t re;
  int rc = regcomp(&re, pat.c_str(), REG_EXTENDED);
  // the reader: a pattern regcomp refuses is never read as something else
  std::vector<EreNode> nodes(ere_room(pat.size()));
  EreTree tree;
  tree.nodes = nodes.data();
  tree.room = static_cast<int>(nodes.size());
  bool read = ere_read(&tree, pat.c_str(), REG_EXTENDED) >= 0;
  tally.read += read;
  EXPECT_FALSE(rc != 0 && read) << "the reader read a pattern regcomp refuses";
  if (rc != 0) {
    ++tally.errors;
    char buf[256];
    regerror(rc, &re, buf, sizeof buf);
    EXPECT_FALSE(lua_toboolean(L, base));
    EXPECT_STREQ(lua_tostring(L, base + 1), buf);
    lua_settop(L, script);
    return;
  }
  ++tally.compiled;
  std::vector<regmatch_t> m(re.re_nsub + 1);
  const char *s = subj.c_str();  // regexec sees the subject up to its first zero byte
  if (!lua_toboolean(L, base)) {
    ADD_FAILURE() << lua_tostring(L, base + 1);
    regfree(&re);
    lua_settop(L, script);
    return;
  }

  // match
  int res = base + 1;
  lua_rawgeti(L, res, 1);
  if (regexec(&re, s, m.size(), m.data(), 0) == 0) {
    ++tally.matched;
    EXPECT_EQ(lua_tointeger(L, -1), m[0].rm_so + 1);
    lua_rawgeti(L, res, 2);
    EXPECT_EQ(lua_tointeger(L, -1), m[0].rm_eo);
    lua_rawgeti(L, res, 3);
    int t = lua_gettop(L);
    EXPECT_EQ(captures(L, t, re.re_nsub), captures(s, m));
    lua_getfield(L, t, "n");
    EXPECT_EQ(lua_tointeger(L, -1), static_cast<lua_Integer>(re.re_nsub));
  } else {
    EXPECT_TRUE(lua_isnil(L, -1)) << "no match gives no values";
  }
  lua_settop(L, base + 3);

  // gmatch: each search on the rest as a string of its own; one byte on
  // after an empty match; done once past the end
  size_t len = std::strlen(s);
  const char *pos = s;
  lua_Integer calls = 0;
  while (pos <= s + len && regexec(&re, pos, m.size(), m.data(), 0) == 0) {
    ++calls;
    lua_rawgeti(L, base + 2, static_cast<int>(calls));
    if (!lua_istable(L, -1)) {
      ADD_FAILURE() << "call " << calls << " missing";
      break;
    }
    lua_rawgeti(L, -1, 1);
    EXPECT_EQ(std::string(lua_tostring(L, -1)),
              std::string(pos + m[0].rm_so, static_cast<size_t>(m[0].rm_eo - m[0].rm_so)));
    lua_rawgeti(L, -2, 2);
    EXPECT_EQ(captures(L, lua_gettop(L), re.re_nsub), captures(pos, m)) << "call " << calls;
    lua_pop(L, 3);
    pos += m[0].rm_eo + (m[0].rm_so == m[0].rm_eo ? 1 : 0);
  }
  EXPECT_EQ(lua_tointeger(L, base + 3), calls);
  regfree(&re);
  lua_settop(L, script);
}

// A state with tovi loaded and kScript on its stack, at the returned index.
int load_script(lua_State *L) {
  EXPECT_EQ(tovi_run(L, "require'tovi'"), "");
  EXPECT_EQ(luaL_loadstring(L, kScript), 0);
  return lua_gettop(L);
}

TEST(Differential, MatchAndGmatchAgreeWithRegexec) {
  lua_State *L = tovi_test_state();
  int script = load_script(L);
  Gen gen(20261231);
  Tally tally;
  for (int iter = 0; iter < 4000; iter++) {
    std::string pat = gen.pattern();
    std::string subj = gen.subject();
    check_case(L, script, pat, subj, tally);
  }
  // the generator must exercise all three outcomes
  EXPECT_GT(tally.compiled, 3000);
  EXPECT_GT(tally.matched, 1000);
  EXPECT_GT(tally.errors, 10);
  printf("differential: %d compiled (%d matched), %d compile errors, %d read by the reader\n", tally.compiled,
         tally.matched, tally.errors, tally.read);
  lua_close(L);
}

// The same in UTF-8 locales, LC_COLLATE apart from LC_CTYPE too, with
// characters beyond ASCII in the patterns and, whole or broken, in the
// subjects.
TEST(Differential, BeyondAsciiAgreesWithRegexec) {
  int locales = 0;
  static const char *const pairs[][2] = {
      {"C.UTF-8", "C.UTF-8"}, {"en_US.UTF-8", "en_US.UTF-8"}, {"C.UTF-8", "en_US.UTF-8"}, {"en_US.UTF-8", "C"}};
  for (const auto &pair : pairs) {
    if (setlocale(LC_CTYPE, pair[0]) == nullptr || setlocale(LC_COLLATE, pair[1]) == nullptr) continue;
    ++locales;
    SCOPED_TRACE(std::string("LC_CTYPE ") + pair[0] + ", LC_COLLATE " + pair[1]);
    lua_State *L = tovi_test_state();
    int script = load_script(L);
    Gen gen(20270103, true);
    Tally tally;
    for (int iter = 0; iter < 1500; iter++) {
      std::string pat = gen.pattern();
      std::string subj = gen.subject();
      check_case(L, script, pat, subj, tally);
    }
    EXPECT_GT(tally.matched, 300);
    lua_close(L);
  }
  setlocale(LC_ALL, "C");
  if (locales == 0) GTEST_SKIP() << "no UTF-8 locale";
}

// Patterns with two ways through them at every level (alternatives that
// share a prefix, stars beside stars, optional groups, groups in
// repetitions, empty branches, nested repetitions, groups that can pass
// empty in a repetition after a pass that was not), each piece giving a
// sample of its texts as it is made: the subject is samples with a few
// bytes between, so that most cases match and the captures are placed by
// tovi's own pass under glibc's rule.
struct TwoWays {
  std::mt19937 rng;
  explicit TwoWays(unsigned seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::string piece(int depth, std::string *sample) {
    static const char *const atoms[] = {"a", "b", "=", " ", ".", "[ab]", "[^b]"};
    static const char *const texts[] = {"a", "b", "=", " ", "a= ", "ab", "a= "};
    int r = depth > 0 ? pick(9) : 0;
    if (r == 0) {
      int k = pick(7);
      *sample += texts[k][pick(static_cast<int>(std::strlen(texts[k])))];
      return atoms[k];
    }
    std::string f, g;
    std::string p = piece(depth - 1, &f), q = piece(depth - 1, &g);
    switch (r) {
      case 1: *sample += pick(2) ? f + g : f; return "(" + p + q + "|" + p + ")";
      case 2: *sample += f + f + g; return p + "*" + q + "*";
      case 3: *sample += (pick(2) ? f : "") + g; return "(" + p + ")?" + q;
      case 4: *sample += f + g + f; return "((" + p + ")|" + q + ")" + (pick(2) ? "*" : "{1,3}");
      case 5: *sample += (pick(2) ? f : "") + g; return (pick(2) ? "(|" + p + ")" : "(" + p + "|)") + q;
      case 6: *sample += f + g; return "((" + p + ")*" + q + ")+";
      case 7: *sample += pick(2) ? f + f : ""; return "(" + p + "*)" + (pick(2) ? "+" : "{1,3}");
      default: *sample += f + g; return "(" + p + ")(" + q + ")";
    }
  }
};

TEST(Differential, TwoWaysAgreeWithRegexec) {
  lua_State *L = tovi_test_state();
  int script = load_script(L);
  TwoWays gen(20270103);
  Tally tally;
  for (int iter = 0; iter < 3000; iter++) {
    std::string sample, pat;
    for (int i = 1 + gen.pick(3); i > 0; --i) pat += gen.piece(2, &sample);
    if (gen.pick(4) == 0) pat = "^" + pat;
    if (gen.pick(4) == 0) pat += "$";
    std::string subj = (gen.pick(3) == 0 ? "x" : "") + sample + (gen.pick(3) == 0 ? " b" : "");
    check_case(L, script, pat, subj, tally);
  }
  EXPECT_GT(tally.compiled, 2900);
  EXPECT_GT(tally.matched, 2000);
  // anchored at both ends, where the capture pass alone searches: the
  // whole subject a match, a byte more at either end, the empty subject
  Tally whole;
  for (int iter = 0; iter < 600; iter++) {
    std::string sample, pat;
    for (int i = 1 + gen.pick(3); i > 0; --i) pat += gen.piece(2, &sample);
    pat = "^" + pat + "$";
    for (const std::string &subj : {sample, std::string(), sample + "b", "x" + sample})
      check_case(L, script, pat, subj, whole);
  }
  EXPECT_GT(whole.matched, 600);
  lua_close(L);
}

// The testregex escapes of lines flagged '$'.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        size_t used = 0;
        int v = std::stoi(s.substr(i + 1, 2), &used, 16);
        out += static_cast<char>(v);
        i += used;
        break;
      }
      default: out += '\\'; out += c;
    }
  }
  return out;
}

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    size_t j = line.find('\t', i);
    if (j == std::string::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Every line of the AT&T testregex data that tests the extended syntax with
// no other flag: tovi must give what regexec gives (glibc's own answer, not
// the file's, is the reference: tovi adds nothing to the C library).
TEST(Differential, TestregexDataAgreesWithRegexec) {
  lua_State *L = tovi_test_state();
  int script = load_script(L);
  Tally tally;
  int cases = 0;
  for (const char *name : {"basic", "categorize", "forcedassoc", "leftassoc", "nullsubexpr", "repetition",
                           "rightassoc"}) {
    std::string path = std::string(TOVI_TESTREGEX_DIR) + "/" + name + ".dat";
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string pattern, line;
    for (int c = 0; c != EOF;) {
      line.clear();
      while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
      std::vector<std::string> fs = fields(line);
      if (fs.size() < 3 || fs[0][0] == '#') continue;
      std::string flags = fs[0];
      if (flags[0] == ':') flags.erase(0, flags.find(':', 1) + 1);  // a ":HA#nnn:" label
      flags.erase(0, flags.find_first_not_of("{}|?;"));              // grouping marks
      // only the extended syntax, unchanged by options
      if (flags.find('E') == std::string::npos || flags.find_first_not_of("BE$0123456789") != std::string::npos)
        continue;
      if (fs[1] != "SAME") pattern = fs[1];
      std::string subject = fs[2] == "NULL" ? "" : fs[2];
      bool escaped = flags.find('$') != std::string::npos;
      ++cases;
      check_case(L, script, escaped ? unescape(pattern) : pattern, escaped ? unescape(subject) : subject, tally);
    }
    std::fclose(f);
  }
  EXPECT_GT(cases, 400) << "the data files hold this many extended-syntax lines";
  printf("testregex data: %d lines, %d compiled (%d matched), %d compile errors, %d read by the reader\n", cases,
         tally.compiled, tally.matched, tally.errors, tally.read);
  lua_close(L);
}

}  // namespace
