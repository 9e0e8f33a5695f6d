// The vector decode paths (SSE2, and AVX2 where the processor has it) against the one-value
// path: every stored type, both byte orders, masked and unmasked, scaled and not, the band
// tested before or after scaling, in place (raw bytes in the output's tail), apart and with a
// stride between the values; lengths that end inside a vector step. The doubles must be the
// same bit for bit, also for values exactly on the band's ends, NaNs, infinities, and the
// NoValue itself inside the band.
#include "datfile/decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datfile/channel_header.h"

namespace ZelFile {
namespace {

constexpr int64_t kValues = 1027;  // a whole number of steps of no vector width
constexpr double kUndefined = kDefaultUndefined;

const char* PathName(DecodePath p) {
  switch (p) {
    case DecodePath::kScalar:
      return "scalar";
    case DecodePath::kSse2:
      return "sse2";
    case DecodePath::kAvx2:
      return "avx2";
  }
  return "?";
}

// Writes the bits of a double or float value i into the stored bytes (least significant byte
// first, reversed with the byte swap), for the two IEEE types.
void PutReal(std::vector<unsigned char>* bytes, int64_t i, int32_t type, bool swap, double v) {
  const int w = TypeWidth(type);
  uint64_t bits =
      type == kReal64 ? std::bit_cast<uint64_t>(v) : std::bit_cast<uint32_t>(static_cast<float>(v));
  for (int k = 0; k < w; ++k) (*bytes)[i * w + (swap ? w - 1 - k : k)] = (bits >> (8 * k)) & 0xFF;
}

// The stored bytes of kValues values of a type: random bytes, for the two IEEE types with NaNs
// (a quiet one, a signalling one with a payload), both infinities, both zeros and the largest
// values put in at the front, the middle and the last values.
std::vector<unsigned char> StoredBytes(int32_t type, bool swap, uint32_t seed) {
  const int w = TypeWidth(type);
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(static_cast<size_t>(kValues * w));
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  if (type == kReal32 || type == kReal64) {
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::bit_cast<double>(uint64_t{0x7FF0000000012345}),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               0.0,
                               -0.0,
                               type == kReal64 ? std::numeric_limits<double>::max() : 3.4e38,
                               std::numeric_limits<double>::denorm_min()};
    int64_t at[] = {1, kValues / 2, kValues - 9};
    for (int64_t start : at)
      for (size_t k = 0; k < std::size(specials); ++k)
        PutReal(&bytes, start + static_cast<int64_t>(k), type, swap, specials[k]);
  }
  return bytes;
}

// Decodes the values on path, into a fresh array: in place (the bytes copied into the array's
// tail, as a CHANNEL read leaves them), apart and packed, or apart with the values `gap` bytes
// further from each other, as the records of a BLOCK read.
enum class Layout { kInPlace, kApart, kStrided };

struct Decoded {
  bool ok;
  std::vector<double> values;
};

Decoded Decode(DecodePath path, const DecodeRule& rule, const std::vector<unsigned char>& bytes,
               int64_t n, Layout layout) {
  const int64_t w = TypeWidth(rule.type);
  std::vector<double> out(static_cast<size_t>(n) + 1, 0.0);  // never an empty array
  bool ok = false;
  if (layout == Layout::kInPlace) {
    unsigned char* tail = reinterpret_cast<unsigned char*>(out.data()) + n * 8 - n * w;
    if (n > 0) std::memcpy(tail, bytes.data(), static_cast<size_t>(n * w));
    ok = DecodeValuesOn(path, rule, n > 0 ? tail : bytes.data(), w, n, out.data());
  } else if (layout == Layout::kApart) {
    ok = DecodeValuesOn(path, rule, bytes.data(), w, n, out.data());
  } else {
    // The records end with the last value's bytes, as the last chunk of a BLOCK read does, so
    // that a path reading past them is caught (under the sanitizers).
    const int64_t stride = w + 5;
    std::vector<unsigned char> records(static_cast<size_t>(n > 0 ? (n - 1) * stride + w : 1), 0xA5);
    for (int64_t i = 0; i < n; ++i)
      std::memcpy(&records[i * stride], &bytes[i * w], static_cast<size_t>(w));
    ok = DecodeValuesOn(path, rule, records.data(), stride, n, out.data());
  }
  out.resize(static_cast<size_t>(n));
  return {ok, out};
}

// A band whose ends are two of the decoded values themselves (so that values fall exactly on
// both ends), with the NoValue in the middle of it: the ends are the values at positions 3
// and 700 in order, or, where one of them is not a number, a band around the value at 5.
void BandFrom(const std::vector<double>& d, DecodeRule* rule) {
  double a = d[3], b = d[700];
  if (!std::isfinite(a) || !std::isfinite(b)) a = b = d[5];
  if (!std::isfinite(a)) a = b = 0.0;
  rule->bandLow = std::min(a, b);
  rule->bandHigh = std::max(a, b);
}

struct TypeCase {
  int32_t type;
  const char* name;
};
const TypeCase kTypes[] = {
    {kInt16, "INT16"},   {kInt32, "INT32"},   {kWord8, "WORD8"},   {kWord16, "WORD16"},
    {kWord32, "WORD32"}, {kReal48, "REAL48"}, {kReal32, "REAL32"}, {kReal64, "REAL64"},
    {kTwoc12, "TWOC12"}, {kTwoc16, "TWOC16"},
};

// The paths of this build on this processor besides the one-value path.
std::vector<DecodePath> VectorPaths() {
  std::vector<DecodePath> paths;
  for (DecodePath p : {DecodePath::kSse2, DecodePath::kAvx2})
    if (HasDecodePath(p)) paths.push_back(p);
  return paths;
}

TEST(DecodePathsTest, EveryX86BuildHasAVectorPath) {
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_TRUE(HasDecodePath(DecodePath::kSse2));
#endif
  EXPECT_TRUE(HasDecodePath(BestDecodePath()));
  EXPECT_TRUE(HasDecodePath(DecodePath::kScalar));
}

TEST(DecodePathsTest, VectorPathsGiveTheScalarDoublesBitForBit) {
  const std::vector<DecodePath> paths = VectorPaths();
  // Lengths that end before, on and after a vector step, and the whole array.
  const int64_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, kValues};
  const uint32_t masks[] = {0xFFFFFFFFu, 0x8FF3F7FEu};
  const Layout layouts[] = {Layout::kInPlace, Layout::kApart, Layout::kStrided};
  int compared = 0;
  for (const TypeCase& t : kTypes) {
    for (bool swap : {false, true}) {
      const std::vector<unsigned char> bytes =
          StoredBytes(t.type, swap, static_cast<uint32_t>(t.type * 2 + swap));
      for (uint32_t mask : masks) {
        for (bool scale : {false, true}) {
          for (bool raw : {false, true}) {
            DecodeRule rule;
            rule.type = t.type;
            rule.byteSwap = swap;
            rule.mask = mask;
            rule.scale = scale;
            rule.factor = scale ? 0.0123 : 1.0;
            rule.offset = scale ? -7.5 : 0.0;
            rule.undefined = kUndefined;
            rule.rawBandTest = raw;
            rule.bandLow = 1.0;  // an empty band first: the values as they decode
            rule.bandHigh = 0.0;
            DecodeRule plain = rule;
            plain.scale = scale && !raw;  // the band is taken from the values it is tested on
            const Decoded first =
                Decode(DecodePath::kScalar, plain, bytes, kValues, Layout::kApart);
            ASSERT_TRUE(first.ok);
            BandFrom(first.values, &rule);
            for (Layout layout : layouts) {
              for (int64_t n : lengths) {
                const Decoded want = Decode(DecodePath::kScalar, rule, bytes, n, layout);
                ASSERT_TRUE(want.ok);
                for (DecodePath p : paths) {
                  const Decoded got = Decode(p, rule, bytes, n, layout);
                  SCOPED_TRACE(std::string(t.name) + (swap ? " swapped" : "") + " mask " +
                               std::to_string(mask) + (scale ? " scaled" : "") +
                               (raw ? " raw band" : "") + " layout " +
                               std::to_string(static_cast<int>(layout)) + " n " +
                               std::to_string(n) + " path " + PathName(p));
                  ASSERT_TRUE(got.ok);
                  for (int64_t i = 0; i < n; ++i) {
                    ASSERT_EQ(std::bit_cast<uint64_t>(got.values[i]),
                              std::bit_cast<uint64_t>(want.values[i]))
                        << "value " << i << ": " << got.values[i] << " against " << want.values[i];
                  }
                  ++compared;
                }
              }
            }
          }
        }
      }
    }
  }
  std::printf("compared %d decodes on %zu vector path(s)\n", compared, paths.size());
}

