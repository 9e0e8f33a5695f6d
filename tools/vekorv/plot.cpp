#include "tools/vekorv/plot.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vekorv/text.h"

namespace vekcli {

// ---- Envelope ----

Envelope::Envelope(int64_t total, int columns)
    : total_(total < 0 ? 0 : total),
      columns_(columns < 1 ? 1 : columns),
      keepAll_(total_ <= 2 * static_cast<int64_t>(columns_)) {
  if (!keepAll_) columnEnd_ = total_ / columns_;
  if (!keepAll_ && columnEnd_ == 0) columnEnd_ = 1;
}

void Envelope::CloseColumn() {
  if (hasMin_) {
    if (min_.index <= max_.index) {
      points_.push_back(min_);
      if (max_.index != min_.index) points_.push_back(max_);
    } else {
      points_.push_back(max_);
      points_.push_back(min_);
    }
  }
  hasMin_ = false;
  ++column_;
  // Column c covers the indices [c × total / columns, (c + 1) × total / columns).
  columnEnd_ = (static_cast<int64_t>(column_) + 1) * total_ / columns_;
}

void Envelope::Add(const double* values, size_t n) {
  if (keepAll_) {
    for (size_t k = 0; k < n; ++k, ++next_) {
      double v = values[k];
      if (!std::isnan(v) && v != kUndefined) points_.push_back({next_, v});
    }
    return;
  }
  size_t k = 0;
  while (k < n) {
    while (next_ >= columnEnd_ && column_ < columns_) CloseColumn();
    // The values of the current column in this piece, in one tight loop.
    int64_t room = column_ < columns_ ? columnEnd_ - next_ : static_cast<int64_t>(n - k);
    size_t m = std::min(n - k, static_cast<size_t>(room));
    const double* v = values + k;
    // First the smallest and largest value, two at a time in SSE2 registers (NaNs and the
    // undefined value masked out); then where they stand: the first smallest and the last
    // largest, so a flat column still gives two points.
    const __m128d undefined = _mm_set1_pd(kUndefined);
    const __m128d plusInf = _mm_set1_pd(INFINITY), minusInf = _mm_set1_pd(-INFINITY);
    __m128d lo0 = plusInf, lo1 = plusInf, hi0 = minusInf, hi1 = minusInf;
    size_t j = 0;
    for (; j + 4 <= m; j += 4) {
      __m128d a = _mm_loadu_pd(v + j), b = _mm_loadu_pd(v + j + 2);
      __m128d okA = _mm_and_pd(_mm_cmpeq_pd(a, a), _mm_cmpneq_pd(a, undefined));
      __m128d okB = _mm_and_pd(_mm_cmpeq_pd(b, b), _mm_cmpneq_pd(b, undefined));
      lo0 = _mm_min_pd(lo0, _mm_or_pd(_mm_and_pd(okA, a), _mm_andnot_pd(okA, plusInf)));
      lo1 = _mm_min_pd(lo1, _mm_or_pd(_mm_and_pd(okB, b), _mm_andnot_pd(okB, plusInf)));
      hi0 = _mm_max_pd(hi0, _mm_or_pd(_mm_and_pd(okA, a), _mm_andnot_pd(okA, minusInf)));
      hi1 = _mm_max_pd(hi1, _mm_or_pd(_mm_and_pd(okB, b), _mm_andnot_pd(okB, minusInf)));
    }
    double lo[2], hi[2];
    _mm_storeu_pd(lo, _mm_min_pd(lo0, lo1));
    _mm_storeu_pd(hi, _mm_max_pd(hi0, hi1));
    double low = std::min(lo[0], lo[1]), high = std::max(hi[0], hi[1]);
    for (; j < m; ++j) {
      double x = v[j];
      if (std::isnan(x) || x == kUndefined) continue;
      low = std::min(low, x);
      high = std::max(high, x);
    }
    // The extremes are finite or infinite but never the undefined value, so equality finds them.
    size_t first = 0, last = m;
    const __m128d lowV = _mm_set1_pd(low), highV = _mm_set1_pd(high);
    while (first + 2 <= m && _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(v + first), lowV)) == 0)
      first += 2;
    while (first < m && v[first] != low) ++first;
    while (last >= 2 && _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(v + last - 2), highV)) == 0)
      last -= 2;
    while (last > 0 && v[last - 1] != high) --last;
    if (first < m && last > 0) {
      int64_t lowAt = next_ + static_cast<int64_t>(first);
      int64_t highAt = next_ + static_cast<int64_t>(last - 1);
      if (!hasMin_ || low < min_.value) min_ = {lowAt, low};
      if (!hasMin_ || high >= max_.value) max_ = {highAt, high};
      hasMin_ = true;
    }
    k += m;
    next_ += static_cast<int64_t>(m);
  }
}

