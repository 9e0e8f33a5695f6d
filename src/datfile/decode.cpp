#include "datfile/decode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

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

// ---- The same loops several values at a time ----
//
// A wide loop decodes L values per step: the stored words of L values are loaded into a vector
// (one load when they are packed, lane by lane when a stride lies between them), widened to L
// doubles, then scaled and tested against the band with the compiler's vector types, and the
// values in the band replaced by a bitwise select. Every lane does the operations of the
// one-value loop in the same order (a product, then a sum: the build never fuses them), so the
// results are bit for bit those of the one-value loop; the values after the last whole step go
// through that loop itself. L is 4 in the loops built for AVX2 (chosen at run time in the 64-bit
// build) and 2 otherwise, as SSE2 registers hold two doubles.
//
// In place, a step reads all its stored words before it writes any of its doubles, and the
// words of the next step lie past the doubles it writes (the source starts at or after the
// byte address of dst + i for every value i), so the wide loop is as safe as the one-value loop.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VEKORV_WIDE_DECODE 1
// The widening helpers return 32-byte vectors also where they are built without AVX; they are
// always inlined, so no such vector ever crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class T, int L>
struct VecOf {
  typedef T type __attribute__((vector_size(sizeof(T) * L)));
};
template <class T, int L>
using Vec = typename VecOf<T, L>::type;

#define VEKORV_INLINE inline __attribute__((always_inline))

// The bits of a vector as a vector of another element type of the same size.
template <class To, class From>
VEKORV_INLINE To Bits(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// The stored words of L values of T, in file byte order swapped into the processor's (little
// endian) when kSwap: packed (one load) or stride bytes apart.
template <class T, int L, bool kSwap, bool kPacked>
VEKORV_INLINE Vec<T, L> LoadWords(const unsigned char* p, int64_t stride) {
  Vec<T, L> w;
  if constexpr (kPacked) {
    std::memcpy(&w, p, sizeof w);
  } else {
    for (int k = 0; k < L; ++k) {
      T one;
      std::memcpy(&one, p + k * stride, sizeof one);
      w[k] = one;
    }
  }
  if constexpr (kSwap && sizeof(T) > 1) {
    Vec<T, L> s = {};
    for (size_t b = 0; b < sizeof(T); ++b) {
      const int from = static_cast<int>(8 * b), to = static_cast<int>(8 * (sizeof(T) - 1 - b));
      s |= ((w >> from) & static_cast<T>(0xFF)) << to;
    }
    w = s;
  }
  return w;
}

template <int L>
using Doubles = Vec<double, L>;
template <int L>
using Lanes = Vec<int64_t, L>;

// Widening of the stored words of one binary type to doubles, exactly as its reader's Get.
template <class Reader>
struct Widen {
  static constexpr bool kHas = false;
};
template <>
struct Widen<Int16Reader> {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t mask) {
    const Vec<uint16_t, L> w =
        LoadWords<uint16_t, L, kSwap, kPacked>(p, stride) & static_cast<uint16_t>(mask);
    return __builtin_convertvector(
        __builtin_convertvector(Bits<Vec<int16_t, L>>(w), Vec<int32_t, L>), Doubles<L>);
  }
};
// Unsigned 8- and 16-bit words: masked, then widened (a byte has no order to swap).
template <class T>
struct WidenUnsigned {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t mask) {
    const Vec<T, L> w = LoadWords<T, L, kSwap, kPacked>(p, stride) & static_cast<T>(mask);
    return __builtin_convertvector(__builtin_convertvector(w, Vec<int32_t, L>), Doubles<L>);
  }
};
template <>
struct Widen<Word16Reader> : WidenUnsigned<uint16_t> {};
template <>
struct Widen<Word8Reader> : WidenUnsigned<uint8_t> {};
template <>
struct Widen<Int32Reader> {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t mask) {
    const Vec<uint32_t, L> w = LoadWords<uint32_t, L, kSwap, kPacked>(p, stride) & mask;
    return __builtin_convertvector(Bits<Vec<int32_t, L>>(w), Doubles<L>);
  }
};
// An unsigned word has no conversion instruction of its own: with its top bit flipped it is a
// signed word 2^31 lower, converted exactly, and 2^31 is added back exactly (every sum is an
// integer below 2^53).
template <>
struct Widen<Word32Reader> {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t mask) {
    const Vec<uint32_t, L> w =
        (LoadWords<uint32_t, L, kSwap, kPacked>(p, stride) & mask) ^ 0x80000000u;
    return __builtin_convertvector(Bits<Vec<int32_t, L>>(w), Doubles<L>) + 2147483648.0;
  }
};
// 12- and 16-bit two's complement to offset binary, as their readers' Get: a set sign bit keeps
// the bits below it, a clear one is set.
template <uint32_t kSign>
struct WidenTwoc {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t mask) {
    const Vec<int32_t, L> w = __builtin_convertvector(
        LoadWords<uint16_t, L, kSwap, kPacked>(p, stride) & static_cast<uint16_t>(mask),
        Vec<int32_t, L>);
    const Vec<int32_t, L> negative = (w & static_cast<int32_t>(kSign)) != 0;
    const Vec<int32_t, L> v = (negative & (w & static_cast<int32_t>(kSign - 1))) |
                              (~negative & (w | static_cast<int32_t>(kSign)));
    return __builtin_convertvector(v, Doubles<L>);
  }
};
template <>
struct Widen<Twoc12Reader> : WidenTwoc<0x800u> {};
template <>
struct Widen<Twoc16Reader> : WidenTwoc<0x8000u> {};
template <>
struct Widen<Real32Reader> {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t) {
    const Vec<uint32_t, L> w = LoadWords<uint32_t, L, kSwap, kPacked>(p, stride);
    return __builtin_convertvector(Bits<Vec<float, L>>(w), Doubles<L>);
  }
};
template <>
struct Widen<Real64Reader> {
  static constexpr bool kHas = true;
  template <int L, bool kSwap, bool kPacked>
  static VEKORV_INLINE Doubles<L> Get(const unsigned char* p, int64_t stride, uint32_t) {
    const Vec<uint64_t, L> w = LoadWords<uint64_t, L, kSwap, kPacked>(p, stride);
    return Bits<Doubles<L>>(w);
  }
};

