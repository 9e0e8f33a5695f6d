#include "tools/vekorv/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tools/vekorv/text.h"

namespace vekcli {
namespace {

std::vector<IndexedValue> Reduce(const std::vector<double>& v, int columns, size_t piece) {
  Envelope e(static_cast<int64_t>(v.size()), columns);
  for (size_t i = 0; i < v.size(); i += piece) e.Add(v.data() + i, std::min(piece, v.size() - i));
  return e.Points();
}

TEST(EnvelopeTest, ShortSeriesKeepsEveryValue) {
  std::vector<double> v{3, 1, 4, 1, 5, 9};
  std::vector<IndexedValue> p = Reduce(v, 3, 4);  // 6 values fit 2 per column
  ASSERT_EQ(p.size(), 6u);
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(p[i].index, static_cast<int64_t>(i));
    EXPECT_EQ(p[i].value, v[i]);
  }
}

// A long series: two points per column in index order, however the values are fed, and the
// peaks of every column survive, also a single spike.
TEST(EnvelopeTest, LongSeriesKeepsMinAndMaxOfEachColumn) {
  const int columns = 100;
  std::vector<double> v(100003);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i) * 0.001);
  v[54321] = 50;  // one spike
  v[7] = -50;
  for (size_t piece : {size_t{1}, size_t{977}, v.size()}) {
    std::vector<IndexedValue> p = Reduce(v, columns, piece);
    ASSERT_EQ(p.size(), 2u * columns) << piece;
    for (size_t i = 1; i < p.size(); ++i) ASSERT_LT(p[i - 1].index, p[i].index);
    double hi = -1e9, lo = 1e9;
    for (const IndexedValue& x : p) {
      hi = std::max(hi, x.value);
      lo = std::min(lo, x.value);
      EXPECT_EQ(x.value, v[static_cast<size_t>(x.index)]);
    }
    EXPECT_EQ(hi, 50);
    EXPECT_EQ(lo, -50);
  }
}

TEST(EnvelopeTest, FlatColumnsStillGiveTwoPointsAndUndefinedValuesAreLeftOut) {
  std::vector<double> flat(1000, 2.0);
  EXPECT_EQ(Reduce(flat, 10, 64).size(), 20u);
  std::vector<double> gaps{1, kUndefined, 3, std::nan("")};
  std::vector<IndexedValue> p = Reduce(gaps, 10, 4);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].index, 2);
}

TEST(NiceTicksTest, Table) {
  const struct {
    double low, high;
    int wanted;
    std::vector<double> ticks;
  } cases[] = {
      {0, 1.99, 8, {0, 0.5, 1, 1.5}},
      {0, 10, 5, {0, 2, 4, 6, 8, 10}},
      {-3.2, 3.2, 8, {-3, -2, -1, 0, 1, 2, 3}},
      {1e6, 1e7, 5, {2e6, 4e6, 6e6, 8e6, 1e7}},
      {-0.01, 0.01, 4, {-0.01, -0.005, 0, 0.005, 0.01}},
  };
  for (const auto& c : cases) {
    std::vector<double> t = NiceTicks(c.low, c.high, c.wanted);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.low << " " << c.high;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-12 * c.high);
  }
  EXPECT_TRUE(NiceTicks(1, 1, 5).empty());
}

TEST(SvgPlotTest, OnePolylineWithOnePointPerValueAndEscapedTexts) {
  Series a{"Speed <rpm>", "1/min", {1, 2, 3}, {10, 20, 15}};
  Series b{"A&B", "", {1, 2}, {0, 1}};
  std::string svg = SvgPlot(PlotText{"Run \"7\"", "Time [s]", "1/min"}, {a, b});
  EXPECT_NE(svg.find("Speed &lt;rpm&gt;"), std::string::npos);
  EXPECT_NE(svg.find("A&amp;B"), std::string::npos);
  EXPECT_NE(svg.find("Run &quot;7&quot;"), std::string::npos);
  size_t first = svg.find("<polyline");
  ASSERT_NE(first, std::string::npos);
  size_t points = svg.find("points=\"", first) + 8;
  std::string list = svg.substr(points, svg.find('"', points) - points);
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 3);
  EXPECT_NE(svg.find("<polyline", first + 1), std::string::npos);
}

}  // namespace
}  // namespace vekcli
