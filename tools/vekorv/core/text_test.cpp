#include "tools/vekorv/core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace vekcli {
namespace {

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void ExpectReadsBack(double v) {
  std::string text = Shortest(v);
  double back = std::strtod(text.c_str(), nullptr);
  EXPECT_EQ(Bits(back), Bits(v)) << text;
}

// The values each channel type gives: scaled 16-bit integers, floats widened to double,
// 48-bit reals, whole 32-bit words, and doubles of any bit pattern.
TEST(ShortestTest, EveryKindOfChannelValueReadsBackExactly) {
  for (int raw = -32768; raw <= 32767; raw += 7) {
    ExpectReadsBack(raw * 0.25 + 0.0);
    ExpectReadsBack(raw * 0.001 + 12.5);
    ExpectReadsBack(raw * (1.0 / 3.0) - 1000.0);
  }
  for (double w : {0.0, 1.0, 255.0, 65535.0, 4294967295.0, -2147483648.0}) ExpectReadsBack(w);
  std::mt19937_64 random(20261223);
  for (int i = 0; i < 200000; ++i) {
    uint64_t b = random();
    double d;
    std::memcpy(&d, &b, sizeof d);
    if (std::isnan(d)) continue;
    ExpectReadsBack(d);
    ExpectReadsBack(static_cast<double>(static_cast<float>(d)));
    // A 48-bit real: 39 fraction bits.
    int exponent = 0;
    double mantissa = std::frexp(d, &exponent);
    double r48 = std::ldexp(std::trunc(std::ldexp(mantissa, 39)), exponent - 39);
    ExpectReadsBack(r48);
  }
  for (double v : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   kUndefined, 9.9e37, -0.0})
    ExpectReadsBack(v);
}

TEST(ShortestTest, TextIsTheShortestForm) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{0.1, "0.1"},
               {0.25, "0.25"},
               {1500.0, "1500"},
               {-9999.0, "-9999"},
               {1.1111111e+300, "1.1111111e+300"},
               {1e-7, "1e-07"},
               {-0.0, "-0"},
               {0.30000000000000004, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(Shortest(c.v), c.text);
  EXPECT_EQ(Shortest(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(Shortest(std::nan("")), "nan");
}

TEST(DateTextTest, Table) {
  const struct {
    double seconds, fraction;
    const char* text;
  } cases[] = {
      {62167132800.0, 0, "1970-01-01 00:00:00"},
      {63118958400.0, 0, "2000-02-29 12:00:00"},
      // 22.12.2026 09:30:00 (the header date of a sample).
      {62167132800.0 + 998851 * 1800.0, 0, "2026-12-22 09:30:00"},
      {62167132800.0, 0.5, "1970-01-01 00:00:00.5"},
      // A header time without a date: day 0 of the epoch.
      {12 * 3600 + 34 * 60 + 56, 0, "12:34:56"},
      {0, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(DateValue{c.seconds, c.fraction}), c.text);
}

TEST(ParseIntegerTest, Table) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"3", true, 3},   {"+12", true, 12}, {"-4", true, -4}, {"", false, 0},
      {"3a", false, 0}, {" 3", false, 0},  {"+", false, 0},  {"99999999999999999999", false, 0}};
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseInteger(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace vekcli

namespace vekcli {
namespace {

// A driver text in UTF-8 stays; any other is Windows-1252, whose five undefined bytes become
// the control characters of the same number.
TEST(ToUtf8Test, Table) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Gr\xC3\xB6\xC3\x9F" "e", "Gr\xC3\xB6\xC3\x9F" "e"},   // UTF-8 already
      {"Gr\xF6\xDF" "e", "Gr\xC3\xB6\xC3\x9F" "e"},           // the same in Windows-1252
      {"\xB5m", "\xC2\xB5m"},                                 // micro sign
      {"\xB0" "C", "\xC2\xB0" "C"},                           // degree sign
      {"\x80", "\xE2\x82\xAC"},                               // euro sign
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\x9F", "\xC5\xB8"},
      {"plain", "plain"},
      // Byte runs of UTF-8's shape that a strict decoder refuses are Windows-1252 texts too.
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate
      {"\xE0\x80\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},  // an overlong "/"
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // U+1F600 stays
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.in), c.out) << c.in;
}

TEST(DisplayWidthTest, CountsCharactersNotBytes) {
  EXPECT_EQ(DisplayWidth("Gr\xC3\xB6\xC3\x9F" "e"), 5u);
  EXPECT_EQ(DisplayWidth("\xC2\xB5m"), 2u);
  EXPECT_EQ(DisplayWidth(""), 0u);
}

}  // namespace
}  // namespace vekcli
