/*
 * Reduces long runs of numbers to drawable points and writes line charts as SVG text. An Envelope
 * is fed values in order through Add, which tracks the extremes and the first break of the current
 * pixel column and moves them into its point list once a later value arrives. SvgPlot takes
 * finished x and y vectors, groups the series by unit into stacked panels, and gets its axis marks
 * from NiceTicks and TickLabels. Nothing here joins the two halves, so a caller has to turn kept
 * points into series. They share one convention: a NaN value written by the envelope is where
 * SvgPlot interrupts a line.
 */
#include "tools/vekorv/plot.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vekorv/core/text.h"

namespace vekcli {

// ---- Envelope ----

Envelope::Envelope(int64_t total, int columns)
    : total_(total < 0 ? 0 : total),
      columns_(columns < 1 ? 1 : columns),
      keepAll_(total_ <= 2 * static_cast<int64_t>(columns_)) {
  // Later column ends come from CloseColumn. Without keepAll_ there are more than two values per
  // column, so this quotient is at least 2: 2001 values in 800 columns give 2.
  if (!keepAll_) columnEnd_ = total_ / columns_;
  if (!keepAll_ && columnEnd_ == 0) columnEnd_ = 1;
}

namespace {

// The points of one column in index order: its smallest and largest value and its break.
void EmitColumn(bool hasMin, const IndexedValue& lo, const IndexedValue& hi, int64_t gapAt,
                std::vector<IndexedValue>* out) {
  // Three slots are the most a column can need: minimum, maximum and break. When both extremes
  // share an index, only one point is written for them.
  IndexedValue p[3];
  int n = 0;
  if (hasMin) {
    p[n++] = lo;
    if (hi.index != lo.index) p[n++] = hi;
  }
  if (gapAt >= 0) p[n++] = {gapAt, std::nan("")};
  // Sorting restores the order of the data: a minimum at 7, a maximum at 3 and a break at 5 come
  // out as 3, 5, 7. Indices cannot tie, since a break never stands on a usable value.
  std::sort(p, p + n, [](const IndexedValue& a, const IndexedValue& b) { return a.index < b.index; });
  for (int i = 0; i < n; ++i) out->push_back(p[i]);
}

}  // namespace

// Moves the finished column into points_ and clears the per-column state. min_ and max_ keep their
// old values, so they mean something only while hasMin_ is set. The next end is computed from the
// column number, not by adding a fixed width, so rounding does not pile up: 2001 values in 800
// columns end the first columns at 2, 5 and 7.
void Envelope::CloseColumn() {
  EmitColumn(hasMin_, min_, max_, gapAt_, &points_);
  hasMin_ = false;
  gapAt_ = -1;
  ++column_;
  // Column c covers the indices [c × total / columns, (c + 1) × total / columns).
  columnEnd_ = (static_cast<int64_t>(column_) + 1) * total_ / columns_;
}

// Pieces of any length may be fed, because the column state carries over between calls. A column
// is closed only when a value beyond it arrives, so the last one is still open after all values
// are in, and Points() has to add it. Values beyond total_ gather in one extra column after the
// last.
void Envelope::Add(const double* values, size_t n) {
  if (keepAll_) {
    for (size_t k = 0; k < n; ++k, ++next_) {
      double v = values[k];
      // A break is stored only after a usable point, so undefined values at the very start leave
      // nothing. For example undefined, 1, NaN, NaN, 3 is kept as 1 at index 1, NaN at index 2 and
      // 3 at index 4.
      if (!std::isnan(v) && v != kUndefined)
        points_.push_back({next_, v});
      else if (!points_.empty() && !std::isnan(points_.back().value))
        points_.push_back({next_, std::nan("")});
    }
    return;
  }
  size_t k = 0;
  while (k < n) {
    while (next_ >= columnEnd_ && column_ < columns_) CloseColumn();
    // The values of the current column in this piece, in one tight loop.
    int64_t room = column_ < columns_ ? columnEnd_ - next_ : static_cast<int64_t>(n - k);
    // The closing loop leaves next_ short of columnEnd_, so room is at least 1 and each pass moves
    // k forward.
    size_t m = std::min(n - k, static_cast<size_t>(room));
    const double* v = values + k;
    // First the smallest and largest value, in SSE2 registers (NaNs and the
    // undefined value masked out); then where they stand: the first smallest and the last
    // largest, so a flat column still gives two points.
    const __m128d undefined = _mm_set1_pd(kUndefined);
    const __m128d plusInf = _mm_set1_pd(INFINITY), minusInf = _mm_set1_pd(-INFINITY);
    // Eight values a step into four pairs of accumulators, so that no minimum waits for the
    // one before it.
    __m128d lo[4] = {plusInf, plusInf, plusInf, plusInf};
    __m128d hi[4] = {minusInf, minusInf, minusInf, minusInf};
    __m128d good = _mm_castsi128_pd(_mm_set1_epi32(-1));
    size_t j = 0;
    for (; j + 8 <= m; j += 8) {
      for (int q = 0; q < 4; ++q) {
        const __m128d a = _mm_loadu_pd(v + j + 2 * q);
        // A value equals itself unless it is NaN, so ok has its bits set just in the lanes with a
        // usable value. The other lanes are replaced by +inf for the minimum and -inf for the
        // maximum, which cannot displace a real extreme.
        const __m128d ok = _mm_and_pd(_mm_cmpeq_pd(a, a), _mm_cmpneq_pd(a, undefined));
        good = _mm_and_pd(good, ok);
        lo[q] = _mm_min_pd(lo[q], _mm_or_pd(_mm_and_pd(ok, a), _mm_andnot_pd(ok, plusInf)));
        hi[q] = _mm_max_pd(hi[q], _mm_or_pd(_mm_and_pd(ok, a), _mm_andnot_pd(ok, minusInf)));
      }
    }
    const __m128d lo01 = _mm_min_pd(_mm_min_pd(lo[0], lo[1]), _mm_min_pd(lo[2], lo[3]));
    const __m128d hi01 = _mm_max_pd(_mm_max_pd(hi[0], hi[1]), _mm_max_pd(hi[2], hi[3]));
    double los[2], his[2];
    _mm_storeu_pd(los, lo01);
    _mm_storeu_pd(his, hi01);
    double low = std::min(los[0], los[1]), high = std::max(his[0], his[1]);
    // The mask holds one sign bit per lane, and 3 means that no step of eight met a bad value.
    // Otherwise the piece is walked again to find the break, but only while the column has none
    // yet.
    bool anyBad = _mm_movemask_pd(good) != 3;
    for (; j < m; ++j) {
      double x = v[j];
      if (std::isnan(x) || x == kUndefined) {
        anyBad = true;
        continue;
      }
      low = std::min(low, x);
      high = std::max(high, x);
    }
    if (anyBad && gapAt_ < 0)
      for (size_t b = 0; b < m; ++b)
        if (std::isnan(v[b]) || v[b] == kUndefined) {
          gapAt_ = next_ + static_cast<int64_t>(b);
          break;
        }
    // The extremes are finite or infinite but never the undefined value, so equality finds them.
    size_t first = 0, last = m;
    // last is one past the position found, so 0 means no match, as m does for first. Blocks of
    // four without a match are skipped, then single values settle the exact place.
    const __m128d lowV = _mm_set1_pd(low), highV = _mm_set1_pd(high);
    auto none = [](const double* p, __m128d x) {  // none of p[0] .. p[3] equals x
      return _mm_movemask_pd(_mm_or_pd(_mm_cmpeq_pd(_mm_loadu_pd(p), x),
                                       _mm_cmpeq_pd(_mm_loadu_pd(p + 2), x))) == 0;
    };
    while (first + 4 <= m && none(v + first, lowV)) first += 4;
    while (first < m && v[first] != low) ++first;
    while (last >= 4 && none(v + last - 4, highV)) last -= 4;
    while (last > 0 && v[last - 1] != high) --last;
    // A piece without usable values leaves low at +inf and high at -inf; nothing matches and the
    // extremes from earlier pieces stay.
    if (first < m && last > 0) {
      int64_t lowAt = next_ + static_cast<int64_t>(first);
      int64_t highAt = next_ + static_cast<int64_t>(last - 1);
      // The strict < keeps the earliest minimum and the >= moves on to the latest maximum, also
      // across pieces: a column fed as {3, 3} and {3} has its minimum at the first value and its
      // maximum at the third.
      if (!hasMin_ || low < min_.value) min_ = {lowAt, low};
      if (!hasMin_ || high >= max_.value) max_ = {highAt, high};
      hasMin_ = true;
    }
    k += m;
    next_ += static_cast<int64_t>(m);
  }
}

// Adds the open column to a copy without closing it, so feeding can go on after a call.
std::vector<IndexedValue> Envelope::Points() const {
  std::vector<IndexedValue> out = points_;
  if (!keepAll_) EmitColumn(hasMin_, min_, max_, gapAt_, &out);
  return out;
}

// ---- Ticks ----

std::vector<double> NiceTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  // Written as a negation so that a NaN limit also returns no ticks.
  if (!(high > low) || wanted < 1) return ticks;
  double raw = (high - low) / wanted;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  // Takes the first multiple that reaches raw. From 0 to 10 with wanted 4, raw is 2.5 and power 1,
  // so the step is 5 and the ticks are 0, 5 and 10.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // Each tick is computed afresh as k × step, so errors do not add up. The 1e-9 lets a limit that
  // misses a multiple by rounding alone keep its tick.
  double first = std::ceil(low / step - 1e-9);
  for (double k = first;; k += 1) {
    double t = k * step;
    if (t > high + step * 1e-9) break;
    // Values that should be 0 come out as tiny remainders: snap them.
    if (std::fabs(t) < step * 1e-9) t = 0;
    ticks.push_back(t);
    // Near 1e17 with a step of 2, k + 1 equals k in a double and t would never pass high; this
    // bound ends the loop.
    if (ticks.size() > 100) break;
  }
  return ticks;
}

