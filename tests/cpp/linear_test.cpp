// The matcher's linear search. Its simulation (every start at once, one
// pass) and its DFA are each held to regexec at every start of generated
// subjects, for generated patterns aimed at what the one pass must get
// right: many starts alive at once, a match that begins before one that
// ends earlier ("abcd|c" over "abcd"), empty matches, anchors, REG_NEWLINE;
// in C, C.UTF-8 and Latin-1. Then the work counted (bytes read, states
// built, never time) on the shapes that made a search begin again at every
// byte or its states outgrow the block: linear in the subject.
#include <gtest/gtest.h>
#include <regex.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../src/dfa.h"
#include "../../src/ere.h"
#include "../../src/matcher.h"

namespace {

// A pattern's matcher in memory of the test's own, or none.
struct Built {
  std::vector<uint64_t> block;
  Matcher *mt = nullptr;
};

bool build(Built *b, const std::string &pat, int cflags) {
  std::vector<EreNode> nodes(ere_room(pat.size()));
  EreTree tree;
  tree.nodes = nodes.data();
  tree.room = static_cast<int>(nodes.size());
  if (ere_read(&tree, pat.c_str(), cflags) < 0) return false;
  MatcherPlan plan;
  matcher_plan(&plan, &tree, pat.c_str(), cflags);
  if (!plan.taken) return false;
  b->block.assign(matcher_size(&plan) / 8 + 1, 0);
  matcher_build(b->block.data(), &plan, &tree, pat.c_str());
  b->mt = reinterpret_cast<Matcher *>(b->block.data());
  return true;
}

struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  template <size_t N> const char *one(const char *const (&t)[N]) { return t[pick(static_cast<int>(N))]; }

  std::string piece(int depth) {
    static const char *const atoms[] = {"a", "b", "c", "a", "b", "[ab]", "[^a]", ".", "x", "[a-c]", "\xe9", "^", "$"};
    static const char *const quant[] = {"*", "+", "?", "{0,2}", "{2}", "{1,3}", "", "", ""};
    std::string s;
    if (depth > 0 && pick(4) == 0) {
      s = "(" + alt(depth - 1) + ")";
    } else {
      s = one(atoms);
      if (s == "^" || s == "$") return s;  // never repeated (the matcher leaves those)
    }
    return s + one(quant);
  }
  std::string seq(int depth) {
    std::string s;
    for (int i = pick(4); i >= 0; --i) s += piece(depth);
    return pick(8) == 0 ? "" : s;  // now and then an empty alternative
  }
  std::string alt(int depth) {
    std::string s = seq(depth);
    while (pick(3) == 0) s += "|" + seq(depth);
    return s;
  }
  std::string subject() {
    static const char *const bytes[] = {"a", "b", "c", "a", "b", "ab", "abcd", "x", "\n", "\xe9", "\xc3\xa9", " "};
    std::string s;
    for (int i = pick(24); i > 0; --i) s += one(bytes);
    return s;
  }
};

// Every start of s: regexec from there, seeing the bytes before it
// (REG_STARTEND: "^" under REG_NEWLINE after a newline there) or not (the
// rest alone, REG_NOTBOL past the first byte: as where the C library has
// no REG_STARTEND), against the simulation alone and the DFA's search with
// the same context; a search either runner hands back is not counted.
void check_starts(const regex_t *re, Matcher *mt, const std::string &pat, int cflags, const std::string &s,
                  long *answered, long *differences) {
  for (size_t pos = 0; pos <= s.size(); pos++) {
    for (int context = 0; context < 2; context++) {
      regmatch_t m[1];
      bool want;
      if (context) {
        m[0].rm_so = static_cast<regoff_t>(pos);
        m[0].rm_eo = static_cast<regoff_t>(s.size());
        want = regexec(re, s.c_str(), 1, m, REG_STARTEND) == 0;
      } else {
        want = regexec(re, s.c_str() + pos, 1, m, pos > 0 ? REG_NOTBOL : 0) == 0;
        if (want) m[0].rm_so += static_cast<regoff_t>(pos), m[0].rm_eo += static_cast<regoff_t>(pos);
      }
      for (int runner = 0; runner < 2; runner++) {
        MatcherWalk w = {pos, ~static_cast<size_t>(0), context != 0, 0, 0};
        int rc = runner == 0 ? matcher_simulate(mt, s.c_str(), s.size(), &w) : matcher_next(mt, s.c_str(), s.size(), &w);
        if (rc == MATCHER_BAIL) continue;
        ++*answered;
        bool same = (rc == MATCHER_FOUND) == want &&
                    (!want || (w.so == static_cast<size_t>(m[0].rm_so) && w.eo == static_cast<size_t>(m[0].rm_eo)));
        if (!same && ++*differences <= 10)
          ADD_FAILURE() << (runner == 0 ? "simulation" : "DFA") << (context ? "" : " (no context)") << ": pattern '"
                        << pat << "' flags " << cflags << " subject '" << s << "' from " << pos << ": got "
                        << (rc == MATCHER_FOUND) << " " << w.so << "-" << w.eo << ", regexec " << want << " "
                        << m[0].rm_so << "-" << m[0].rm_eo;
      }
    }
  }
}

