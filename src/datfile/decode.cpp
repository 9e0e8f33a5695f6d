#include "datfile/decode.h"

#include <bit>
#include <cstring>

#include "datfile/channel_header.h"

namespace ZelFile {
namespace {

// ---- Explicit byte-order loads ----

template <bool kSwap>
inline uint32_t Load16(const unsigned char* p) {
  if constexpr (kSwap) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
  } else {
    return static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
}

template <bool kSwap>
inline uint32_t Load32(const unsigned char* p) {
  if constexpr (kSwap) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  } else {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
}

template <bool kSwap>
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v = 0;
  if constexpr (kSwap) {
    for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
  } else {
    for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  }
  return v;
}

// ---- One reader per binary type: the bytes of one value (and the mask) to a double ----

struct Int16Reader {
  static constexpr int64_t kWidth = 2;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    // The mask is applied to the stored word; the sign is read afterwards.
    return static_cast<int16_t>(static_cast<uint16_t>(Load16<kSwap>(p) & mask));
  }
};
struct Int32Reader {
  static constexpr int64_t kWidth = 4;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    return static_cast<int32_t>(Load32<kSwap>(p) & mask);
  }
};
struct Word8Reader {
  static constexpr int64_t kWidth = 1;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    return static_cast<uint8_t>(p[0] & mask);
  }
};
struct Word16Reader {
  static constexpr int64_t kWidth = 2;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    return static_cast<uint16_t>(Load16<kSwap>(p) & mask);
  }
};
struct Word32Reader {
  static constexpr int64_t kWidth = 4;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    return Load32<kSwap>(p) & mask;
  }
};
// Six bytes: byte 0 the exponent (bias 129), bytes 1 to 5 a 39-bit fraction (byte 1 least
// significant) and the sign in bit 7 of byte 5. The value fits a double exactly, so it is built
// bit for bit: exponent field e + 894, fraction f shifted left by 13.
struct Real48Reader {
  static constexpr int64_t kWidth = 6;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t) {
    unsigned char b[6];
    for (int k = 0; k < 6; ++k) b[k] = kSwap ? p[5 - k] : p[k];
    if (b[0] == 0) return 0.0;
    uint64_t fraction = static_cast<uint64_t>(b[5] & 0x7F) << 32 |
                        static_cast<uint64_t>(b[4]) << 24 | static_cast<uint64_t>(b[3]) << 16 |
                        static_cast<uint64_t>(b[2]) << 8 | b[1];
    uint64_t bits = static_cast<uint64_t>(b[5] >> 7) << 63 |
                    static_cast<uint64_t>(b[0] + 894) << 52 | fraction << 13;
    return std::bit_cast<double>(bits);
  }
};
struct Real32Reader {
  static constexpr int64_t kWidth = 4;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t) {
    return std::bit_cast<float>(Load32<kSwap>(p));
  }
};
struct Real64Reader {
  static constexpr int64_t kWidth = 8;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t) {
    return std::bit_cast<double>(Load64<kSwap>(p));
  }
};
// 12-bit two's complement to offset binary: a set bit 11 (negative) keeps the low 11 bits, a
// clear one adds 2048. Bits 12 to 15 are left as they are when bit 11 is clear.
struct Twoc12Reader {
  static constexpr int64_t kWidth = 2;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    uint32_t w = Load16<kSwap>(p) & mask & 0xFFFFu;
    return (w & 0x800u) ? (w & 0x7FFu) : (w | 0x800u);
  }
};
struct Twoc16Reader {
  static constexpr int64_t kWidth = 2;
  template <bool kSwap>
  static double Get(const unsigned char* p, uint32_t mask) {
    uint32_t w = Load16<kSwap>(p) & mask & 0xFFFFu;
    return (w & 0x8000u) ? (w & 0x7FFFu) : (w | 0x8000u);
  }
};

// ---- The loops ----

// One value: decode, then scale and test the band in the order the raw test flag asks for.
template <class Reader, bool kSwap, bool kScale, bool kRawBand>
struct Value {
  explicit Value(const DecodeRule& r)
      : mask(r.mask),
        low(r.bandLow),
        high(r.bandHigh),
        undefined(r.undefined),
        factor(r.factor),
        offset(r.offset) {}
  double operator()(const unsigned char* p) const {
    double d = Reader::template Get<kSwap>(p, mask);
    if constexpr (kRawBand) {
      // A NoValue found in the raw data marks a missing point: it must stay the undefined
      // value, so it is not scaled.
      if (low <= d && d <= high) return undefined;
      if constexpr (kScale) d = d * factor + offset;
      return d;
    } else {
      if constexpr (kScale) d = d * factor + offset;
      return (low <= d && d <= high) ? undefined : d;
    }
  }
  uint32_t mask;
  double low, high, undefined, factor, offset;
};

