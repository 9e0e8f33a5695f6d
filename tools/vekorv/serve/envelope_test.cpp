#include "tools/vekorv/serve/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vekserve {
namespace {

constexpr double kUndef = 1.1111111e+300;

// Values with undefined stretches: a whole block of the bottom level, a NaN, single ones.
std::vector<double> Channel(int64_t n) {
  std::vector<double> v(static_cast<size_t>(n));
  // A rising trend, so a bin that took values beyond its end would show a larger max.
  for (int64_t i = 0; i < n; ++i)
    v[static_cast<size_t>(i)] = i * 0.01 + std::sin(i * 0.01) * 100 + (i % 17);
  for (int64_t i = 640; i < 640 + 64 * 3 && i < n; ++i) v[static_cast<size_t>(i)] = kUndef;
  for (int64_t i = 5; i < n; i += 997) v[static_cast<size_t>(i)] = kUndef;
  if (n > 3000) v[3000] = std::numeric_limits<double>::quiet_NaN();
  if (n > 12345) v[12345] = 1e6;  // a peak that must survive every level
  return v;
}

// Each bin's min and max against the values it says it covers.
void ExpectExact(const std::vector<double>& v, const Bins& b) {
  ASSERT_EQ(b.min.size(), b.max.size());
  ASSERT_GT(b.bin, 0);
  ASSERT_EQ(static_cast<int64_t>(b.min.size()), (b.end - b.start + b.bin - 1) / b.bin);
  for (size_t i = 0; i < b.min.size(); ++i) {
    int64_t from = b.start + static_cast<int64_t>(i) * b.bin;
    int64_t to = std::min(b.end, from + b.bin);
    double lo = INFINITY, hi = -INFINITY;
    for (int64_t k = from; k < to; ++k) {
      double x = v[static_cast<size_t>(k)];
      if (Undefined(x)) continue;
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    if (lo > hi) {
      EXPECT_TRUE(std::isnan(b.min[i]) && std::isnan(b.max[i])) << "bin " << i << " from " << from;
    } else {
      EXPECT_EQ(b.min[i], lo) << "bin " << i << " from " << from;
      EXPECT_EQ(b.max[i], hi) << "bin " << i << " from " << from;
    }
  }
}

TEST(Pyramid, EveryBinHoldsTheMinAndMaxOfTheValuesItCovers) {
  const int64_t n = 200003;  // not a multiple of any block
  std::vector<double> v = Channel(n);
  // Fed in pieces of whole blocks (the fast way) and in uneven ones, as the driver's ranges come.
  Pyramid even(n), uneven(n);
  for (auto [p, piece] : {std::pair{&even, size_t{4096}}, std::pair{&uneven, size_t{7777}}}) {
    for (size_t at = 0; at < v.size();) {
      size_t k = std::min<size_t>(v.size() - at, piece);
      p->Add(v.data() + at, k);
      at += k;
    }
    p->Finish();
  }
  struct Case {
    int64_t start, count, width;
  } cases[] = {
      {0, n, 1000},        // the whole channel
      {0, n, 1},           // one bin
      {1, n - 1, 700},     // start off a block boundary
      {640, 64 * 3, 1},    // only undefined values
      {12000, 700, 10},    // around the peak
      {n - 100, 100, 1},   // the tail, a block cut short
      {150000, 60000, 3},  // a range running past the end
      {99, 64 * 8 * 8 * 3 + 5, 2},
      {10, 60000, 7},      // a range that ends inside a coarse bin
      {12000, 64 * 8 * 8 + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.count << " at " << c.width);
    for (const Pyramid* p : {&even, &uneven}) {
      Bins b;
      int64_t bin = BinFor(std::min(c.count, n - c.start), c.width);
      ASSERT_TRUE(p->Envelope(c.start, c.count, bin, &b));
      EXPECT_LE(b.start, c.start);
      EXPECT_GE(b.end, std::min(n, c.start + c.count));
      EXPECT_LE(static_cast<int64_t>(b.min.size()), c.width + 2);
      ExpectExact(v, b);
    }
  }
  // A bin below the bottom block is not answered from memory.
  Bins b;
  EXPECT_FALSE(even.Envelope(0, 1000, Pyramid::kBase - 1, &b));
}

// The statistics of v[from, to) the plain way.
Moments Plain(const std::vector<double>& v, int64_t from, int64_t to) {
  Moments m;
  for (int64_t k = from; k < to; ++k) {
    double x = v[static_cast<size_t>(k)];
    if (Undefined(x)) {
      ++m.undefined;
      continue;
    }
    ++m.defined;
    m.min = std::min(m.min, x);
    m.max = std::max(m.max, x);
    m.sum += x;
    m.squares += x * x;
  }
  return m;
}

TEST(Pyramid, StatisticsOfARangeAreThoseOfItsValues) {
  const int64_t n = 200003;
  std::vector<double> v = Channel(n);
  Pyramid p(n);
  for (size_t at = 0; at < v.size(); at += 5000)
    p.Add(v.data() + at, std::min<size_t>(5000, v.size() - at));
  p.Finish();
  struct Case {
    int64_t start, end;
  } cases[] = {
      {0, n},                      // everything, the last block cut short
      {1, n - 1},                  // off the block boundaries at both ends
      {640, 640 + 64 * 3},         // undefined values only
      {3, 60},                     // inside one block: no whole block
      {64, 128},                   // one bottom block: no block with sums
      {4096, 8192},                // exactly one block with sums
      {4095, 8193},                // just around it
      {100, 64 * 8 * 8 * 8 + 77},  // across every level below the top
      {64 * 8 - 1, 64 * 8 * 2 + 1},
      {150000, n},                 // the end of the channel, through the levels' last blocks
      {n - 2, n},
      {12000, 12400},              // around the peak
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    Moments m;
    int64_t first = 0, last = 0;
    p.Stats(c.start, c.end, &m, &first, &last);
    ASSERT_LE(c.start, first);
    ASSERT_LE(first, last);
    ASSERT_LE(last, c.end);
    if (first < last) {
      EXPECT_EQ(first % Pyramid::kBase, 0);
    } else {
      EXPECT_EQ(m.defined + m.undefined, 0);
    }
    // What the pyramid does not cover is the caller's: added the plain way, it gives the whole.
    m.Merge(Plain(v, c.start, first));
    m.Merge(Plain(v, last, c.end));
    Moments want = Plain(v, c.start, c.end);
    EXPECT_EQ(m.defined, want.defined);
    EXPECT_EQ(m.undefined, want.undefined);
    EXPECT_EQ(m.min, want.min);
    EXPECT_EQ(m.max, want.max);
    EXPECT_NEAR(m.sum, want.sum, 1e-9 * std::fabs(want.squares) + 1e-9);
    EXPECT_NEAR(m.squares, want.squares, 1e-12 * want.squares + 1e-9);
  }
  // Moments::Add over a block holds the same as the plain way, undefined values left out.
  Moments block;
  block.Add(v.data() + 630, 100);
  Moments want = Plain(v, 630, 730);
  EXPECT_EQ(block.defined, want.defined);
  EXPECT_EQ(block.undefined, 90);
  EXPECT_EQ(block.min, want.min);
  EXPECT_DOUBLE_EQ(block.sum, want.sum);
}

TEST(Binner, ExactBinsAndARangeThatEndsEarly) {
  std::vector<double> v = Channel(5000);
  for (int64_t bin : {1, 3, 64, 1000, 6000}) {
    SCOPED_TRACE(bin);
    Binner all(10, 4990, bin);
    all.Add(v.data() + 10, 2000);
    all.Add(v.data() + 2010, 2980);
    Bins b = all.Take();
    EXPECT_EQ(b.start, 10);
    EXPECT_EQ(b.end, 4990);
    ExpectExact(v, b);
  }
  // The data ran out at 2500 (a short data file): the bins end there, the last one cut.
  Binner cut(0, 5000, 1000);
  cut.Add(v.data(), 2500);
  Bins b = cut.Take();
  EXPECT_EQ(b.end, 2500);
  EXPECT_EQ(b.min.size(), 3u);
  ExpectExact(v, b);
}

TEST(LinearBins, AreTheBinsOfTheValuesTheyStandFor) {
  // Rising, falling, and a last bin cut short at the end.
  struct Case {
    double first, increment;
    int64_t start, end, bin;
  } cases[] = {{0, 0.001, 0, 1000, 64}, {5, -0.5, 17, 530, 100}, {-3, 2, 999, 1000, 7}};
  for (const Case& c : cases) {
    std::vector<double> v(static_cast<size_t>(c.end));
    for (int64_t i = 0; i < c.end; ++i) v[static_cast<size_t>(i)] = i * c.increment + c.first;
    Bins b = LinearBins(c.first, c.increment, c.start, c.end, c.bin);
    EXPECT_EQ(b.start, c.start);
    EXPECT_EQ(b.end, c.end);
    ExpectExact(v, b);
  }
  // The longest channel there can be, in 1,000 bins: its last value is (2^31 - 2) × increment.
  const int64_t n = 2147483647;
  Bins b = LinearBins(1, 0.5, 0, n, BinFor(n, 1000));
  ASSERT_EQ(b.max.size(), 1000u);
  EXPECT_EQ(b.max.back(), static_cast<double>(n - 1) * 0.5 + 1);
  EXPECT_EQ(b.min.front(), 1);
}

}  // namespace
}  // namespace vekserve
