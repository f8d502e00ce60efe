// The literal search against its definition, the earliest place where a
// needle occurs and the longest needle there: one needle and several, on
// random text over small alphabets (so that the chosen bytes stop it often
// and it chooses again, or gives a lone needle to memmem), from every
// start, with needles cut off by the end of the text; and needles that
// ignore case, with pairs of bytes that differ in one bit and in several;
// and the search that passes bytes from 0x80 as its caller says.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../src/pairscan.h"

namespace {

std::string random_text(std::mt19937 &rng, size_t n, const std::string &alphabet) {
  std::string s(n, ' ');
  for (auto &c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

// Whether needle n (with its other bytes o, or none) is at p of t.
bool occurs(const std::string &t, size_t p, const std::string &n, const std::string *o) {
  if (p + n.size() > t.size()) return false;
  for (size_t i = 0; i < n.size(); i++)
    if (t[p + i] != n[i] && (o == nullptr || t[p + i] != (*o)[i])) return false;
  return true;
}

// The earliest place at or after from with a needle, the longest there.
long naive(const std::string &t, size_t from, const std::vector<std::string> &needles, unsigned *which,
           const std::vector<std::string> *others = nullptr) {
  for (size_t p = from; p < t.size(); p++) {
    long best = -1;
    for (unsigned k = 0; k < needles.size(); k++)
      if (occurs(t, p, needles[k], others != nullptr ? &(*others)[k] : nullptr) &&
          (best < 0 || needles[k].size() > needles[static_cast<unsigned>(best)].size()))
        best = k;
    if (best >= 0) {
      *which = static_cast<unsigned>(best);
      return static_cast<long>(p);
    }
  }
  return -1;
}

void check(std::mt19937 &rng, const std::string &t, const std::vector<std::string> &needles, int trial,
           const std::vector<std::string> *others = nullptr) {
  std::vector<PairNeedle> nd(needles.size());
  for (size_t k = 0; k < needles.size(); k++) {
    size_t len = needles[k].size();
    nd[k] = {needles[k].data(), len, {rng() % len, rng() % len, rng() % len},
             others != nullptr ? (*others)[k].data() : nullptr};
  }
  // a walk: each search from where the last found one ended, one scan
  PairScan s, c;
  pairscan_init(&s, nd.data(), static_cast<unsigned>(nd.size()));
  pairscan_init(&c, nd.data(), static_cast<unsigned>(nd.size()));
  size_t from = rng() % 3, start = from, walked = 0;
  for (;;) {
    unsigned want_k = 0, got_k = 0;
    long want = naive(t, from, needles, &want_k, others);
    const char *got = pairscan_next(&s, t.data() + from, t.data() + t.size(), &got_k);
    long at = got == nullptr ? -1 : got - t.data();
    ASSERT_EQ(at, want) << "trial " << trial << " from " << from;
    if (want < 0) break;
    ASSERT_EQ(needles[got_k].size(), needles[want_k].size()) << "trial " << trial << " at " << at;
    from = static_cast<size_t>(at) + needles[want_k].size();
    walked++;
  }
  // the same walk counted in one call, ending where its last one ends
  const char *after = nullptr;
  size_t n = pairscan_count(&c, t.data() + start, t.data() + t.size(), &after);
  ASSERT_EQ(n, walked) << "trial " << trial;
  ASSERT_EQ(after == nullptr ? start : static_cast<size_t>(after - t.data()), walked > 0 ? from : start) << trial;
}

TEST(PairScan, OneNeedleFromEveryStart) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 400; trial++) {
    std::string alphabet = trial % 3 == 0 ? "ab" : trial % 3 == 1 ? "abc" : "abcdefgh\n";
    std::string t = random_text(rng, rng() % 600, alphabet);
    std::string needle = random_text(rng, 1 + rng() % (trial % 5 == 0 ? 40 : 6), alphabet);
    check(rng, t, {needle}, trial);
    // the single search from every start, cut at every end
    PairNeedle nd = {needle.data(), needle.size(), {0, needle.size() / 2, needle.size() - 1}, nullptr};
    for (size_t from = 0; from + 7 <= t.size() && trial % 20 == 0; from++) {
      unsigned k;
      size_t cut = t.size() - from % 7;
      long want = naive(t.substr(0, cut), from, {needle}, &k);
      const char *got = pairscan_find(t.data() + from, t.data() + cut, &nd);
      ASSERT_EQ(got == nullptr ? -1 : got - t.data(), want) << trial << " from " << from;
    }
  }
}

TEST(PairScan, SeveralNeedlesLongestAtTheEarliest) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 400; trial++) {
    std::string alphabet = trial % 2 ? "ab\n" : "abcdxyz";
    std::string t = random_text(rng, rng() % 900, alphabet);
    std::vector<std::string> needles;
    for (unsigned k = 0, n = 1 + rng() % PAIRSCAN_MAX; k < n; k++)
      needles.push_back(random_text(rng, 1 + rng() % 8, alphabet));
    check(rng, t, needles, trial);
  }
}

