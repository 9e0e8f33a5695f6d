/*
 * Checks how long series are thinned for drawing, which axis ticks are chosen and how they are
 * labelled, and what SVG text a plot produces. The thinning tests feed Envelope through Reduce in
 * pieces of a chosen size, so the borders between calls are tested along with the result. The SVG
 * tests do not parse the document: they search it as plain text, so they depend on the order and
 * quoting of attributes, with class directly after the tag name.
 */
#include "tools/vekorv/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tools/vekorv/core/text.h"

namespace vekcli {
namespace {

// Envelope is told the full length up front, then fed in order; the last piece is cut to what is
// left (6 values in pieces of 4 arrive as 4 and 2). piece must not be 0, or the loop would never
// advance.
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
    // The value 1 occurs at both 1 and 3, so only the index tells those two points apart.
    EXPECT_EQ(p[i].index, static_cast<int64_t>(i));
    EXPECT_EQ(p[i].value, v[i]);
  }
}

// A long series: two points per column in index order, however the values are fed, and the
// peaks of every column survive, also a single spike.
TEST(EnvelopeTest, LongSeriesKeepsMinAndMaxOfEachColumn) {
  const int columns = 100;
  // Not a multiple of 100, so the columns cannot all hold the same number of values.
  std::vector<double> v(100003);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i) * 0.001);
  // The sine stays within -1 to 1, so these two values are the extremes that must come through.
  v[54321] = 50;  // one spike
  v[7] = -50;
  for (size_t piece : {size_t{1}, size_t{977}, v.size()}) {
    std::vector<IndexedValue> p = Reduce(v, columns, piece);
    ASSERT_EQ(p.size(), 2u * columns) << piece;
    // Strictly rising indices mean a column's two points come in order of position, not minimum
    // first, and no value is given twice.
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

TEST(EnvelopeTest, FlatColumnsStillGiveTwoPointsAndUndefinedValuesBreakTheLine) {
  // With 100 equal values per column, minimum and maximum coincide, yet 10 columns must still give
  // 20 points.
  std::vector<double> flat(1000, 2.0);
  EXPECT_EQ(Reduce(flat, 10, 64).size(), 20u);
  // A short series: one break per run of undefined values.
  std::vector<double> gaps{1, kUndefined, std::nan(""), 3, kUndefined};
  // The undefined values at 1 and 2 merge into one break at index 1, while the one at 4 gets its
  // own, so five values become four points.
  std::vector<IndexedValue> p = Reduce(gaps, 10, 5);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].value, 1);
  EXPECT_TRUE(std::isnan(p[1].value));
  EXPECT_EQ(p[1].index, 1);
  EXPECT_EQ(p[2].index, 3);
  EXPECT_TRUE(std::isnan(p[3].value));
  // A long series: one undefined value among 100,000 still breaks the line where it stands.
  std::vector<double> wave(100000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(static_cast<double>(i) * 1e-3);
  wave[54321] = kUndefined;
  std::vector<IndexedValue> q = Reduce(wave, 800, 4096);
  size_t breaks = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    if (!std::isnan(q[i].value)) continue;
    ++breaks;
    EXPECT_EQ(q[i].index, 54321);
    // Stops the test before the neighbours on either side are read out of range.
    ASSERT_TRUE(i > 0 && i + 1 < q.size());
    EXPECT_LT(q[i - 1].index, 54321);
    EXPECT_GT(q[i + 1].index, 54321);
  }
  // Without this count the loop above would pass even if no break came out.
  EXPECT_EQ(breaks, 1u);
}

TEST(NiceTicksTest, Table) {
  // Ticks are multiples of a round step inside the range, and wanted is only a guide: 0 to 1.99
  // with 8 wanted gives four ticks, 0 to 10 with 5 wanted gives six.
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
    // The tolerance scales with high, so each row of the table needs a positive high.
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-12 * c.high);
  }
  EXPECT_TRUE(NiceTicks(1, 1, 5).empty());
}