// The wide loop of one type and rule, L values a step; the rest through the one-value loop.
template <int L, class Reader, bool kSwap, bool kScale, bool kRawBand, bool kPacked>
VEKORV_INLINE void WideBody(const DecodeRule& r, const unsigned char* src, int64_t stride,
                            int64_t n, double* dst) {
  const Value<Reader, kSwap, kScale, kRawBand> value(r);
  Doubles<L> low, high, factor, offset;
  Lanes<L> undefined;
  for (int k = 0; k < L; ++k) {
    low[k] = r.bandLow;
    high[k] = r.bandHigh;
    factor[k] = r.factor;
    offset[k] = r.offset;
    undefined[k] = std::bit_cast<int64_t>(r.undefined);
  }
  // Locals: the stores into dst could otherwise be taken to change the rule.
  const uint32_t mask = r.mask;
  const int64_t step = kPacked ? Reader::kWidth : stride;
  int64_t i = 0;
  for (; i + L <= n; i += L) {
    Doubles<L> d = Widen<Reader>::template Get<L, kSwap, kPacked>(src + i * step, stride, mask);
    Lanes<L> in;
    if constexpr (kRawBand) {
      in = (low <= d) & (d <= high);
      if constexpr (kScale) d = d * factor + offset;
    } else {
      if constexpr (kScale) d = d * factor + offset;
      in = (low <= d) & (d <= high);
    }
    const Lanes<L> bits = (Bits<Lanes<L>>(d) & ~in) | (undefined & in);
    std::memcpy(dst + i, &bits, sizeof bits);
  }
  for (; i < n; ++i) dst[i] = value(src + i * step);
}