// A lone needle whose every choice of bytes stops the search everywhere.
TEST(PairScan, AdversarialTextStaysRight) {
  std::string t(20000, 'a');
  for (size_t i = 97; i < t.size(); i += 101) t[i] = 'b';
  t += "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab";
  std::string needle(31, 'a');
  needle += 'b';
  std::mt19937 rng(9);
  check(rng, t, {needle}, 0);
  check(rng, t, {needle, "ab", "ba"}, 1);
  // every three bytes of a needle over two letters stop it at one place in
  // eight: it chooses again, then leaves the rest to memmem
  std::string u = random_text(rng, 20000, "ab"), v = random_text(rng, 24, "ab");
  u += v;
  for (int k = 0; k < 3; k++) check(rng, u, {v}, 2 + k);
}

// Case pairs as a caller may define them: a letter and its capital (one
// bit apart), x and 0xE0 (several bits apart), and bytes with no other.
std::string other_of(const std::string &n) {
  std::string o = n;
  for (auto &c : o) {
    if (c >= 'a' && c <= 'c') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'C') c = static_cast<char>(c - 'A' + 'a');
    else if (c == 'x') c = '\xE0';
    else if (c == '\xE0') c = 'x';
  }
  return o;
}

TEST(PairScan, NeedlesThatIgnoreCase) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 600; trial++) {
    std::string alphabet = trial % 3 == 0 ? "aA" : trial % 3 == 1 ? "abAB\n" : "abcABCx\xE0y\xE1";
    std::string t = random_text(rng, rng() % 900, alphabet);
    std::vector<std::string> needles, others;
    for (unsigned k = 0, n = trial % 2 ? 1 : 1 + rng() % PAIRSCAN_MAX; k < n; k++) {
      needles.push_back(random_text(rng, 1 + rng() % (trial % 7 == 0 ? 40 : 6), alphabet));
      others.push_back(other_of(needles.back()));
    }
    check(rng, t, needles, trial, &others);
    // the single search, from every start
    PairNeedle nd = {needles[0].data(), needles[0].size(), {0, 0, needles[0].size() - 1}, others[0].data()};
    for (size_t from = 0; from < t.size() && trial % 10 == 0; from++) {
      unsigned k;
      std::vector<std::string> one = {needles[0]}, other = {others[0]};
      long want = naive(t, from, one, &k, &other);
      const char *got = pairscan_find(t.data() + from, t.data() + t.size(), &nd);
      ASSERT_EQ(got == nullptr ? -1 : got - t.data(), want) << trial << " from " << from;
    }
  }
}

