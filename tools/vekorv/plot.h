// Line plots as SVG: the min/max envelope that reduces a long channel to a few points per pixel
// column, the choice of round tick values, and the SVG text with axes, ticks, title and legend.
#ifndef VEKORV_TOOLS_VEKORV_PLOT_H_
#define VEKORV_TOOLS_VEKORV_PLOT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vekcli {

// One point of a series: the 0-based value number and the value.
struct IndexedValue {
  int64_t index;
  double value;
};

// Reduces total values, fed in order, to what a plot of `columns` pixel columns can show. A
// series of at most 2 × columns values keeps every value; a longer one keeps, per column, its
// smallest and its largest value in the order they occur (two points per column), so peaks are
// never lost. Undefined values (the driver's stand-in) and NaNs are no points: where they stand
// the points hold a break, a point whose value is NaN (one per run of them, and one per column
// of a long series that holds any), so a plot draws a gap there.
class Envelope {
 public:
  Envelope(int64_t total, int columns);
  void Add(const double* values, size_t n);
  // The points kept, in index order.
  std::vector<IndexedValue> Points() const;

 private:
  void CloseColumn();
  int64_t total_;
  int columns_;
  bool keepAll_;
  int64_t next_ = 0;  // index of the next value fed
  int column_ = 0;
  int64_t columnEnd_ = 0;  // first index beyond the current column
  bool hasMin_ = false;
  IndexedValue min_{0, 0}, max_{0, 0};
  int64_t gapAt_ = -1;  // the first undefined index of the current column; -1 none
  std::vector<IndexedValue> points_;
};

// Round tick values (1, 2 or 5 times a power of ten apart) covering [low, high], at most about
// `wanted` + 1 of them. low < high.
std::vector<double> NiceTicks(double low, double high, int wanted);

// One line of the plot, in data coordinates.
struct Series {
  std::string name;
  std::string unit;
  std::vector<double> x;
  std::vector<double> y;
};

struct PlotText {
  std::string title;
  std::string xLabel;
  std::string yLabel;
};

// The plot area's width in pixels: the number of envelope columns a channel needs.
inline constexpr int kPlotColumns = 800;

// The whole SVG document: one panel per unit (in the order the series bring them), stacked under
// one shared x axis, each with its own y axis labelled with its unit and a legend beside it that
// is as wide as its longest name; one polyline per unbroken run of a series (a point whose y is
// NaN breaks the line), the title, and the x label under the lowest panel. A series without a
// unit has a panel of its own kind too. text.yLabel is used only when no series has a unit.
std::string SvgPlot(const PlotText& text, const std::vector<Series>& series);

// The tick labels of one axis, all in one format: fixed decimals as the step needs them, or,
// when the numbers are large or small, one exponent form for every tick.
std::vector<std::string> TickLabels(const std::vector<double>& ticks);

// Escapes &, <, > and double quotes for XML text and attribute values.
std::string XmlEscape(const std::string& s);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_PLOT_H_