#if defined(__x86_64__)
template <int L, class Reader, bool kSwap, bool kScale, bool kRawBand, bool kPacked>
__attribute__((target("avx2"))) void WideAvx2(const DecodeRule& r, const unsigned char* src,
                                              int64_t stride, int64_t n, double* dst) {
  WideBody<L, Reader, kSwap, kScale, kRawBand, kPacked>(r, src, stride, n, dst);
}
#endif

// ---- 16-bit words with the processor's own vector instructions ----
//
// INT16, WORD16 and the two's complement types are the most common stored types, and the
// compiler's generic vector code widens them poorly: for them the steps are written with SSE2
// instructions (two doubles a register) and AVX2 ones (four). The results are those of the
// one-value loop, bit for bit, as above.

// How the 16-bit words of a type become integers: signed, unsigned, or two's complement to
// offset binary with the sign in bit 11 or 15; no words of 16 bits for other types.
template <class Reader>
struct Words16 {
  static constexpr int kKind = -1;
};
template <>
struct Words16<Int16Reader> {
  static constexpr int kKind = 0;
};
template <>
struct Words16<Word16Reader> {
  static constexpr int kKind = 1;
};
template <>
struct Words16<Twoc12Reader> {
  static constexpr int kKind = 2;
};
template <>
struct Words16<Twoc16Reader> {
  static constexpr int kKind = 3;
};

// The words whose doubles fall into the band, as an interval [first, last] of the integers the
// words widen to (first > last when none does).
struct WordBand {
  int32_t first;
  int32_t last;
};

// The least x in [lo, hi] with up(x), hi + 1 when there is none; up is false and then true
// over [lo, hi]. Searched outwards from the guess in steps that double, then halved: a guess
// off by k costs about 2 log2(k) tests.
template <class Up>
int64_t FirstTrue(const Up& up, int64_t lo, int64_t hi, int64_t guess) {
  guess = std::clamp(guess, lo, hi + 1);
  int64_t a = lo, b = hi + 1;  // up(b) holds or b = hi + 1; up(a - 1) fails or a = lo
  if (guess <= hi && up(guess)) {
    b = guess;
    for (int64_t step = 1;; step *= 2) {
      const int64_t t = b - step;
      if (t < lo) break;
      if (!up(t)) {
        a = t + 1;
        break;
      }
      b = t;
    }
  } else {
    a = guess + 1;
    for (int64_t step = 1;; step *= 2) {
      const int64_t t = a - 1 + step;
      if (t > hi) break;
      if (up(t)) {
        b = t;
        break;
      }
      a = t + 1;
    }
  }
  while (a < b) {
    const int64_t m = a + (b - a) / 2;
    if (up(m))
      b = m;
    else
      a = m + 1;
  }
  return b;
}

// The guess of a bound: the word whose h is nearest to the band's end v.
inline int64_t GuessOf(double v, bool scaled, double factor, double offset, int64_t lo,
                       int64_t hi) {
  const double x = scaled ? (v - offset) / factor : v;
  if (!(x >= static_cast<double>(lo))) return lo;
  if (!(x <= static_cast<double>(hi))) return hi;
  return static_cast<int64_t>(x);
}

