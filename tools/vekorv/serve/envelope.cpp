#include "tools/vekorv/serve/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vekserve {

namespace {
constexpr double kUndefinedValue = 1.1111111e+300;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest and largest defined value of n values (+inf and -inf when none is defined).
// Defined values are compared in pairs of SSE2 lanes, four pairs side by side, so that no
// comparison waits for the one before; an undefined value takes part as +inf or -inf.
void BlockMinMax(const double* v, size_t n, double* lo, double* hi) {
  size_t k = 0;
  double l = kInf, h = -kInf;
#if defined(__SSE2__)
  const __m128d undefined = _mm_set1_pd(kUndefinedValue);
  const __m128d inf = _mm_set1_pd(kInf), ninf = _mm_set1_pd(-kInf);
  __m128d l4[4] = {inf, inf, inf, inf}, h4[4] = {ninf, ninf, ninf, ninf};
  for (; k + 8 <= n; k += 8) {
    for (int j = 0; j < 4; ++j) {
      __m128d x = _mm_loadu_pd(v + k + 2 * static_cast<size_t>(j));
      __m128d ok = _mm_and_pd(_mm_cmpneq_pd(x, undefined), _mm_cmpord_pd(x, x));
      l4[j] = _mm_min_pd(l4[j], _mm_or_pd(_mm_and_pd(ok, x), _mm_andnot_pd(ok, inf)));
      h4[j] = _mm_max_pd(h4[j], _mm_or_pd(_mm_and_pd(ok, x), _mm_andnot_pd(ok, ninf)));
    }
  }
  __m128d lm = _mm_min_pd(_mm_min_pd(l4[0], l4[1]), _mm_min_pd(l4[2], l4[3]));
  __m128d hm = _mm_max_pd(_mm_max_pd(h4[0], h4[1]), _mm_max_pd(h4[2], h4[3]));
  double ls[2], hs[2];
  _mm_storeu_pd(ls, lm);
  _mm_storeu_pd(hs, hm);
  l = std::min(ls[0], ls[1]);
  h = std::max(hs[0], hs[1]);
#endif
  for (; k < n; ++k) {
    double x = v[k];
    if (x == kUndefinedValue || x != x) continue;
    l = x < l ? x : l;
    h = x > h ? x : h;
  }
  *lo = l;
  *hi = h;
}

}  // namespace

bool Undefined(double v) { return v == kUndefinedValue || std::isnan(v); }

int64_t BinFor(int64_t count, int64_t width) {
  if (width < 1) width = 1;
  return std::max<int64_t>(1, (count + width - 1) / width);
}

Bins LinearBins(double first, double increment, int64_t start, int64_t end, int64_t bin) {
  Bins b;
  b.start = start;
  b.end = std::max(start, end);
  b.bin = std::max<int64_t>(bin, 1);
  for (int64_t a = start; a < b.end; a += b.bin) {
    // The value as an implicit channel's reader computes it.
    double x = static_cast<double>(a) * increment + first;
    double y = static_cast<double>(std::min(b.end, a + b.bin) - 1) * increment + first;
    b.min.push_back(std::min(x, y));
    b.max.push_back(std::max(x, y));
  }
  return b;
}

Binner::Binner(int64_t start, int64_t end, int64_t bin)
    : next_(start), binStart_(start), binEnd_(std::min(end, start + bin)), lo_(kInf), hi_(-kInf) {
  b_.start = start;
  b_.end = end;
  b_.bin = bin;
  size_t bins = end > start ? static_cast<size_t>((end - start + bin - 1) / bin) : 0;
  b_.min.reserve(bins);
  b_.max.reserve(bins);
}