// Every label of an axis in one form: not "2000000" beside "1e+07".
TEST(TickLabelsTest, OneFormatPerAxis) {
  // The tick needing the most digits sets them for the whole axis: 0.25 turns 0 into "0.00", and
  // 2.5e7 turns 5e7 into "5.0e+07".
  const struct {
    std::vector<double> ticks;
    std::vector<std::string> labels;
  } cases[] = {
      {{0, 0.5, 1, 1.5}, {"0.0", "0.5", "1.0", "1.5"}},
      {{0, 0.25, 0.5}, {"0.00", "0.25", "0.50"}},
      {{-200, 0, 200}, {"-200", "0", "200"}},
      {{2e6, 4e6, 6e6, 8e6, 1e7}, {"2.0e+06", "4.0e+06", "6.0e+06", "8.0e+06", "1.0e+07"}},
      {{0, 2.5e7, 5e7}, {"0.0e+00", "2.5e+07", "5.0e+07"}},
      {{0, 2e-5, 4e-5}, {"0e+00", "2e-05", "4e-05"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TickLabels(c.ticks), c.labels) << c.labels[0];
}

// The text of every element of a class, in document order.
std::vector<std::string> Elements(const std::string& svg, const std::string& start) {
  std::vector<std::string> out;
  // Takes only the opening tag, up to but without its first '>'.
  for (size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1))
    out.push_back(svg.substr(at, svg.find('>', at) - at));
  return out;
}

TEST(SvgPlotTest, UnitsGetPanelsOfTheirOwnUnderOneTimeAxis) {
  Series speed{"Speed", "1/min", {0, 1, 2}, {1000, 1500, 1200}};
  Series torque{"Torque", "Nm", {0, 1, 2}, {-5, 5, 0}};
  Series torque2{"Torque B", "Nm", {0, 1, 2}, {1, 2, 3}};
  std::string svg = SvgPlot(PlotText{"Run", "Time [s]", ""}, {speed, torque, torque2});
  EXPECT_EQ(Elements(svg, "<g class=\"panel\"").size(), 2u);
  EXPECT_NE(svg.find("data-unit=\"1/min\""), std::string::npos);
  EXPECT_NE(svg.find("data-unit=\"Nm\""), std::string::npos);
  // The time axis is labelled once, under the lowest panel.
  EXPECT_EQ(Elements(svg, "<text class=\"xlabel\"").size(), 1u);
  // Both panels share the span 0 to 2; ticks labelled under each would double this count.
  EXPECT_EQ(Elements(svg, "<text class=\"xtick\"").size(),
            NiceTicks(0, 2, 8).size());
}

TEST(SvgPlotTest, AnUndefinedValueSplitsTheLineAndTheLegendHoldsTheLongestName) {
  const std::string longName(60, 'W');
  Series a{longName, "V", {0, 1, 2, 3, 4}, {1, 2, std::nan(""), 4, 5}};
  std::string svg = SvgPlot(PlotText{"Run", "value number", ""}, {a});
  std::vector<std::string> lines = Elements(svg, "<polyline");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) {
    size_t points = l.find("points=\"") + 8;
    std::string list = l.substr(points, l.find('"', points) - points);
    // Each point is one "x,y" pair, so commas count points: two before the NaN and two after it.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 2) << list;
  }
  // The document is wide enough for the legend's text at a generous 7.5 pixels a character.
  size_t at = svg.find("width=\"") + 7;
  double width = std::stod(svg.substr(at, svg.find('"', at) - at));
  // The 60-character name gives 7.5 × 64 = 480, so the width must reach at least kPlotColumns +
  // 620.
  EXPECT_GE(width, 90 + kPlotColumns + 20 + 30 + 7.5 * (longName.size() + 4));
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
  // Series b has only two points, so three commas also show that the first polyline belongs to a.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 3);
  EXPECT_NE(svg.find("<polyline", first + 1), std::string::npos);
}

}  // namespace
}  // namespace vekcli
