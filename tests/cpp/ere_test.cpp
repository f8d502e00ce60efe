// The reader of pattern text: the tree each pattern of a table gives, in C
// and in C.UTF-8, and, over generated patterns in both, that no pattern the
// C library refuses is ever read as something else.
#include <gtest/gtest.h>
#include <regex.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../src/ere.h"

namespace {

// A tree as text: characters quoted, sets and escapes as written (a set's
// flags after a colon: n negated, r range, c class, e collating, w wide),
// a repeat as q (or { for an interval) min,max(child).
std::string show(const EreTree &t, int x, const std::string &src) {
  const EreNode &n = t.nodes[x];
  std::string text = src.substr(n.pos, n.len), out;
  auto children = [&](const char *name) {
    out = name;
    out += "(";
    for (int c = n.first; c >= 0; c = t.nodes[c].next) out += (c == n.first ? "" : " ") + show(t, c, src);
    return out + ")";
  };
  switch (n.kind) {
    case ERE_CHAR: return "'" + text + "'";
    case ERE_ANY: return ".";
    case ERE_BOL: return "^";
    case ERE_EOL: return "$";
    case ERE_OTHER: case ERE_BACKREF: return text;
    case ERE_SET: {
      out = text;
      const char *letters = "nrcew";
      std::string f;
      for (int b = 0; b < 5; b++)
        if (n.flags & (1 << b)) f += letters[b];
      return f.empty() ? out : out + ":" + f;
    }
    case ERE_CAT: return children("cat");
    case ERE_ALT: return children("alt");
    case ERE_GROUP: return "group(" + show(t, n.first, src) + ")";
    case ERE_REPEAT:
      return std::string(n.flags & ERE_REPEAT_BRACE ? "{" : "q") + std::to_string(n.min) + "," +
             (n.max == ERE_INF ? std::string("inf") : std::to_string(n.max)) + "(" + show(t, n.first, src) + ")";
  }
  return "?";
}

// The tree of pat under cflags, or "not understood".
std::string read(const std::string &pat, int cflags = REG_EXTENDED) {
  std::vector<EreNode> nodes(ere_room(pat.size()));
  EreTree t;
  t.nodes = nodes.data();
  t.room = static_cast<int>(nodes.size());
  if (ere_read(&t, pat.c_str(), cflags) < 0) return "not understood";
  return show(t, t.root, pat);
}

bool compiles(const std::string &pat, int cflags = REG_EXTENDED) {
  regex_t re;
  if (regcomp(&re, pat.c_str(), cflags) != 0) return false;
  regfree(&re);
  return true;
}

struct Case {
  const char *pattern, *tree;
};

const Case kCases[] = {
  {"", "cat()"},
  {"abc", "cat('a' 'b' 'c')"},
  {"a|b", "alt(cat('a') cat('b'))"},
  {"a||b", "alt(cat('a') cat() cat('b'))"},
  {"(a|)", "cat(group(alt(cat('a') cat())))"},
  {"()", "cat(group(cat()))"},
  {"a*b+c?", "cat(q0,inf('a') q1,inf('b') q0,1('c'))"},
  {"a{2}b{2,}c{2,3}d{,3}e{0}", "cat({2,2('a') {2,inf('b') {2,3('c') {0,3('d') {0,0('e'))"},
  {"a**", "cat(q0,inf(q0,inf('a')))"},
  {"(ab)+{2}", "cat({2,2(q1,inf(group(cat('a' 'b')))))"},
  {"\\.\\*\\(\\)\\|\\\\\\{\\[\\^\\$\\?\\+", "cat('.' '*' '(' ')' '|' '\\' '{' '[' '^' '$' '?' '+')"},
  {".x", "cat(. 'x')"},
  {"^a$", "cat(^ 'a' $)"},
  {"a^b$c", "cat('a' ^ 'b' $ 'c')"},
  {"[]a]", "cat([]a])"},
  {"[^]a]", "cat([^]a]:n)"},
  {"[a-z0-9_]", "cat([a-z0-9_]:r)"},
  {"[[:alpha:][:digit:]]x", "cat([[:alpha:][:digit:]]:c 'x')"},
  {"[[.-.][=e=]]", "cat([[.-.][=e=]]:e)"},
  {"[a-]", "cat([a-])"},
  {"[-a]", "cat([-a])"},
  {"[a\\]", "cat([a\\])"},
  {"\\w+\\<x\\b", "cat(q1,inf(\\w) \\< 'x' \\b)"},
  {"]}", "cat(] })"},
  {"(a)\\1", "cat(group(cat('a')) \\1)"},
  {"(a)(b|\\1)", "cat(group(cat('a')) group(alt(cat('b') cat(\\1))))"},
  {"(a|(b))\\2", "cat(group(alt(cat('a') cat(group(cat('b'))))) \\2)"},
  // refused by the C library, and so never read
  {"a{1", "not understood"},
  {"*a", "not understood"},
  {"a{2,1}", "not understood"},
  {"a{32768}", "not understood"},
  {"(a", "not understood"},
  {"[a", "not understood"},
  {"[[:foo:]]", "not understood"},
  {"[b-a]", "not understood"},
  {"\\1", "not understood"},
  {"(a)|\\1", "not understood"},
  {"(a\\1)", "not understood"},
  {"a\\", "not understood"},
  {"\\b*", "not understood"},
  {"[[.ab.]]", "not understood"},
  // taken by the C library in a way of its own: not read
  {"a)", "not understood"},
  {"^*", "not understood"},
  {"a{,}", "not understood"},
  {"[a-c-e]", "not understood"},
};

TEST(Ere, TreesOfATable) {
  setlocale(LC_ALL, "C");
  for (const Case &c : kCases) {
    EXPECT_EQ(read(c.pattern), c.tree) << c.pattern;
    if (std::string(c.tree) != "not understood") {
      EXPECT_TRUE(compiles(c.pattern)) << c.pattern;
    }
  }
  // what the flags and the locale change
  EXPECT_EQ(read("a\nb"), "cat('a' '\n' 'b')");
  EXPECT_EQ(read("a\nb", REG_EXTENDED | REG_NEWLINE), "not understood");
  EXPECT_EQ(read("\xc3\xa9+"), "cat('\xc3' q1,inf('\xa9'))");
  EXPECT_EQ(read("[\xc3\xa9]"), "cat([\xc3\xa9])");
  EXPECT_EQ(read("[!-/]"), "cat([!-/]:r)") << "any range in byte order, in C";
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(read("\xc3\xa9+"), "cat(q1,inf('\xc3\xa9'))");
  EXPECT_EQ(read("[\xc3\xa9x]"), "cat([\xc3\xa9x]:w)");
  EXPECT_EQ(read("[a-z]"), "cat([a-z]:r)");
  EXPECT_EQ(read("[!-/]"), "not understood") << "a range's order is the locale's";
  EXPECT_EQ(read("a\xff"), "not understood") << "a byte that does not decode";
  setlocale(LC_ALL, "C");
}

// Patterns put together from pieces of every construct, broken ones too.
std::string generated(std::mt19937 &rng) {
  static const char *const pieces[] = {
    "a", "b", "ab", "abc", "\xc3\xa9", "\xe6\x97\xa5", "\\.", "\\*", "\\(", "\\|", "\\\\", "\\{", "\\1", "\\2",
    "\\w", "\\<", "\\b", ".", "[a-z]", "[^]x]", "[[:alpha:]]", "[[.a.]]", "[[=e=]]", "[]a-]", "[b-a]", "[!-/]",
    "[[:foo:]]", "(", ")", "(a)", "(a|b)", "((x))", "()", "|", "^", "$", "*", "+", "?", "{2}", "{1,3}", "{,2}",
    "{0}", "{2,}", "{", "}", "]", "\n", "x", "-", " ", "\xff", "\xc3", "{3,1}", "{,}", "[", "\\"};
  std::string p;
  for (int n = static_cast<int>(rng() % 8); n > 0; n--) p += pieces[rng() % (sizeof pieces / sizeof *pieces)];
  return p;
}

TEST(Ere, RefusedPatternsAreNeverRead) {
  std::mt19937 rng(20261231);
  long read_count = 0, refused = 0, total = 0;
  for (const char *loc : {"C", "C.UTF-8"}) {
    if (setlocale(LC_ALL, loc) == nullptr) continue;
    for (int i = 0; i < 60000; i++) {
      std::string pat = generated(rng);
      for (int cflags : {REG_EXTENDED, REG_EXTENDED | REG_NEWLINE, REG_EXTENDED | REG_ICASE}) {
        bool ok = compiles(pat, cflags);
        bool understood = read(pat, cflags) != "not understood";
        total++;
        read_count += understood;
        refused += !ok;
        EXPECT_FALSE(!ok && understood) << "refused, yet read: \"" << pat << "\" in " << loc;
      }
    }
  }
  setlocale(LC_ALL, "C");
  std::printf("reader: %ld patterns, %ld refused by regcomp, %ld read\n", total, refused, read_count);
  EXPECT_GT(refused, total / 10);
  EXPECT_GT(read_count, total / 3);
}

}  // namespace