std::vector<IndexedValue> Envelope::Points() const {
  std::vector<IndexedValue> out = points_;
  if (!keepAll_ && hasMin_) {
    if (min_.index <= max_.index) {
      out.push_back(min_);
      if (max_.index != min_.index) out.push_back(max_);
    } else {
      out.push_back(max_);
      out.push_back(min_);
    }
  }
  return out;
}

// ---- Ticks ----

std::vector<double> NiceTicks(double low, double high, int wanted) {
  std::vector<double> ticks;
  if (!(high > low) || wanted < 1) return ticks;
  double raw = (high - low) / wanted;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  double first = std::ceil(low / step - 1e-9);
  for (double k = first;; k += 1) {
    double t = k * step;
    if (t > high + step * 1e-9) break;
    // Values that should be 0 come out as tiny remainders: snap them.
    if (std::fabs(t) < step * 1e-9) t = 0;
    ticks.push_back(t);
    if (ticks.size() > 100) break;
  }
  return ticks;
}

// ---- SVG ----

std::string XmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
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

namespace {

const char* const kColours[] = {"#1f5fa8", "#c8501e", "#2e8b3a", "#8b2e8b",
                                "#b08a00", "#008b8b", "#5a5a5a", "#d02c5c"};

// Tick label: short and without noise digits of the step.
std::string TickLabel(double t, double step) {
  char text[64];
  int decimals = 0;
  if (step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  if (decimals > 12 || std::fabs(t) >= 1e7) {
    std::snprintf(text, sizeof text, "%g", t);
  } else {
    std::snprintf(text, sizeof text, "%.*f", decimals, t);
  }
  return text;
}

std::string Px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

void Range(const std::vector<double>& values, double* low, double* high) {
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    *low = std::min(*low, v);
    *high = std::max(*high, v);
  }
}

}  // namespace

