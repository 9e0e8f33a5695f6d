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
// never lost. Undefined values (the driver's stand-in) and NaNs are left out.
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

// The whole SVG document: one polyline per series (one point per kept value), axes with ticks
// and tick labels, axis labels, the title and a legend with the series names.
std::string SvgPlot(const PlotText& text, const std::vector<Series>& series);

// Escapes &, <, > and double quotes for XML text and attribute values.
std::string XmlEscape(const std::string& s);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_PLOT_H_