// The band itself: with the NoValue of a stored word inside the band and values on both ends,
// every path replaces exactly those values and leaves the ones just outside.
TEST(DecodePathsTest, BandEndsAndNoValueOnEveryPath) {
  // INT16 words -100, -99, ..., 99, scaled by 0.5 and shifted by 1: band [-9, 11] holds the
  // words -20 to 20 exactly, its ends included; the NoValue (word 0 -> 1.0) lies inside.
  std::vector<unsigned char> bytes;
  for (int w = -100; w < 100; ++w) {
    const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(w));
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  DecodeRule rule;
  rule.type = kInt16;
  rule.scale = true;
  rule.factor = 0.5;
  rule.offset = 1.0;
  rule.bandLow = -9.0;
  rule.bandHigh = 11.0;
  rule.undefined = kUndefined;
  std::vector<DecodePath> paths = VectorPaths();
  paths.push_back(DecodePath::kScalar);
  for (DecodePath p : paths) {
    for (Layout layout : {Layout::kInPlace, Layout::kApart, Layout::kStrided}) {
      SCOPED_TRACE(std::string(PathName(p)) + " layout " +
                   std::to_string(static_cast<int>(layout)));
      const Decoded got = Decode(p, rule, bytes, 200, layout);
      ASSERT_TRUE(got.ok);
      for (int w = -100; w < 100; ++w) {
        const double expected = (w >= -20 && w <= 20) ? kUndefined : w * 0.5 + 1.0;
        ASSERT_EQ(got.values[w + 100], expected) << "word " << w;
      }
    }
  }
}