// The band of rule r over the words lo .. hi. A decoded word x becomes h(x) = x, or x * factor
// + offset when the band is tested on scaled values; with a finite factor and offset h is
// monotonic (rounding keeps the order of exact results), so the words with low <= h(x) and
// those with h(x) <= high are each a run from one end of the range of words, and the band is
// the words between the two bounds. The bounds are found from a guess with the exact h of the
// one-value loop, so the interval holds exactly the words that loop puts into the band. false
// when h is not monotonic (a factor or offset that is not finite) or an end of the band is not
// a number; the band is then tested on the doubles.
inline bool WordBandOf(const DecodeRule& r, int64_t lo, int64_t hi, WordBand* band) {
  const bool scaled = r.scale && !r.rawBandTest;
  const double f = r.factor, o = r.offset, low = r.bandLow, high = r.bandHigh;
  if (low != low || high != high) return false;
  if (scaled && !(std::isfinite(f) && std::isfinite(o))) return false;
  auto h = [&](int64_t x) {
    double d = static_cast<double>(x);
    if (scaled) d = d * f + o;
    return d;
  };
  auto aboveLow = [&](int64_t x) { return low <= h(x); };
  auto belowHigh = [&](int64_t x) { return h(x) <= high; };
  auto aboveHigh = [&](int64_t x) { return !(h(x) <= high); };
  auto belowLow = [&](int64_t x) { return !(low <= h(x)); };
  const int64_t gLow = GuessOf(low, scaled, f, o, lo, hi);
  const int64_t gHigh = GuessOf(high, scaled, f, o, lo, hi);
  int64_t first, last;
  if (!scaled || f >= 0) {  // h rises: low <= h(x) from a word on, h(x) <= high up to one
    first = FirstTrue(aboveLow, lo, hi, gLow);
    last = FirstTrue(aboveHigh, lo, hi, gHigh) - 1;
  } else {  // h falls: the other way round
    first = FirstTrue(belowHigh, lo, hi, gHigh);
    last = FirstTrue(belowLow, lo, hi, gLow) - 1;
  }
  if (first > last) first = 1, last = 0;
  band->first = static_cast<int32_t>(first);
  band->last = static_cast<int32_t>(last);
  return true;
}

// The band of a rule over the integers the 16-bit words of Reader's type widen to.
template <class Reader>
bool Words16Band(const DecodeRule& r, WordBand* band) {
  constexpr bool kSigned = Words16<Reader>::kKind == 0;
  return WordBandOf(r, kSigned ? -32768 : 0, kSigned ? 32767 : 65535, band);
}

// Four stored words in the low half of a register, byte swapped when kSwap, then masked.
template <bool kSwap, bool kPacked>
VEKORV_INLINE __m128i LoadFourWords16(const unsigned char* p, int64_t stride, __m128i mask) {
  __m128i w;
  if constexpr (kPacked) {
    w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    uint16_t a[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&a[k], p + k * stride, 2);
    w = _mm_setr_epi16(static_cast<short>(a[0]), static_cast<short>(a[1]), static_cast<short>(a[2]),
                       static_cast<short>(a[3]), 0, 0, 0, 0);
  }
  if constexpr (kSwap) w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
  return _mm_and_si128(w, mask);
}

// The four masked words as 32-bit integers, as the type's reader reads one.
template <int kKind>
VEKORV_INLINE __m128i WordsToInt32(__m128i w) {
  if constexpr (kKind == 0) {
    return _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
  } else {
    const __m128i x = _mm_unpacklo_epi16(w, _mm_setzero_si128());
    if constexpr (kKind == 1) {
      return x;
    } else {
      constexpr int kSign = kKind == 2 ? 0x800 : 0x8000;
      const __m128i sign = _mm_set1_epi32(kSign);
      const __m128i negative = _mm_cmpeq_epi32(_mm_and_si128(x, sign), sign);
      return _mm_or_si128(_mm_and_si128(negative, _mm_and_si128(x, _mm_set1_epi32(kSign - 1))),
                          _mm_andnot_si128(negative, _mm_or_si128(x, sign)));
    }
  }
}

// Scale, band test and select of two doubles, in the order of the one-value loop.
template <bool kScale, bool kRawBand>
VEKORV_INLINE __m128d FinishTwo(__m128d d, __m128d low, __m128d high, __m128d factor,
                                __m128d offset, __m128d undefined) {
  __m128d in;
  if constexpr (kRawBand) {
    in = _mm_and_pd(_mm_cmple_pd(low, d), _mm_cmple_pd(d, high));
    if constexpr (kScale) d = _mm_add_pd(_mm_mul_pd(d, factor), offset);
  } else {
    if constexpr (kScale) d = _mm_add_pd(_mm_mul_pd(d, factor), offset);
    in = _mm_and_pd(_mm_cmple_pd(low, d), _mm_cmple_pd(d, high));
  }
  return _mm_or_pd(_mm_andnot_pd(in, d), _mm_and_pd(in, undefined));
}