std::string SvgPlot(const PlotText& text, const std::vector<Series>& series) {
  const double left = 90, top = 50, width = kPlotColumns, height = 400;
  const double legendWidth = 180;
  const double totalWidth = left + width + 20 + legendWidth, totalHeight = top + height + 70;

  double xLow = INFINITY, xHigh = -INFINITY, yLow = INFINITY, yHigh = -INFINITY;
  for (const Series& s : series) {
    Range(s.x, &xLow, &xHigh);
    Range(s.y, &yLow, &yHigh);
  }
  if (!(xLow <= xHigh)) xLow = 0, xHigh = 1;
  if (!(yLow <= yHigh)) yLow = 0, yHigh = 1;
  if (xLow == xHigh) xLow -= 0.5, xHigh += 0.5;
  if (yLow == yHigh) {
    double d = yLow == 0 ? 1 : std::fabs(yLow) * 0.1;
    yLow -= d, yHigh += d;
  }
  // A little air above and below the lines.
  double pad = (yHigh - yLow) * 0.04;
  yLow -= pad, yHigh += pad;

  auto X = [&](double x) { return left + (x - xLow) / (xHigh - xLow) * width; };
  auto Y = [&](double y) { return top + height - (y - yLow) / (yHigh - yLow) * height; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(totalWidth) + "\" height=\"" +
         Px(totalHeight) + "\" viewBox=\"0 0 " + Px(totalWidth) + " " + Px(totalHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text class=\"title\" x=\"" + Px(left + width / 2) +
         "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" + XmlEscape(text.title) +
         "</text>\n";

  // Axes with ticks, grid lines and labels.
  svg += "<g class=\"axes\" stroke=\"black\" fill=\"none\">\n";
  svg += "<line x1=\"" + Px(left) + "\" y1=\"" + Px(top + height) + "\" x2=\"" + Px(left + width) +
         "\" y2=\"" + Px(top + height) + "\"/>\n";
  svg += "<line x1=\"" + Px(left) + "\" y1=\"" + Px(top) + "\" x2=\"" + Px(left) + "\" y2=\"" +
         Px(top + height) + "\"/>\n";
  svg += "</g>\n";
  std::vector<double> xt = NiceTicks(xLow, xHigh, 8), yt = NiceTicks(yLow, yHigh, 6);
  double xStep = xt.size() > 1 ? xt[1] - xt[0] : 1, yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
  svg += "<g class=\"ticks\">\n";
  for (double t : xt) {
    double x = X(t);
    svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(top + height) + "\" x2=\"" + Px(x) + "\" y2=\"" +
           Px(top + height + 5) + "\" stroke=\"black\"/>";
    svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(top) + "\" x2=\"" + Px(x) + "\" y2=\"" +
           Px(top + height) + "\" stroke=\"#e0e0e0\"/>";
    svg += "<text x=\"" + Px(x) + "\" y=\"" + Px(top + height + 20) + "\" text-anchor=\"middle\">" +
           TickLabel(t, xStep) + "</text>\n";
  }
  for (double t : yt) {
    double y = Y(t);
    svg += "<line x1=\"" + Px(left - 5) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(left) + "\" y2=\"" +
           Px(y) + "\" stroke=\"black\"/>";
    svg += "<line x1=\"" + Px(left) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(left + width) +
           "\" y2=\"" + Px(y) + "\" stroke=\"#e0e0e0\"/>";
    svg += "<text x=\"" + Px(left - 8) + "\" y=\"" + Px(y + 4) + "\" text-anchor=\"end\">" +
           TickLabel(t, yStep) + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text class=\"xlabel\" x=\"" + Px(left + width / 2) + "\" y=\"" + Px(top + height + 45) +
         "\" text-anchor=\"middle\">" + XmlEscape(text.xLabel) + "</text>\n";
  svg += "<text class=\"ylabel\" x=\"20\" y=\"" + Px(top + height / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + Px(top + height / 2) + ")\">" +
         XmlEscape(text.yLabel) + "</text>\n";

  // The lines, then the legend.
  for (size_t i = 0; i < series.size(); ++i) {
    const Series& s = series[i];
    const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
    svg += "<polyline class=\"series\" data-name=\"" + XmlEscape(s.name) +
           "\" fill=\"none\" stroke-width=\"1\" stroke=\"" + colour + "\" points=\"";
    size_t n = std::min(s.x.size(), s.y.size());
    for (size_t k = 0; k < n; ++k) {
      if (k) svg.push_back(' ');
      svg += Px(X(s.x[k]));
      svg.push_back(',');
      svg += Px(Y(s.y[k]));
    }
    svg += "\"/>\n";
  }
  svg += "<g class=\"legend\">\n";
  for (size_t i = 0; i < series.size(); ++i) {
    const char* colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
    double y = top + 10 + 20 * static_cast<double>(i);
    double x = left + width + 20;
    std::string label = series[i].name;
    if (!series[i].unit.empty()) label += " [" + series[i].unit + "]";
    svg += "<line x1=\"" + Px(x) + "\" y1=\"" + Px(y) + "\" x2=\"" + Px(x + 24) + "\" y2=\"" +
           Px(y) + "\" stroke-width=\"2\" stroke=\"" + colour + "\"/>";
    svg +=
        "<text x=\"" + Px(x + 30) + "\" y=\"" + Px(y + 4) + "\">" + XmlEscape(label) + "</text>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace vekcli