// ---- SVG ----

std::string XmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the ampersands written here are not escaped again. Single quotes
  // pass unchanged, so an attribute holding the result needs double quotes.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Takes the step from the first two ticks, so it expects even spacing, as NiceTicks gives; a lone
// tick serves as its own step.
std::vector<std::string> TickLabels(const std::vector<double>& ticks) {
  std::vector<std::string> labels;
  if (ticks.empty()) return labels;
  const double step = ticks.size() > 1 ? std::fabs(ticks[1] - ticks[0]) : std::fabs(ticks[0]);
  double biggest = 0;
  for (double t : ticks) biggest = std::max(biggest, std::fabs(t));
  char text[64];
  const bool exponent = biggest >= 1e7 || (step > 0 && step < 1e-4);
  if (exponent) {
    // Enough digits after the point that the step shows: 2.5e+06, 5.0e+06, 7.5e+06.
    const int power = biggest > 0 ? static_cast<int>(std::floor(std::log10(biggest))) : 0;
    const int stepPower = step > 0 ? static_cast<int>(std::floor(std::log10(step) + 1e-9)) : power;
    // For 0, 5e6 and 1e7 the powers are 7 and 6, so one digit is kept: 0.0e+00, 5.0e+06, 1.0e+07.
    int digits = std::clamp(power - stepPower, 0, 15);
    // A step of 2.5 × 10^k needs one digit more than its power.
    if (step > 0 && std::fabs(step / std::pow(10.0, stepPower) - std::round(step / std::pow(10.0, stepPower))) > 1e-6)
      digits = std::min(digits + 1, 15);
    for (double t : ticks) {
      std::snprintf(text, sizeof text, "%.*e", digits, t);
      labels.push_back(text);
    }
    return labels;
  }
  int decimals = 0;
  // A step of 0.05 gives 1.3, rounded up to 2 decimals. The 1e-9 keeps a rounding error in the
  // logarithm of 0.1 from adding a second decimal.
  if (step > 0 && step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  // 0.25 needs two decimals where its power gives one.
  if (step > 0) {
    const double scaled = step * std::pow(10.0, decimals);
    if (std::fabs(scaled - std::round(scaled)) > 1e-6) ++decimals;
  }
  for (double t : ticks) {
    std::snprintf(text, sizeof text, "%.*f", std::min(decimals, 12), t);
    labels.push_back(text);
  }
  return labels;
}

namespace {

// Chosen by a series' position in the whole list, not in its panel; the ninth series repeats the
// first colour.
const char* const kColours[] = {"#1f5fa8", "#c8501e", "#2e8b3a", "#8b2e8b",
                                "#b08a00", "#008b8b", "#5a5a5a", "#d02c5c"};

std::string Px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Widens the limits it is given and never resets them, so several series fold into one range.
// Callers start at +inf and -inf; without a finite value low stays above high, which they test
// for.
void Range(const std::vector<double>& values, double* low, double* high) {
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    *low = std::min(*low, v);
    *high = std::max(*high, v);
  }
}

}  // namespace