template <class Reader, bool kSwap, bool kScale, bool kRawBand, bool kPacked>
void Words16Sse2(const DecodeRule& r, const unsigned char* src, int64_t stride, int64_t n,
                 double* dst) {
  const Value<Reader, kSwap, kScale, kRawBand> value(r);
  const __m128i mask = _mm_set1_epi16(static_cast<short>(r.mask & 0xFFFFu));
  const __m128d low = _mm_set1_pd(r.bandLow), high = _mm_set1_pd(r.bandHigh);
  const __m128d factor = _mm_set1_pd(r.factor), offset = _mm_set1_pd(r.offset);
  const __m128d undefined = _mm_set1_pd(r.undefined);
  const int64_t step = kPacked ? 2 : stride;
  int64_t i = 0;
  // The band tested on the words where it is a run of them (WordBandOf), as in the AVX2 loop.
  WordBand band;
  if (n >= 4 && Words16Band<Reader>(r, &band)) {
    const __m128i below = _mm_set1_epi32(band.first - 1);
    const __m128i above = _mm_set1_epi32(band.last + 1);
    for (; i + 4 <= n; i += 4) {
      const __m128i x = WordsToInt32<Words16<Reader>::kKind>(
          LoadFourWords16<kSwap, kPacked>(src + i * step, stride, mask));
      __m128d a = _mm_cvtepi32_pd(x);
      __m128d b = _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE));
      if constexpr (kScale) {
        a = _mm_add_pd(_mm_mul_pd(a, factor), offset);
        b = _mm_add_pd(_mm_mul_pd(b, factor), offset);
      }
      const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(x, below), _mm_cmpgt_epi32(above, x));
      if (_mm_movemask_epi8(in) != 0) {
        const __m128d inA = _mm_castsi128_pd(_mm_unpacklo_epi32(in, in));
        const __m128d inB = _mm_castsi128_pd(_mm_unpackhi_epi32(in, in));
        a = _mm_or_pd(_mm_andnot_pd(inA, a), _mm_and_pd(inA, undefined));
        b = _mm_or_pd(_mm_andnot_pd(inB, b), _mm_and_pd(inB, undefined));
      }
      _mm_storeu_pd(dst + i, a);
      _mm_storeu_pd(dst + i + 2, b);
    }
  }
  for (; i + 4 <= n; i += 4) {
    const __m128i x = WordsToInt32<Words16<Reader>::kKind>(
        LoadFourWords16<kSwap, kPacked>(src + i * step, stride, mask));
    const __m128d a =
        FinishTwo<kScale, kRawBand>(_mm_cvtepi32_pd(x), low, high, factor, offset, undefined);
    const __m128d b = FinishTwo<kScale, kRawBand>(_mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)), low,
                                                  high, factor, offset, undefined);
    _mm_storeu_pd(dst + i, a);
    _mm_storeu_pd(dst + i + 2, b);
  }
  for (; i < n; ++i) dst[i] = value(src + i * step);
}

#if defined(__x86_64__)
#define VEKORV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Eight stored words, byte swapped when kSwap, then masked. Packed: one load. Strided: word by
// word (a gather of the eight is slower on the processors measured).
template <bool kSwap, bool kPacked>
VEKORV_AVX2 __m128i LoadEightWords16(const unsigned char* p, int64_t stride, __m128i mask) {
  __m128i w;
  if constexpr (kPacked) {
    (void)stride;
    w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    uint16_t a[8];
    for (int k = 0; k < 8; ++k) std::memcpy(&a[k], p + k * stride, 2);
    w = _mm_setr_epi16(static_cast<short>(a[0]), static_cast<short>(a[1]), static_cast<short>(a[2]),
                       static_cast<short>(a[3]), static_cast<short>(a[4]), static_cast<short>(a[5]),
                       static_cast<short>(a[6]), static_cast<short>(a[7]));
  }
  if constexpr (kSwap) w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
  return _mm_and_si128(w, mask);
}

