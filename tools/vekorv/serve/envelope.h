// The min/max envelope of a channel range: the values cut into bins of equal size, each bin
// giving its smallest and largest defined value. A long channel keeps a pyramid of such bins
// (64 values per block at the bottom, eight blocks per block on each level above), built in
// one pass, so that an envelope of any range at any width is answered from memory. Each block
// also holds the sum and the sum of squares of its defined values and how many there are, so
// that the statistics of a range are answered from memory as well, apart from the values
// before its first and after its last whole block.
#ifndef VEKORV_TOOLS_VEKORV_SERVE_ENVELOPE_H_
#define VEKORV_TOOLS_VEKORV_SERVE_ENVELOPE_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vekserve {

// Bin i covers values [start + i × bin, start + (i + 1) × bin), the last one cut at end.
// min and max are NaN for a bin without a defined value (drawn as a gap).
struct Bins {
  int64_t start = 0;
  int64_t end = 0;
  int64_t bin = 1;
  std::vector<double> min, max;
};

// The statistics of some values: how many are defined and undefined, the smallest and largest
// defined one, the sum and the sum of squares of the defined ones.
struct Moments {
  int64_t defined = 0;
  int64_t undefined = 0;
  double min = INFINITY, max = -INFINITY;
  double sum = 0, squares = 0;
  void Add(const double* values, size_t n);
  void Merge(const Moments& o);
};

// True for a value that is not there: the driver's stand-in for a missing value, or NaN.
bool Undefined(double v);

// Cuts values fed in order, from start on, into bins of a given size up to end.
class Binner {
 public:
  Binner(int64_t start, int64_t end, int64_t bin);
  // The next n values of the range, in order.
  void Add(const double* values, size_t n);
  Bins Take();

 private:
  Bins b_;
  int64_t next_;
  int64_t binStart_;
  int64_t binEnd_;
  double lo_, hi_;
};

// The bins of [start, end) of the values first + i × increment (i counted from 0), computed: a
// bin's smallest and largest value are those at its two ends.
Bins LinearBins(double first, double increment, int64_t start, int64_t end, int64_t bin);

// The bin size for about `width` bins over count values: count / width, rounded up.
int64_t BinFor(int64_t count, int64_t width);

class Pyramid {
 public:
  static constexpr int64_t kBase = 64;
  static constexpr int64_t kFactor = 8;
  // The first level whose blocks (kBase × kFactor^kSumsLevel values) hold sums; the ones below
  // hold the minimum and maximum only, so that the first envelope's pass stays light.
  static constexpr int kSumsLevel = 2;
  // The memory a pyramid of a channel of that length takes, in bytes.
  static size_t BytesFor(int64_t length);

  explicit Pyramid(int64_t length);
  // Every value of the channel, fed in order.
  void Add(const double* values, size_t n);
  // Builds the levels above the bottom once every value is in.
  void Finish();
  int64_t length() const { return length_; }
  size_t Bytes() const;

  // The envelope of [start, start + count) with bins of about `bin` values: the bin is rounded
  // up to whole blocks of a level that has at least kFactor blocks per bin, the first bin starts
  // at a block boundary at or before start and the last ends at one. False when bin is below
  // kBase (the range is read instead).
  bool Envelope(int64_t start, int64_t count, int64_t bin, Bins* out) const;

  // The statistics of the whole blocks of the first level with sums within [start, end), added to
  // *out; *first and *last are set to where those blocks begin and end (first == last when no
  // whole block lies within).
  // A block cut short at the end of the channel counts as whole. The values [start, *first) and
  // [*last, end) are the caller's to add.
  void Stats(int64_t start, int64_t end, Moments* out, int64_t* first, int64_t* last) const;

 private:
  void AddBlock(const double* values, size_t n);
  struct Level {
    std::vector<double> min, max, sum, squares;  // sum and squares empty below kSumsLevel
    std::vector<uint32_t> defined;               // the number of defined values; empty there too
    void Push(const Moments& m);
    Moments At(size_t k, int64_t values) const;
  };
  int64_t length_;
  int64_t added_ = 0;
  std::vector<double> carry_;  // the values of a bottom block not yet complete
  Moments group_;              // the bottom blocks of the block with sums being filled
  int64_t groupBlocks_ = 0;
  // levels_[k] holds the blocks of kBase × kFactor^k values; below kSumsLevel only their
  // minimum and maximum.
  std::vector<Level> levels_;
};

}  // namespace vekserve

#endif  // VEKORV_TOOLS_VEKORV_SERVE_ENVELOPE_H_