// Named cases first: the one pass's traps.
const char *const kNamed[] = {
  "abcd|c", "c|abcd", "b|abc", "(a|ab)(c|bcd)", "a[ab]*b|b", "x*", "(|a)", "a*$", "^a*", "$", "^", "()",
  "(a|b)*a(a|b){3}", "a+$", "[a-c]+[0-9]", "b*|a", "(ab|a)(bc|c)?", "a$|b", "^b|a", "(^a|b)c", "a(b$|c)",
};

TEST(Linear, EveryStartAsRegexec) {
  const char *const locales[] = {"C", "C.UTF-8", "en_US.ISO-8859-1", "en_US.iso88591", "de_DE.ISO-8859-1"};
  long answered = 0, differences = 0, patterns = 0;
  for (const char *loc : locales) {
    if (setlocale(LC_ALL, loc) == nullptr) continue;
    Gen g(20270103);
    for (int n = 0; n < 700; n++) {
      std::string pat = n < static_cast<int>(sizeof kNamed / sizeof *kNamed) ? kNamed[n] : g.alt(2);
      for (int cflags : {REG_EXTENDED, REG_EXTENDED | REG_NEWLINE}) {
        regex_t re;
        if (regcomp(&re, pat.c_str(), cflags) != 0) continue;
        Built b;
        if (build(&b, pat, cflags)) {
          patterns++;
          for (int k = 0; k < 4; k++) check_starts(&re, b.mt, pat, cflags, k == 0 ? "abcd" : g.subject(), &answered, &differences);
        }
        regfree(&re);
      }
    }
  }
  setlocale(LC_ALL, "C");
  EXPECT_EQ(differences, 0);
  EXPECT_GT(patterns, 1000) << "the matcher took too few of the patterns";
  EXPECT_GT(answered, 100000) << "too few searches answered";
  std::printf("%ld patterns taken, %ld searches answered\n", patterns, answered);
}

// The work of one search of s, on a fresh matcher: the bytes read, the
// states built, and the answer.
struct Work {
  size_t reads, built;
  int rc;
  size_t so, eo;
};

Work one_search(const std::string &pat, const std::string &s) {
  Built b;
  EXPECT_TRUE(build(&b, pat, REG_EXTENDED)) << pat;
  if (b.mt == nullptr) return {0, 0, MATCHER_BAIL, 0, 0};
  MatcherWalk w = {0, ~static_cast<size_t>(0), true, 0, 0};
  int rc = matcher_next(b.mt, s.c_str(), s.size(), &w);
  Work k = {0, 0, rc, w.so, w.eo};
  matcher_work(b.mt, &k.reads, &k.built);
  return k;
}

std::string a_b_a(size_t n) { return std::string(n / 2 - 1, 'a') + "b" + std::string(n - n / 2, 'a'); }
std::string letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}
std::string random_of(size_t n, const char *alphabet, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' '), a = alphabet;
  for (size_t i = 0; i < n; i++) s[i] = a[rng() % a.size()];
  return s;
}