// The eight masked words as 32-bit integers, as the type's reader reads one: the two's
// complement types are turned into offset binary on the 16-bit words, whose results are
// 16-bit too.
template <int kKind>
VEKORV_AVX2 __m256i EightWordsToInt32(__m128i w) {
  if constexpr (kKind == 0) {
    return _mm256_cvtepi16_epi32(w);
  } else {
    if constexpr (kKind != 1) {
      constexpr int kSign = kKind == 2 ? 0x800 : 0x8000;
      const __m128i sign = _mm_set1_epi16(static_cast<short>(kSign));
      const __m128i low = _mm_set1_epi16(static_cast<short>(kSign - 1));
      const __m128i negative = _mm_cmpeq_epi16(_mm_and_si128(w, sign), sign);
      w = _mm_or_si128(_mm_and_si128(negative, _mm_and_si128(w, low)),
                       _mm_andnot_si128(negative, _mm_or_si128(w, sign)));
    }
    return _mm256_cvtepu16_epi32(w);
  }
}

// Scale, band test and select of four doubles, in the order of the one-value loop. Ordered
// comparisons: a NaN is never in the band.
template <bool kScale, bool kRawBand>
VEKORV_AVX2 __m256d FinishFour(__m256d d, __m256d low, __m256d high, __m256d factor, __m256d offset,
                               __m256d undefined) {
  __m256d in;
  if constexpr (kRawBand) {
    in = _mm256_and_pd(_mm256_cmp_pd(low, d, _CMP_LE_OQ), _mm256_cmp_pd(d, high, _CMP_LE_OQ));
    if constexpr (kScale) d = _mm256_add_pd(_mm256_mul_pd(d, factor), offset);
  } else {
    if constexpr (kScale) d = _mm256_add_pd(_mm256_mul_pd(d, factor), offset);
    in = _mm256_and_pd(_mm256_cmp_pd(low, d, _CMP_LE_OQ), _mm256_cmp_pd(d, high, _CMP_LE_OQ));
  }
  return _mm256_blendv_pd(d, undefined, in);
}

