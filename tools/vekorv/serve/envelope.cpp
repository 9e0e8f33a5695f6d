#include "tools/vekorv/serve/envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vekserve {

namespace {
constexpr double kUndefinedValue = 1.1111111e+300;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

bool Undefined(double v) { return v == kUndefinedValue || std::isnan(v); }

int64_t BinFor(int64_t count, int64_t width) {
  if (width < 1) width = 1;
  return std::max<int64_t>(1, (count + width - 1) / width);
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
    size_t take = static_cast<size_t>(std::min<int64_t>(binEnd_ - next_, static_cast<int64_t>(n - i)));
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
      // Four minima and maxima side by side, so no comparison waits for the one before.
      double lo4[4] = {kInf, kInf, kInf, kInf}, hi4[4] = {-kInf, -kInf, -kInf, -kInf};
      size_t k = i;
      for (; k + 4 <= i + bin; k += 4) {
        for (int j = 0; j < 4; ++j) {
          double v = values[k + static_cast<size_t>(j)];
          bool ok = v != kUndefinedValue && v == v;
          double a = ok ? v : kInf, z = ok ? v : -kInf;
          lo4[j] = a < lo4[j] ? a : lo4[j];
          hi4[j] = z > hi4[j] ? z : hi4[j];
        }
      }
      for (; k < i + bin; ++k) {
        double v = values[k];
        bool ok = v != kUndefinedValue && v == v;
        lo4[0] = ok && v < lo4[0] ? v : lo4[0];
        hi4[0] = ok && v > hi4[0] ? v : hi4[0];
      }
      double lo = std::min(std::min(lo4[0], lo4[1]), std::min(lo4[2], lo4[3]));
      double hi = std::max(std::max(hi4[0], hi4[1]), std::max(hi4[2], hi4[3]));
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