// The 16-bit types on the vector paths test the band on the words themselves, as the run of
// words whose doubles fall into it; every word of each type, under factors that make the
// doubles rise, fall, stand still or overflow, and bands with infinite, not-a-number, empty
// and all-covering ends, must give the scalar doubles bit for bit.
TEST(DecodePathsTest, EveryWordOfThe16BitTypesAgainstTheBand) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double factor, offset, low, high;
    const char* what;
  };
  const Case cases[] = {
      {0.01, 5.0, -322.68, -322.6, "rising, a band of a few words"},
      {0.01, 5.0, 5.0, 5.0, "rising, a band of one double"},
      {-0.37, 2.5, -100.0, 40.0, "falling"},
      {-0.37, 2.5, -kInf, 0.0, "falling, open below"},
      {0.0, 3.0, 3.0, 3.0, "standing still inside the band"},
      {-0.0, 3.0, 4.0, 5.0, "standing still outside the band"},
      {1e-310, 0.0, 0.0, 0.0, "below the smallest double: products of zero"},
      {1e305, 0.0, 1e308, kInf, "overflowing into the band"},
      {1e305, -1e308, -kInf, -1e308, "overflowing out of it"},
      {1.0, 0.0, -kInf, kInf, "every value"},
      {1.0, 0.0, 10.0, -10.0, "an empty band"},
      {1.0, 0.0, kNaN, 10.0, "a band end not a number"},
      {kInf, 0.0, 1.0, kInf, "an infinite factor"},
      {0.5, kNaN, 0.0, 100.0, "an offset not a number"},
  };
  std::vector<unsigned char> bytes;
  for (uint32_t w = 0; w < 65536; ++w) {
    bytes.push_back(static_cast<unsigned char>(w & 0xFF));
    bytes.push_back(static_cast<unsigned char>(w >> 8));
  }
  const int64_t n = 65536;
  const std::vector<DecodePath> paths = VectorPaths();
  for (int32_t type : {kInt16, kWord16, kTwoc12, kTwoc16}) {
    for (const Case& c : cases) {
      for (bool raw : {false, true}) {
        DecodeRule rule;
        rule.type = type;
        rule.scale = true;
        rule.factor = c.factor;
        rule.offset = c.offset;
        rule.bandLow = c.low;
        rule.bandHigh = c.high;
        rule.undefined = kUndefined;
        rule.rawBandTest = raw;
        for (Layout layout : {Layout::kInPlace, Layout::kStrided}) {
          const Decoded want = Decode(DecodePath::kScalar, rule, bytes, n, layout);
          ASSERT_TRUE(want.ok);
          for (DecodePath p : paths) {
            SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(type) +
                         (raw ? " raw band" : "") + " layout " +
                         std::to_string(static_cast<int>(layout)) + " path " + PathName(p));
            const Decoded got = Decode(p, rule, bytes, n, layout);
            ASSERT_TRUE(got.ok);
            for (int64_t i = 0; i < n; ++i)
              ASSERT_EQ(std::bit_cast<uint64_t>(got.values[i]),
                        std::bit_cast<uint64_t>(want.values[i]))
                  << "word " << i << ": " << got.values[i] << " against " << want.values[i];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ZelFile