// Source inside the output (the raw bytes of a request read into the output's tail), values one
// after another. They are decoded a block at a time into a local array and then copied out:
// every byte of a block is read before any of its doubles is written, which keeps the decode
// from the front safe, and the compiler may vectorise the loop over a block since the local
// array cannot overlap the source.
template <class Reader, bool kSwap, bool kScale, bool kRawBand>
void LoopInPlace(const DecodeRule& r, const unsigned char* src, int64_t n, double* dst) {
  const Value<Reader, kSwap, kScale, kRawBand> value(r);
  constexpr int64_t kStep = Reader::kWidth;
  // 32 doubles: the copy of a block is a few vector moves; the copy of a longer block becomes a
  // string move, which costs more than the decode of the block on this machine.
  constexpr int64_t kBlock = 32;
  double block[kBlock];
  int64_t i = 0;
  for (; i + kBlock <= n; i += kBlock, src += kBlock * kStep) {
    for (int64_t k = 0; k < kBlock; ++k) block[k] = value(src + k * kStep);
    std::memcpy(dst + i, block, sizeof block);
  }
  const int64_t rest = n - i;
  for (int64_t k = 0; k < rest; ++k) block[k] = value(src + k * kStep);
  std::memcpy(dst + i, block, static_cast<size_t>(rest) * sizeof(double));
}

// Source apart from the output (a chunk of BLOCK records): straight into the output.
template <class Reader, bool kSwap, bool kScale, bool kRawBand>
void LoopApart(const DecodeRule& r, const unsigned char* __restrict src, int64_t stride, int64_t n,
               double* __restrict dst) {
  const Value<Reader, kSwap, kScale, kRawBand> value(r);
  for (int64_t i = 0; i < n; ++i) dst[i] = value(src + i * stride);
}

// REAL64 already in place, unswapped and unscaled: only the band test is left. Values in the
// band are rare, so the array is mostly read, and written only in blocks that hold such a value.
// The pass runs from the back: the read has just written the array front to back, so its last
// part is the one most likely still in the cache.
//
// A block is tested two doubles at a time with the compiler's vector types (SSE2 in both
// builds): the loop over plain bools is not vectorised, and this test is the whole cost of the
// pass. A comparison sets all bits of a lane where it holds and none where it fails, also for a
// NaN, which so never falls into the band.
typedef double TwoDoubles __attribute__((vector_size(16)));
typedef int64_t TwoLanes __attribute__((vector_size(16)));