void Binner::Add(const double* values, size_t n) {
  size_t i = 0;
  while (i < n && next_ < b_.end) {
    // The values of this bin in the chunk, scanned in one tight loop.
    size_t take =
        static_cast<size_t>(std::min<int64_t>(binEnd_ - next_, static_cast<int64_t>(n - i)));
    double lo = lo_, hi = hi_;
    for (size_t k = i; k < i + take; ++k) {
      double v = values[k];
      if (v == kUndefinedValue || v != v) continue;
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    lo_ = lo;
    hi_ = hi;
    i += take;
    next_ += static_cast<int64_t>(take);
    if (next_ == binEnd_) {
      bool any = lo_ <= hi_;
      b_.min.push_back(any ? lo_ : kNan);
      b_.max.push_back(any ? hi_ : kNan);
      lo_ = kInf;
      hi_ = -kInf;
      binStart_ = binEnd_;
      binEnd_ = std::min(b_.end, binEnd_ + b_.bin);
    }
  }
}

Bins Binner::Take() {
  // A range that ended early (a short data file) keeps what it filled, the last bin cut there.
  if (next_ < b_.end) {
    if (next_ > binStart_) {
      bool any = lo_ <= hi_;
      b_.min.push_back(any ? lo_ : kNan);
      b_.max.push_back(any ? hi_ : kNan);
    }
    b_.end = next_;
  }
  binStart_ = binEnd_ = next_ = b_.end;
  return std::move(b_);
}

size_t Pyramid::BytesFor(int64_t length) {
  // Two doubles per block; the levels above add a seventh of the bottom.
  int64_t blocks = (length + kBase - 1) / kBase;
  return static_cast<size_t>(blocks + blocks / 7 + 8) * 2 * sizeof(double);
}

Pyramid::Pyramid(int64_t length) : length_(length), bottom_(0, length, kBase) {}

void Pyramid::Add(const double* values, size_t n) { bottom_.AddBlocks(values, n); }

void Binner::AddBlocks(const double* values, size_t n) {
  // Whole bins from a bin boundary on, in a loop without branches that the compiler can run on
  // several values at once; the rest goes the general way.
  size_t i = 0;
  if (next_ == binStart_ && b_.bin <= 1024) {
    const size_t bin = static_cast<size_t>(b_.bin);
    while (i + bin <= n && next_ + b_.bin <= b_.end) {
      double lo, hi;
      BlockMinMax(values + i, bin, &lo, &hi);
      bool any = lo <= hi;
      b_.min.push_back(any ? lo : kNan);
      b_.max.push_back(any ? hi : kNan);
      i += bin;
      next_ += b_.bin;
      binStart_ = next_;
      binEnd_ = std::min(b_.end, next_ + b_.bin);
    }
  }
  if (i < n) Add(values + i, n - i);
}

void Pyramid::Finish() {
  Bins b = bottom_.Take();
  length_ = b.end;
  min_.clear();
  max_.clear();
  min_.push_back(std::move(b.min));
  max_.push_back(std::move(b.max));
  while (min_.back().size() > 1) {
    const std::vector<double>& lo = min_.back();
    const std::vector<double>& hi = max_.back();
    std::vector<double> nlo, nhi;
    for (size_t i = 0; i < lo.size(); i += kFactor) {
      double a = kInf, z = -kInf;
      for (size_t k = i; k < std::min(lo.size(), i + kFactor); ++k) {
        if (std::isnan(lo[k])) continue;
        a = std::min(a, lo[k]);
        z = std::max(z, hi[k]);
      }
      nlo.push_back(a <= z ? a : kNan);
      nhi.push_back(a <= z ? z : kNan);
    }
    min_.push_back(std::move(nlo));
    max_.push_back(std::move(nhi));
  }
}

size_t Pyramid::Bytes() const {
  size_t n = 0;
  for (const auto& level : min_) n += level.size() * 2 * sizeof(double);
  return n;
}

bool Pyramid::Envelope(int64_t start, int64_t count, int64_t bin, Bins* out) const {
  if (bin < kBase || min_.empty()) return false;
  int64_t end = std::min(length_, start + count);
  start = std::min(start, end);
  size_t level = 0;
  int64_t block = kBase;
  // The coarsest level that still has kFactor blocks per bin, so that rounding the bin up to
  // whole blocks widens it by at most an eighth.
  while (level + 1 < min_.size() && block * kFactor * kFactor <= bin) {
    block *= kFactor;
    ++level;
  }
  bin = (bin + block - 1) / block * block;
  int64_t per = bin / block;
  Bins b;
  b.start = start / block * block;
  // The last bin holds whole blocks: it ends at the block boundary after end.
  b.end = std::min(length_, (end + block - 1) / block * block);
  b.bin = bin;
  const std::vector<double>& lo = min_[level];
  const std::vector<double>& hi = max_[level];
  // Blocks up to the end of the range only: the last bin stops there.
  int64_t blocks = std::min(static_cast<int64_t>(lo.size()), (b.end + block - 1) / block);
  for (int64_t first = b.start / block; first * block < b.end; first += per) {
    double a = kInf, z = -kInf;
    for (int64_t k = first; k < std::min(blocks, first + per); ++k) {
      double l = lo[static_cast<size_t>(k)];
      if (std::isnan(l)) continue;
      a = std::min(a, l);
      z = std::max(z, hi[static_cast<size_t>(k)]);
    }
    b.min.push_back(a <= z ? a : kNan);
    b.max.push_back(a <= z ? z : kNan);
  }
  *out = std::move(b);
  return true;
}

}  // namespace vekserve