// Searches that began again at every byte: one search reads a bounded
// multiple of its subject, and four times the subject is about four times
// the work (it was sixteen).
TEST(Linear, OneSearchReadsInProportion) {
  struct Case {
    const char *pat;
    std::string (*subject)(size_t);
    bool found;
  } cases[] = {
    {"a+$", a_b_a, true},
    {"[a-z]+[0-9]", letters, false},
    {"([a-z]+)([0-9])", letters, false},
    {"[ab]*a[ab]{12}c", [](size_t n) { return random_of(n, "ab", 7); }, false},
    {"(ab|cd)+x", [](size_t n) { return random_of(n, "abcd", 3); }, false},
    {"[a-z]*q[a-z]{9}z", letters, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pat);
    size_t small = 64 << 10, large = 256 << 10;
    Work a = one_search(c.pat, c.subject(small)), b = one_search(c.pat, c.subject(large));
    EXPECT_EQ(b.rc, c.found ? MATCHER_FOUND : MATCHER_NONE) << "answered, not handed to regexec";
    if (c.found) {
      EXPECT_EQ(b.so, large / 2);
    }
    EXPECT_LE(b.reads, 20 * large + 8192);
    EXPECT_LE(b.reads, 5 * a.reads);
  }
}

// States outgrowing the block: across the searches of a walk, or of one a
// line, the states built stay a small share of the bytes searched.
TEST(Linear, StatesBuiltAcrossSearches) {
  // 400 alternatives of 9 bytes, searched line by line
  std::string pat, text = random_of(160000, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 5);
  std::mt19937 rng(9);
  for (int k = 0; k < 400; k++) {
    if (k > 0) pat += '|';
    for (int j = 0; j < 9; j++) pat += text[rng() % text.size()];
  }
  Built b;
  ASSERT_TRUE(build(&b, pat, REG_EXTENDED));
  size_t lines = 0;
  for (size_t at = 0; at + 80 <= text.size(); at += 80, lines++) {
    std::string line = text.substr(at, 80);
    MatcherWalk w = {0, ~static_cast<size_t>(0), true, 0, 0};
    EXPECT_NE(matcher_next(b.mt, line.c_str(), line.size(), &w), MATCHER_BAIL);
  }
  size_t reads, built;
  matcher_work(b.mt, &reads, &built);
  // the block refilled for each line built hundreds a line; a fill that
  // pays is one of ten bytes or more a state
  EXPECT_LE(built, 80 * lines / 8) << "the block is refilled for each line";
  EXPECT_LE(reads, 4 * text.size());

  // a bounded repetition counted over text its class covers
  Built c;
  ASSERT_TRUE(build(&c, "[a-z ]{1,1000}", REG_EXTENDED));
  std::string words = random_of(256 << 10, "abcdefghijklmnopqrstuvwxyz       ,", 11);
  MatcherWalk w = {0, ~static_cast<size_t>(0), true, 0, 0};
  size_t n = matcher_count(c.mt, words.c_str(), words.size(), &w);
  EXPECT_GT(n, 1000u);
  EXPECT_GT(w.pos, words.size()) << "the walk went to its end";
  matcher_work(c.mt, &reads, &built);
  EXPECT_LE(built, words.size() / 64);
  EXPECT_LE(reads, 3 * words.size());
}

// The simulation's turns: where the DFA's states fill the block too fast
// (a[ab]{8} over random a and b), the next searches' bytes go to the
// simulation, which builds no state; once they are spent the DFA answers
// again, building states.
TEST(Linear, SimulationTakesTurns) {
  Built b;
  ASSERT_TRUE(build(&b, "[ab]*a[ab]{8}c", REG_EXTENDED));
  std::string text = random_of(200000, "ab", 13);
  size_t at = 0, reads = 0, built = 0;
  auto line = [&]() {
    std::string l = text.substr(at, 80);
    at += 80;
    MatcherWalk w = {0, ~static_cast<size_t>(0), true, 0, 0};
    EXPECT_EQ(matcher_next(b.mt, l.c_str(), l.size(), &w), MATCHER_NONE);
    matcher_work(b.mt, &reads, &built);
  };
  while (at + 80 <= text.size() && b.mt->pike_left == 0) line();
  ASSERT_GT(b.mt->pike_left, 0u) << "the block never filled too fast";
  size_t before = built;
  while (at + 80 <= text.size() && b.mt->pike_left > 0) {
    line();
    EXPECT_EQ(built, before) << "a state built in the simulation's turn, at " << at;
  }
  ASSERT_EQ(b.mt->pike_left, 0u) << "the turn never ended";
  line();
  EXPECT_GT(built, before) << "the DFA did not answer again";
}

}  // namespace
