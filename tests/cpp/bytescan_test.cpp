// The byte scan against its definition: for sets of one to four ranges,
// their complements and sets it must refuse, the first member found from
// every start over every alignment, in spans shorter and longer than the
// sixteen bytes it reads a turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../src/bytescan.h"

namespace {

// A set of k random ranges, as 256 flags.
std::vector<unsigned char> random_set(std::mt19937 &rng, int k) {
  std::vector<unsigned char> in(256, 0);
  for (int r = 0; r < k; r++) {
    unsigned lo = rng() % 256, w = rng() % 3 == 0 ? rng() % 40 : rng() % 4;
    for (unsigned c = lo; c <= lo + w && c < 256; c++) in[c] = 1;
  }
  return in;
}

TEST(ByteScan, RangesAreTheSetOrRefused) {
  std::mt19937 rng(7);
  for (int t = 0; t < 2000; t++) {
    std::vector<unsigned char> in = random_set(rng, 1 + t % 7);
    if (t % 2) for (auto &b : in) b = !b;
    int runs = 0, gaps = 0;
    for (unsigned c = 0; c < 256; c++) {
      runs += in[c] && (c == 0 || !in[c - 1]);
      gaps += !in[c] && (c == 0 || in[c - 1]);
    }
    ByteRanges r;
    bool ok = bytescan_ranges(&r, in.data());
    ASSERT_EQ(ok, runs > 0 && gaps > 0 && (runs <= 4 || gaps <= 4)) << t;
    if (!ok) continue;
    for (unsigned c = 0; c < 256; c++) {
      bool in_range = false;
      for (unsigned k = 0; k < r.n; k++) in_range = in_range || (c >= r.lo[k] && c - r.lo[k] <= r.width[k]);
      ASSERT_EQ(in_range != (r.negate != 0), in[c] != 0) << t << " byte " << c;
    }
  }
}

TEST(ByteScan, FirstMemberFromEveryStart) {
  std::mt19937 rng(11);
  for (int t = 0; t < 300; t++) {
    std::vector<unsigned char> in = random_set(rng, 1 + t % 4);
    if (t % 3 == 0) for (auto &b : in) b = !b;
    ByteRanges r;
    if (!bytescan_ranges(&r, in.data())) continue;
    // mostly bytes outside the set, so that scans run long
    std::vector<unsigned char> u(1 + rng() % 90);
    std::vector<unsigned char> outside;
    for (unsigned c = 0; c < 256; c++)
      if (!in[c]) outside.push_back(static_cast<unsigned char>(c));
    for (auto &b : u)
      b = rng() % 8 == 0 || outside.empty() ? static_cast<unsigned char>(rng()) : outside[rng() % outside.size()];
    ByteScan scan;
    bytescan_prepare(&scan, &r);
    for (size_t p = 0; p <= u.size(); p++) {
      size_t want = p;
      while (want < u.size() && !in[u[want]]) want++;
      size_t got = bytescan_find(&scan, u.data(), p, u.size());
      ASSERT_GE(got, p);
      ASSERT_LE(got, want) << "passed a member, set " << t << " from " << p;
#if defined(TOVI_NO_SIMD)
      ASSERT_EQ(got, p); // the plain build leaves every byte to its caller
#else
      // short of the member only where fewer than a turn's bytes are left
      if (got < want) {
        ASSERT_LT(u.size() - got, 16u) << t << " from " << p;
      }
#endif
    }
  }
}

}  // namespace