void BandOnlyInPlace(const DecodeRule& r, double* v, int64_t n) {
  const double low = r.bandLow;
  const double high = r.bandHigh;
  const TwoDoubles lows = {low, low};
  const TwoDoubles highs = {high, high};
  constexpr int kBlock = 16;
  int64_t end = n;
  for (; end % kBlock != 0; --end)
    if (low <= v[end - 1] && v[end - 1] <= high) v[end - 1] = r.undefined;
  for (int64_t i = end - kBlock; i >= 0; i -= kBlock) {
    TwoLanes any = {0, 0};
    for (int k = 0; k < kBlock; k += 2) {
      TwoDoubles x;
      std::memcpy(&x, v + i + k, sizeof x);
      any |= (lows <= x) & (x <= highs);
    }
    if ((any[0] | any[1]) == 0) continue;
    for (int k = 0; k < kBlock; ++k)
      if (low <= v[i + k] && v[i + k] <= high) v[i + k] = r.undefined;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same test four doubles at a time, for processors that have AVX2: the band test is the
// whole cost of this pass, and the wider test halves it. Only in the 64-bit build, whose
// platforms keep the stack aligned for these vectors.
typedef double FourDoubles __attribute__((vector_size(32)));
typedef int64_t FourLanes __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void BandOnlyInPlaceWide(const DecodeRule& r, double* v,
                                                        int64_t n) {
  const double low = r.bandLow;
  const double high = r.bandHigh;
  const FourDoubles lows = {low, low, low, low};
  const FourDoubles highs = {high, high, high, high};
  constexpr int kBlock = 16;
  int64_t end = n;
  for (; end % kBlock != 0; --end)
    if (low <= v[end - 1] && v[end - 1] <= high) v[end - 1] = r.undefined;
  for (int64_t i = end - kBlock; i >= 0; i -= kBlock) {
    FourLanes any = {0, 0, 0, 0};
    for (int k = 0; k < kBlock; k += 4) {
      FourDoubles x;
      std::memcpy(&x, v + i + k, sizeof x);
      any |= (lows <= x) & (x <= highs);
    }
    if ((any[0] | any[1] | any[2] | any[3]) == 0) continue;
    for (int k = 0; k < kBlock; ++k)
      if (low <= v[i + k] && v[i + k] <= high) v[i + k] = r.undefined;
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

void BandOnly(const DecodeRule& r, double* v, int64_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return BandOnlyInPlaceWide(r, v, n);
#endif
  BandOnlyInPlace(r, v, n);
}

template <class Reader>
bool Dispatch(const DecodeRule& r, const unsigned char* src, int64_t stride, int64_t n,
              double* dst) {
  // The source lies inside the output only when the raw bytes were read into its tail; it is
  // then packed (see DecodeValues).
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  const uintptr_t out = reinterpret_cast<uintptr_t>(dst);
  const bool inPlace = from >= out && from < out + static_cast<uintptr_t>(n) * sizeof(double);
  if (inPlace && stride != Reader::kWidth) return false;
  const int selector =
      (inPlace ? 8 : 0) | (r.byteSwap ? 4 : 0) | (r.scale ? 2 : 0) | (r.rawBandTest ? 1 : 0);
  switch (selector) {
    case 0:
      LoopApart<Reader, false, false, false>(r, src, stride, n, dst);
      return true;
    case 1:
      LoopApart<Reader, false, false, true>(r, src, stride, n, dst);
      return true;
    case 2:
      LoopApart<Reader, false, true, false>(r, src, stride, n, dst);
      return true;
    case 3:
      LoopApart<Reader, false, true, true>(r, src, stride, n, dst);
      return true;
    case 4:
      LoopApart<Reader, true, false, false>(r, src, stride, n, dst);
      return true;
    case 5:
      LoopApart<Reader, true, false, true>(r, src, stride, n, dst);
      return true;
    case 6:
      LoopApart<Reader, true, true, false>(r, src, stride, n, dst);
      return true;
    case 7:
      LoopApart<Reader, true, true, true>(r, src, stride, n, dst);
      return true;
    case 8:
      LoopInPlace<Reader, false, false, false>(r, src, n, dst);
      return true;
    case 9:
      LoopInPlace<Reader, false, false, true>(r, src, n, dst);
      return true;
    case 10:
      LoopInPlace<Reader, false, true, false>(r, src, n, dst);
      return true;
    case 11:
      LoopInPlace<Reader, false, true, true>(r, src, n, dst);
      return true;
    case 12:
      LoopInPlace<Reader, true, false, false>(r, src, n, dst);
      return true;
    case 13:
      LoopInPlace<Reader, true, false, true>(r, src, n, dst);
      return true;
    case 14:
      LoopInPlace<Reader, true, true, false>(r, src, n, dst);
      return true;
    default:
      LoopInPlace<Reader, true, true, true>(r, src, n, dst);
      return true;
  }
}

}  // namespace

int32_t TypeWidth(int32_t type) {
  switch (type) {
    case kInt16:
      return 2;
    case kInt32:
      return 4;
    case kWord8:
      return 1;
    case kWord16:
      return 2;
    case kWord32:
      return 4;
    case kReal48:
      return 6;
    case kReal32:
      return 4;
    case kReal64:
      return 8;
    case kTwoc12:
      return 2;
    case kTwoc16:
      return 2;
    default:
      return 0;
  }
}

double BandFactor(int32_t type) {
  switch (type) {
    case kWord8:
      return 1.0 / 255.0;
    case kInt16:
    case kWord16:
    case kTwoc12:
    case kTwoc16:
      return 1.0 / 65532.0;
    case kReal32:
      return 1.2e-7;
    default:
      return 1.0 / 4294967292.0;
  }
}

bool DecodeValues(const DecodeRule& rule, const unsigned char* src, int64_t stride, int64_t n,
                  double* dst) {
  switch (rule.type) {
    case kInt16:
      return Dispatch<Int16Reader>(rule, src, stride, n, dst);
    case kInt32:
      return Dispatch<Int32Reader>(rule, src, stride, n, dst);
    case kWord8:
      return Dispatch<Word8Reader>(rule, src, stride, n, dst);
    case kWord16:
      return Dispatch<Word16Reader>(rule, src, stride, n, dst);
    case kWord32:
      return Dispatch<Word32Reader>(rule, src, stride, n, dst);
    case kReal48:
      return Dispatch<Real48Reader>(rule, src, stride, n, dst);
    case kReal32:
      return Dispatch<Real32Reader>(rule, src, stride, n, dst);
    case kReal64:
      if (!rule.byteSwap && !rule.scale && stride == 8 &&
          src == reinterpret_cast<const unsigned char*>(dst)) {
        BandOnly(rule, dst, n);
      } else {
        return Dispatch<Real64Reader>(rule, src, stride, n, dst);
      }
      return true;
    case kTwoc12:
      return Dispatch<Twoc12Reader>(rule, src, stride, n, dst);
    case kTwoc16:
      return Dispatch<Twoc16Reader>(rule, src, stride, n, dst);
    default:
      return false;
  }
}

}  // namespace ZelFile
