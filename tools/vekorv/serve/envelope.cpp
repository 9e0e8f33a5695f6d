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
// The statistics of n values, one at a time, leaving out the undefined ones.
Moments ScalarMoments(const double* v, size_t n) {
  Moments m;
  for (size_t k = 0; k < n; ++k) {
    double x = v[k];
    if (x == kUndefinedValue || x != x) continue;
    m.min = x < m.min ? x : m.min;
    m.max = x > m.max ? x : m.max;
    m.sum += x;
    m.squares += x * x;
    ++m.defined;
  }
  m.undefined = static_cast<int64_t>(n) - m.defined;
  return m;
}

// The statistics of n values. Most blocks hold no undefined value: they are summed in pairs of
// SSE2 lanes, four pairs side by side so that no step waits for the one before, with nothing
// but a check for the undefined value on the way; a NaN shows in the sum. A block where either
// turns up is gone through again one value at a time.
Moments BlockMoments(const double* v, size_t n) {
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128d undefined = _mm_set1_pd(kUndefinedValue);
    const __m128d inf = _mm_set1_pd(kInf), ninf = _mm_set1_pd(-kInf), zero = _mm_setzero_pd();
    __m128d l4[4] = {inf, inf, inf, inf}, h4[4] = {ninf, ninf, ninf, ninf};
    __m128d s4[4] = {zero, zero, zero, zero}, q4[4] = {zero, zero, zero, zero};
    __m128d bad = zero;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      for (int j = 0; j < 4; ++j) {
        __m128d x = _mm_loadu_pd(v + k + 2 * static_cast<size_t>(j));
        bad = _mm_or_pd(bad, _mm_cmpeq_pd(x, undefined));
        l4[j] = _mm_min_pd(l4[j], x);
        h4[j] = _mm_max_pd(h4[j], x);
        s4[j] = _mm_add_pd(s4[j], x);
        q4[j] = _mm_add_pd(q4[j], _mm_mul_pd(x, x));
      }
    }
    auto lanes = [](__m128d t, double* a, double* b) {
      double two[2];
      _mm_storeu_pd(two, t);
      *a = two[0];
      *b = two[1];
    };
    double a, b;
    Moments m;
    lanes(_mm_min_pd(_mm_min_pd(l4[0], l4[1]), _mm_min_pd(l4[2], l4[3])), &a, &b);
    m.min = std::min(a, b);
    lanes(_mm_max_pd(_mm_max_pd(h4[0], h4[1]), _mm_max_pd(h4[2], h4[3])), &a, &b);
    m.max = std::max(a, b);
    lanes(_mm_add_pd(_mm_add_pd(s4[0], s4[1]), _mm_add_pd(s4[2], s4[3])), &a, &b);
    m.sum = a + b;
    lanes(_mm_add_pd(_mm_add_pd(q4[0], q4[1]), _mm_add_pd(q4[2], q4[3])), &a, &b);
    m.squares = a + b;
    m.defined = static_cast<int64_t>(k);
    if (_mm_movemask_pd(bad) != 0 || m.sum != m.sum || m.squares != m.squares)
      return ScalarMoments(v, n);
    m.Merge(ScalarMoments(v + k, n - k));
    return m;
  }
#endif
  return ScalarMoments(v, n);
}

}  // namespace

void Moments::Add(const double* values, size_t n) { Merge(BlockMoments(values, n)); }

void Moments::Merge(const Moments& o) {
  defined += o.defined;
  undefined += o.undefined;
  min = std::min(min, o.min);
  max = std::max(max, o.max);
  sum += o.sum;
  squares += o.squares;
}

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

namespace {
// Bottom blocks per block of the first level with sums.
constexpr int64_t kGroupBlocks = [] {
  int64_t n = 1;
  for (int k = 0; k < Pyramid::kSumsLevel; ++k) n *= Pyramid::kFactor;
  return n;
}();
}  // namespace

size_t Pyramid::BytesFor(int64_t length) {
  // Two doubles per block below the first level with sums (the second level adds an eighth),
  // then four doubles and a count per block, the levels above adding a seventh.
  int64_t blocks = (length + kBase - 1) / kBase;
  int64_t groups = (blocks + kGroupBlocks - 1) / kGroupBlocks;
  return static_cast<size_t>(blocks + blocks / 7 + 8) * 2 * sizeof(double) +
         static_cast<size_t>(groups + groups / 7 + 8) * (4 * sizeof(double) + sizeof(uint32_t));
}

Pyramid::Pyramid(int64_t length) : length_(length), levels_(kSumsLevel + 1) {
  carry_.reserve(kBase);
  size_t blocks = static_cast<size_t>((std::max<int64_t>(length, 0) + kBase - 1) / kBase);
  levels_[0].min.reserve(blocks);
  levels_[0].max.reserve(blocks);
  size_t groups = static_cast<size_t>((static_cast<int64_t>(blocks) + kGroupBlocks - 1) / kGroupBlocks);
  Level& sums = levels_[kSumsLevel];
  for (auto* v : {&sums.min, &sums.max, &sums.sum, &sums.squares}) v->reserve(groups);
  sums.defined.reserve(groups);
}

void Pyramid::Level::Push(const Moments& m) {
  bool any = m.defined > 0;
  min.push_back(any ? m.min : kNan);
  max.push_back(any ? m.max : kNan);
  sum.push_back(m.sum);
  squares.push_back(m.squares);
  defined.push_back(static_cast<uint32_t>(m.defined));
}

Moments Pyramid::Level::At(size_t k, int64_t values) const {
  Moments m;
  m.defined = defined[k];
  m.undefined = values - m.defined;
  if (m.defined > 0) {
    m.min = min[k];
    m.max = max[k];
  }
  m.sum = sum[k];
  m.squares = squares[k];
  return m;
}