// Eight values a step. In place, a step loads its sixteen bytes before it stores its eight
// doubles, and the next step's bytes lie past them. The band is tested on the eight integers at
// once where it is an interval of words (WordBandOf), and the select is skipped in the steps
// without a value in the band, which are nearly all of them.
template <class Reader, bool kSwap, bool kScale, bool kRawBand, bool kPacked>
__attribute__((target("avx2"))) void Words16Avx2(const DecodeRule& r, const unsigned char* src,
                                                 int64_t stride, int64_t n, double* dst) {
  const Value<Reader, kSwap, kScale, kRawBand> value(r);
  const __m128i mask = _mm_set1_epi16(static_cast<short>(r.mask & 0xFFFFu));
  const __m256d low = _mm256_set1_pd(r.bandLow), high = _mm256_set1_pd(r.bandHigh);
  const __m256d factor = _mm256_set1_pd(r.factor), offset = _mm256_set1_pd(r.offset);
  const __m256d undefined = _mm256_set1_pd(r.undefined);
  const int64_t step = kPacked ? 2 : stride;
  WordBand band;
  int64_t i = 0;
  if (n >= 8 && Words16Band<Reader>(r, &band)) {
    // first - 1 and last + 1 stay inside 32 bits: the bounds lie in [-32768, 65536].
    const __m256i below = _mm256_set1_epi32(band.first - 1);
    const __m256i above = _mm256_set1_epi32(band.last + 1);
    for (; i + 8 <= n; i += 8) {
      const __m256i x = EightWordsToInt32<Words16<Reader>::kKind>(
          LoadEightWords16<kSwap, kPacked>(src + i * step, stride, mask));
      __m256d a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(x));
      __m256d b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1));
      if constexpr (kScale) {
        a = _mm256_add_pd(_mm256_mul_pd(a, factor), offset);
        b = _mm256_add_pd(_mm256_mul_pd(b, factor), offset);
      }
      const __m256i in =
          _mm256_and_si256(_mm256_cmpgt_epi32(x, below), _mm256_cmpgt_epi32(above, x));
      if (!_mm256_testz_si256(in, in)) {
        a = _mm256_blendv_pd(
            a, undefined, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(in))));
        b = _mm256_blendv_pd(
            b, undefined,
            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(in, 1))));
      }
      _mm256_storeu_pd(dst + i, a);
      _mm256_storeu_pd(dst + i + 4, b);
    }
  }
  for (; i + 8 <= n; i += 8) {
    const __m256i x = EightWordsToInt32<Words16<Reader>::kKind>(
        LoadEightWords16<kSwap, kPacked>(src + i * step, stride, mask));
    const __m256d a = FinishFour<kScale, kRawBand>(_mm256_cvtepi32_pd(_mm256_castsi256_si128(x)),
                                                   low, high, factor, offset, undefined);
    const __m256d b = FinishFour<kScale, kRawBand>(
        _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1)), low, high, factor, offset, undefined);
    _mm256_storeu_pd(dst + i, a);
    _mm256_storeu_pd(dst + i + 4, b);
  }
  for (; i < n; ++i) dst[i] = value(src + i * step);
}
#endif

// The wide loop for one rule on the given path; false when there is none for it.
template <class Reader, bool kSwap, bool kScale, bool kRawBand>
bool WideFor(DecodePath path, const DecodeRule& r, const unsigned char* src, int64_t stride,
             int64_t n, double* dst) {
  if constexpr (!Widen<Reader>::kHas) {
    return false;
  } else {
    const bool packed = stride == Reader::kWidth;
    constexpr bool kWords16 = Words16<Reader>::kKind >= 0;
#if defined(__x86_64__)
    if (path == DecodePath::kAvx2) {
      if constexpr (kWords16) {
        if (packed)
          Words16Avx2<Reader, kSwap, kScale, kRawBand, true>(r, src, stride, n, dst);
        else
          Words16Avx2<Reader, kSwap, kScale, kRawBand, false>(r, src, stride, n, dst);
      } else if (packed) {
        WideAvx2<4, Reader, kSwap, kScale, kRawBand, true>(r, src, stride, n, dst);
      } else {
        WideAvx2<4, Reader, kSwap, kScale, kRawBand, false>(r, src, stride, n, dst);
      }
      return true;
    }
#endif
    // SSE2 steps only for 16-bit words: the compiler's two-lane code for the other types is
    // no faster than the one-value loop.
    if (path != DecodePath::kSse2 || !kWords16) return false;
    if (packed)
      Words16Sse2<Reader, kSwap, kScale, kRawBand, true>(r, src, stride, n, dst);
    else
      Words16Sse2<Reader, kSwap, kScale, kRawBand, false>(r, src, stride, n, dst);
    return true;
  }
}
#endif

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

void BandOnly(DecodePath path, const DecodeRule& r, double* v, int64_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (path == DecodePath::kAvx2) return BandOnlyInPlaceWide(r, v, n);
#else
  (void)path;
#endif
  BandOnlyInPlace(r, v, n);
}

// f.operator()<b1, b2, ...>() for the run-time flags b1, b2, ...: one instance of f per
// combination, chosen by the flags' values.
template <bool... kSet, class F>
bool WithFlags(F&& f) {
  return f.template operator()<kSet...>();
}
template <bool... kSet, class F, class... Rest>
bool WithFlags(F&& f, bool first, Rest... rest) {
  return first ? WithFlags<kSet..., true>(f, rest...) : WithFlags<kSet..., false>(f, rest...);
}