namespace {

// The width of a text in the 12-pixel sans-serif font, a little generous, so that a legend is
// never narrower than its names.
double TextWidth(const std::string& text) { return 7.5 * static_cast<double>(DisplayWidth(text)); }

// The text in more is appended as it stands, so it must bring its own leading space.
std::string Line(double x1, double y1, double x2, double y2, const std::string& more) {
  return "<line x1=\"" + Px(x1) + "\" y1=\"" + Px(y1) + "\" x2=\"" + Px(x2) + "\" y2=\"" + Px(y2) +
         "\"" + more + "/>";
}

}  // namespace

// The layout is settled before any text is written, because the root element states the full size.
// Without series it still draws one panel, over default ranges.
std::string SvgPlot(const PlotText& text, const std::vector<Series>& series) {
  // The panels: one per unit, in the order the series bring them.
  std::vector<std::string> units;
  std::vector<size_t> panelOf(series.size());
  for (size_t i = 0; i < series.size(); ++i) {
    auto at = std::find(units.begin(), units.end(), series[i].unit);
    // For a new unit this is the index that the push below fills: V, A, V give panels 0, 1, 0.
    panelOf[i] = static_cast<size_t>(at - units.begin());
    if (at == units.end()) units.push_back(series[i].unit);
  }
  if (units.empty()) units.push_back("");
  const size_t panels = units.size();

  double legendWidth = 120;
  for (const Series& s : series) {
    std::string label = s.name + (s.unit.empty() ? "" : " [" + s.unit + "]");
    // The name starts 30 pixels into the legend, after the line sample; the other 10 are margin.
    legendWidth = std::max(legendWidth, 40 + TextWidth(label));
  }
  const double left = 90, top = 50, width = kPlotColumns;
  // Several panels share 560 pixels but none gets less than 160: two have 280 each, and from four
  // on the picture grows.
  const double panelHeight = panels == 1 ? 400 : std::max(160.0, 560.0 / static_cast<double>(panels));
  const double panelGap = 16;
  const double plotsHeight = panelHeight * static_cast<double>(panels) +
                             panelGap * static_cast<double>(panels - 1);
  double legendsHeight = 0;
  for (size_t p = 0; p < panels; ++p) {
    double n = 0;
    for (size_t i = 0; i < series.size(); ++i) n += panelOf[i] == p;
    // The part of a legend that reaches below its panel: 20 series in a single panel need 410
    // pixels, 10 more than its height.
    legendsHeight = std::max(legendsHeight, 20 * n + 10 - panelHeight);
  }
  const double totalWidth = left + width + 20 + legendWidth;
  const double totalHeight = top + plotsHeight + std::max(0.0, legendsHeight) + 70;
  std::string title = text.title;

  // One x range for all panels.
  double xLow = INFINITY, xHigh = -INFINITY;
  for (const Series& s : series) Range(s.x, &xLow, &xHigh);
  if (!(xLow <= xHigh)) xLow = 0, xHigh = 1;
  // A single x value would otherwise make X divide by zero.
  if (xLow == xHigh) xLow -= 0.5, xHigh += 0.5;
  auto X = [&](double x) { return left + (x - xLow) / (xHigh - xLow) * width; };
  std::vector<double> xt = NiceTicks(xLow, xHigh, 8);
  std::vector<std::string> xl = TickLabels(xt);

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(totalWidth) + "\" height=\"" +
         Px(totalHeight) + "\" viewBox=\"0 0 " + Px(totalWidth) + " " + Px(totalHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + Px(left + width / 2) +
         "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" + XmlEscape(title) + "</text>\n";

  for (size_t p = 0; p < panels; ++p) {
    const double ptop = top + static_cast<double>(p) * (panelHeight + panelGap);
    const double pbottom = ptop + panelHeight;
    double yLow = INFINITY, yHigh = -INFINITY;
    for (size_t i = 0; i < series.size(); ++i)
      if (panelOf[i] == p) Range(series[i].y, &yLow, &yHigh);
    if (!(yLow <= yHigh)) yLow = 0, yHigh = 1;
    if (yLow == yHigh) {
      // Lines flat at 5 get the range 4.5 to 5.5; at 0 a tenth of the value would leave the range
      // empty, so 1 is used.
      double d = yLow == 0 ? 1 : std::fabs(yLow) * 0.1;
      yLow -= d, yHigh += d;
    }
    // A little air above and below the lines.
    double pad = (yHigh - yLow) * 0.04;
    yLow -= pad, yHigh += pad;
    // SVG counts y downwards, hence the subtraction from the panel's bottom.
    auto Y = [&](double y) { return pbottom - (y - yLow) / (yHigh - yLow) * panelHeight; };

    svg += "<g class=\"panel\" data-unit=\"" + XmlEscape(units[p]) + "\">\n";
    svg += "<g class=\"axes\" stroke=\"black\" fill=\"none\">\n";
    svg += Line(left, pbottom, left + width, pbottom, "") + "\n";
    svg += Line(left, ptop, left, pbottom, "") + "\n";
    svg += "</g>\n<g class=\"ticks\">\n";
    const bool lowest = p + 1 == panels;
    for (size_t k = 0; k < xt.size(); ++k) {
      double x = X(xt[k]);
      svg += Line(x, pbottom, x, pbottom + 5, " stroke=\"black\"");
      svg += Line(x, ptop, x, pbottom, " stroke=\"#e0e0e0\"");
      if (lowest)
        svg += "<text class=\"xtick\" x=\"" + Px(x) + "\" y=\"" + Px(pbottom + 20) +
               "\" text-anchor=\"middle\">" + xl[k] + "</text>";
      svg += "\n";
    }
    std::vector<double> yt = NiceTicks(yLow, yHigh, panels == 1 ? 6 : 5);
    std::vector<std::string> yl = TickLabels(yt);
    for (size_t k = 0; k < yt.size(); ++k) {
      double y = Y(yt[k]);
      svg += Line(left - 5, y, left, y, " stroke=\"black\"");
      svg += Line(left, y, left + width, y, " stroke=\"#e0e0e0\"");
      svg += "<text class=\"ytick\" x=\"" + Px(left - 8) + "\" y=\"" + Px(y + 4) +
             "\" text-anchor=\"end\">" + yl[k] + "</text>\n";
    }
    svg += "</g>\n";
    std::string yLabel = units[p];
    if (yLabel.empty() && panels == 1) yLabel = text.yLabel;
    const double mid = (ptop + pbottom) / 2;
    svg += "<text class=\"ylabel\" x=\"20\" y=\"" + Px(mid) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + Px(mid) + ")\">" +
           XmlEscape(yLabel) + "</text>\n";

    // The lines: one polyline per unbroken run of points.
    for (size_t i = 0; i < series.size(); ++i) {
      if (panelOf[i] != p) continue;
      const Series& s = series[i];
      const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
      const std::string head = "<polyline class=\"series\" data-name=\"" + XmlEscape(s.name) +
                               "\" fill=\"none\" stroke-width=\"1\" stroke-linecap=\"round\" stroke=\"" +
                               colour + "\" points=\"";
      size_t n = std::min(s.x.size(), s.y.size());
      bool open = false;
      for (size_t k = 0; k < n; ++k) {
        // A NaN ends the element in progress, and the next number starts another with head.
        // Further NaNs find open false and write nothing.
        if (std::isnan(s.y[k])) {
          if (open) svg += "\"/>\n";
          open = false;
          continue;
        }
        svg += open ? " " : head;
        open = true;
        svg += Px(X(s.x[k]));
        svg.push_back(',');
        svg += Px(Y(s.y[k]));
      }
      if (open) svg += "\"/>\n";
    }
    // The legend of the panel, beside it.
    svg += "<g class=\"legend\">\n";
    double row = 0;
    for (size_t i = 0; i < series.size(); ++i) {
      if (panelOf[i] != p) continue;
      const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
      // row counts this panel's series only, while the colour goes by i as for the polylines, so
      // sample and line match.
      double y = ptop + 10 + 20 * row++;
      double x = left + width + 20;
      std::string label = series[i].name;
      if (!series[i].unit.empty()) label += " [" + series[i].unit + "]";
      svg += Line(x, y, x + 24, y, " stroke-width=\"2\" stroke=\"" + std::string(colour) + "\"");
      svg += "<text x=\"" + Px(x + 30) + "\" y=\"" + Px(y + 4) + "\">" + XmlEscape(label) +
             "</text>\n";
    }
    svg += "</g>\n</g>\n";
  }
  svg += "<text class=\"xlabel\" x=\"" + Px(left + width / 2) + "\" y=\"" +
         Px(top + plotsHeight + 45) + "\" text-anchor=\"middle\">" + XmlEscape(text.xLabel) +
         "</text>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace vekcli