void Pyramid::AddBlock(const double* values, size_t n) {
  Moments m = BlockMoments(values, n);
  bool any = m.defined > 0;
  levels_[0].min.push_back(any ? m.min : kNan);
  levels_[0].max.push_back(any ? m.max : kNan);
  group_.Merge(m);
  if (++groupBlocks_ == kGroupBlocks) {
    levels_[kSumsLevel].Push(group_);
    group_ = Moments();
    groupBlocks_ = 0;
  }
  added_ += static_cast<int64_t>(n);
}

void Pyramid::Add(const double* values, size_t n) {
  // Values past the length the pyramid was made for are not part of the channel.
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n),
                                            length_ - added_ - static_cast<int64_t>(carry_.size())));
  size_t i = 0;
  if (!carry_.empty()) {
    size_t take = std::min(n, static_cast<size_t>(kBase) - carry_.size());
    carry_.insert(carry_.end(), values, values + take);
    i = take;
    if (carry_.size() == static_cast<size_t>(kBase)) {
      AddBlock(carry_.data(), carry_.size());
      carry_.clear();
    }
  }
  for (; i + kBase <= n; i += kBase) AddBlock(values + i, kBase);
  carry_.insert(carry_.end(), values + i, values + n);
}

void Pyramid::Finish() {
  // A channel that ended early (a short data file) ends with the last value given.
  if (!carry_.empty()) AddBlock(carry_.data(), carry_.size());
  carry_.clear();
  if (groupBlocks_ > 0) levels_[kSumsLevel].Push(group_);
  group_ = Moments();
  groupBlocks_ = 0;
  length_ = added_;
  levels_.resize(kSumsLevel + 1);
  // The levels between the bottom and the first with sums: minimum and maximum only.
  for (int k = 1; k < kSumsLevel; ++k) {
    const Level& below = levels_[static_cast<size_t>(k - 1)];
    Level& up = levels_[static_cast<size_t>(k)];
    for (size_t i = 0; i < below.min.size(); i += kFactor) {
      double a = kInf, z = -kInf;
      for (size_t j = i; j < std::min(below.min.size(), i + kFactor); ++j) {
        if (std::isnan(below.min[j])) continue;
        a = std::min(a, below.min[j]);
        z = std::max(z, below.max[j]);
      }
      up.min.push_back(a <= z ? a : kNan);
      up.max.push_back(a <= z ? z : kNan);
    }
  }
  int64_t block = kBase * kGroupBlocks;
  while (levels_.back().min.size() > 1) {
    const Level& below = levels_.back();
    Level up;
    for (size_t i = 0; i < below.min.size(); i += kFactor) {
      Moments m;
      for (size_t k = i; k < std::min(below.min.size(), i + kFactor); ++k)
        m.Merge(below.At(k, std::min<int64_t>(block, length_ - static_cast<int64_t>(k) * block)));
      up.Push(m);
    }
    levels_.push_back(std::move(up));
    block *= kFactor;
  }
}

size_t Pyramid::Bytes() const {
  size_t n = 0;
  for (size_t k = 0; k < levels_.size(); ++k)
    n += levels_[k].min.size() * (k < static_cast<size_t>(kSumsLevel)
                                      ? 2 * sizeof(double)
                                      : 4 * sizeof(double) + sizeof(uint32_t));
  return n;
}

bool Pyramid::Envelope(int64_t start, int64_t count, int64_t bin, Bins* out) const {
  if (bin < kBase || levels_[0].min.empty()) return false;
  int64_t end = std::min(length_, start + count);
  start = std::min(start, end);
  size_t level = 0;
  int64_t block = kBase;
  // The coarsest level that still has kFactor blocks per bin, so that rounding the bin up to
  // whole blocks widens it by at most an eighth.
  while (level + 1 < levels_.size() && block * kFactor * kFactor <= bin) {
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
  const std::vector<double>& lo = levels_[level].min;
  const std::vector<double>& hi = levels_[level].max;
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

void Pyramid::Stats(int64_t start, int64_t end, Moments* out, int64_t* first,
                    int64_t* last) const {
  start = std::max<int64_t>(0, start);
  end = std::min(length_, end);
  // Whole blocks of the first level with sums within the range; the one cut short by the
  // channel's end counts.
  const int64_t group = kBase * kGroupBlocks;
  int64_t a = (start + group - 1) / group;
  int64_t z = end == length_ ? (end + group - 1) / group : end / group;
  if (levels_.size() <= static_cast<size_t>(kSumsLevel) || levels_[kSumsLevel].min.empty() ||
      a >= z) {
    *first = *last = start;
    return;
  }
  *first = a * group;
  *last = std::min(length_, z * group);
  // From there up: the blocks at either edge that do not make a whole block of the level
  // above, then the rest one level higher. Blocks that run to the end of the level make its
  // last block above, whole or not.
  int64_t block = group;
  for (size_t level = kSumsLevel; level < levels_.size() && a < z; ++level) {
    const Level& l = levels_[level];
    auto take = [&](int64_t k) {
      out->Merge(l.At(static_cast<size_t>(k), std::min(block, length_ - k * block)));
    };
    const bool top = level + 1 == levels_.size();
    const bool atEnd = z == static_cast<int64_t>(l.min.size());
    while (a < z && (top || a % kFactor != 0)) take(a++);
    if (!atEnd)
      while (a < z && z % kFactor != 0) take(--z);
    if (a >= z) break;
    a /= kFactor;
    z = atEnd ? (z + kFactor - 1) / kFactor : z / kFactor;
    block *= kFactor;
  }
}

}  // namespace vekserve