template <class Reader>
bool Dispatch(DecodePath path, const DecodeRule& r, const unsigned char* src, int64_t stride,
              int64_t n, double* dst) {
  // The source lies inside the output only when the raw bytes were read into its tail; it is
  // then packed (see DecodeValues).
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  const uintptr_t out = reinterpret_cast<uintptr_t>(dst);
  const bool inPlace = from >= out && from < out + static_cast<uintptr_t>(n) * sizeof(double);
  if (inPlace && stride != Reader::kWidth) return false;
#if defined(VEKORV_WIDE_DECODE)
  if (path != DecodePath::kScalar && WithFlags(
                                         [&]<bool kSwap, bool kScale, bool kRawBand>() {
                                           return WideFor<Reader, kSwap, kScale, kRawBand>(
                                               path, r, src, stride, n, dst);
                                         },
                                         r.byteSwap, r.scale, r.rawBandTest))
    return true;
#else
  (void)path;
#endif
  return WithFlags(
      [&]<bool kInPlace, bool kSwap, bool kScale, bool kRawBand>() {
        if constexpr (kInPlace)
          LoopInPlace<Reader, kSwap, kScale, kRawBand>(r, src, n, dst);
        else
          LoopApart<Reader, kSwap, kScale, kRawBand>(r, src, stride, n, dst);
        return true;
      },
      inPlace, r.byteSwap, r.scale, r.rawBandTest);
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

DecodePath BestDecodePath() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return DecodePath::kAvx2;
#endif
#if defined(VEKORV_WIDE_DECODE)
  return DecodePath::kSse2;
#else
  return DecodePath::kScalar;
#endif
}

bool HasDecodePath(DecodePath path) {
  switch (path) {
    case DecodePath::kScalar:
      return true;
    case DecodePath::kSse2:
      return BestDecodePath() != DecodePath::kScalar;
    case DecodePath::kAvx2:
      return BestDecodePath() == DecodePath::kAvx2;
  }
  return false;
}

bool DecodeValues(const DecodeRule& rule, const unsigned char* src, int64_t stride, int64_t n,
                  double* dst) {
  return DecodeValuesOn(BestDecodePath(), rule, src, stride, n, dst);
}

bool DecodeValuesOn(DecodePath path, const DecodeRule& rule, const unsigned char* src,
                    int64_t stride, int64_t n, double* dst) {
  if (!HasDecodePath(path)) return false;
  switch (rule.type) {
    case kInt16:
      return Dispatch<Int16Reader>(path, rule, src, stride, n, dst);
    case kInt32:
      return Dispatch<Int32Reader>(path, rule, src, stride, n, dst);
    case kWord8:
      return Dispatch<Word8Reader>(path, rule, src, stride, n, dst);
    case kWord16:
      return Dispatch<Word16Reader>(path, rule, src, stride, n, dst);
    case kWord32:
      return Dispatch<Word32Reader>(path, rule, src, stride, n, dst);
    case kReal48:
      return Dispatch<Real48Reader>(path, rule, src, stride, n, dst);
    case kReal32:
      return Dispatch<Real32Reader>(path, rule, src, stride, n, dst);
    case kReal64:
      // Values already in place, unswapped and unscaled, need only the band test.
      if (path != DecodePath::kScalar && !rule.byteSwap && !rule.scale && stride == 8 &&
          src == reinterpret_cast<const unsigned char*>(dst)) {
        BandOnly(path, rule, dst, n);
        return true;
      }
      return Dispatch<Real64Reader>(path, rule, src, stride, n, dst);
    case kTwoc12:
      return Dispatch<Twoc12Reader>(path, rule, src, stride, n, dst);
    case kTwoc16:
      return Dispatch<Twoc16Reader>(path, rule, src, stride, n, dst);
    default:
      return false;
  }
}

}  // namespace ZelFile