// The first byte from 0x80, from every start: none, one anywhere, several.
TEST(PairScan, FirstHighByte) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 300; trial++) {
    std::string t = random_text(rng, rng() % 300, "ab\x7F");
    for (int k = trial % 3; k > 0; k--)
      if (!t.empty()) t[rng() % t.size()] = static_cast<char>(0x80 + rng() % 128);
    for (size_t from = 0; from <= t.size(); from++) {
      size_t want = from;
      while (want < t.size() && static_cast<unsigned char>(t[want]) < 0x80) want++;
      ASSERT_EQ(static_cast<size_t>(pairscan_high(t.data() + from, t.data() + t.size()) - t.data()), want) << trial;
    }
  }
}

// A caller's pass over bytes from 0x80, as a model: it goes on past a run
// of them unless the run holds 0xFF, where it stops.
const char *model_pass(const char *h, const char *end, const unsigned char *, bool *stopped) {
  *stopped = false;
  for (; h < end && static_cast<unsigned char>(*h) >= 0x80; h++)
    if (static_cast<unsigned char>(*h) == 0xFF) return *stopped = true, h;
  return h;
}

// The search that passes bytes from 0x80 against the plain one cut at the
// first place the pass stops: runs the turns pass alone (C3 and E6 with
// their continuations), runs they hand to the pass (C4, a lead cut short,
// a stray continuation), and stops, at every place relative to a needle.
TEST(PairScan, UpToHighBytes) {
  std::mt19937 rng(17);
  const char *runs[] = {"\xC3\xA9", "\xE6\x97\xA5", "\xC4\x80", "\xC3", "\xA9", "\xC3\xA9\xC4\x80", "\xFF"};
  unsigned char fast[32] = {0};
  fast[0xC3 >> 3] |= 1u << (0xC3 & 7);
  fast[0xE6 >> 3] |= 1u << (0xE6 & 7);
  for (int trial = 0; trial < 600; trial++) {
    std::string t = random_text(rng, rng() % 900, trial % 2 ? "abAB\n" : "aAb");
    for (size_t k = rng() % 40; k > 0 && !t.empty(); k--)
      t.insert(rng() % t.size(), runs[rng() % (trial % 3 == 0 ? 7 : 6)]);
    std::vector<std::string> needles, others;
    for (unsigned k = 0, n = trial % 2 ? 1 : 1 + rng() % 3; k < n; k++) {
      needles.push_back(random_text(rng, 1 + rng() % (trial % 5 == 0 ? 20 : 4), "abAB"));
      others.push_back(other_of(needles.back()));
    }
    std::vector<PairNeedle> nd(needles.size());
    for (size_t k = 0; k < needles.size(); k++)
      nd[k] = {needles[k].data(), needles[k].size(), {0, needles[k].size() / 2, needles[k].size() - 1},
               trial % 4 == 0 ? nullptr : others[k].data()};
    PairScan s;
    pairscan_init(&s, nd.data(), static_cast<unsigned>(nd.size()));
    bool passes = trial % 7 != 0;
    s.pass = passes ? model_pass : nullptr;
    s.fast = passes && trial % 3 != 1 ? fast : nullptr;
    // where the pass stops: the first 0xFF, or without one the first byte
    // from 0x80
    size_t from = rng() % 3, stop = from;
    while (stop < t.size() && static_cast<unsigned char>(t[stop]) < (passes ? 0xFF : 0x80)) stop++;
    for (;;) {
      unsigned want_k = 0, got_k = 0;
      long want = naive(t.substr(0, stop), from, needles, &want_k, trial % 4 == 0 ? nullptr : &others);
      const char *high = nullptr;
      const char *got = pairscan_upto_high(&s, t.data() + from, t.data() + t.size(), &got_k, &high);
      ASSERT_EQ(got == nullptr ? -1 : got - t.data(), want) << "trial " << trial << " from " << from;
      if (want < 0) {
        ASSERT_EQ(static_cast<size_t>(high - t.data()), stop) << "trial " << trial;
        break;
      }
      ASSERT_EQ(needles[got_k].size(), needles[want_k].size()) << "trial " << trial << " at " << want;
      from = static_cast<size_t>(want) + needles[want_k].size();
    }
  }
}

}  // namespace
