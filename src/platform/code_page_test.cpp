// Code pages: UTF-16 and the OEM code page to the ANSI code page, ANSI to UTF-16, lower case.
// The ANSI code page is Windows-1252 and the OEM code page 850 (the Linux tables; the Windows
// test machines run with these pages).
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

std::string Ansi(const std::string& bytes) {
  return Utf16ToAnsi(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(CodePageTest, Utf16ToAnsi) {
  struct Case {
    std::u16string text;
    std::string ansi;
  };
  const Case cases[] = {
      {u"Temperatur", "Temperatur"},
      {u"Grüße aus Köln", "Gr\xFC\xDF\x65 aus K\xF6ln"},
      {u"ÄÖÜ é ñ", "\xC4\xD6\xDC \xE9 \xF1"},
      {u"20 €", "20 \x80"},  // the euro sign sits in the 0x80 row of 1252
      {u"“a” – b", "\x93\x61\x94 \x96 b"},
      {u"Ωx", "?x"},            // no Greek in 1252
      {u"a\u0101b", "a?b"},     // no look-alike for what 1252 lacks
      {u"\U0001F600x", "??x"},  // one "?" for each unit of a surrogate pair
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Ansi(Utf16Bytes(c.text)), c.ansi) << c.ansi;
}

TEST(CodePageTest, Utf16OddLastByteAndBadInput) {
  std::string bytes = Utf16Bytes(u"ab") + "c";
  EXPECT_EQ(Ansi(bytes), "ab");
  EXPECT_EQ(Ansi("c"), "");
  EXPECT_EQ(Utf16ToAnsi(nullptr, 10), "");
}

TEST(CodePageTest, OemToAnsiKeepsTheByteCount) {
  char text[] = {'\x84', '\x94', '\x81', '\xE1', 'A', '\0', '\x8E', '\x99', '\x9A', '\x82'};
  const unsigned char expected[] = {0xE4, 0xF6, 0xFC, 0xDF, 'A', 0, 0xC4, 0xD6, 0xDC, 0xE9};
  OemToAnsiInPlace(text, sizeof text);
  for (size_t i = 0; i < sizeof text; ++i)
    EXPECT_EQ(static_cast<unsigned char>(text[i]), expected[i]) << i;
  // A table drawn with box characters keeps its shape in look-alikes.
  char box[] = {'\xDA', '\xC4', '\xBF', '\xB3', '\xC0', '\xD9'};
  OemToAnsiInPlace(box, sizeof box);
  EXPECT_EQ(std::string(box, sizeof box), "+-+\xA6++");
  OemToAnsiInPlace(nullptr, 5);
  OemToAnsiInPlace(text, 0);
}

TEST(CodePageTest, AnsiToUtf16) {
  EXPECT_EQ(AnsiToUtf16("K\xF6ln \x80"), u"Köln €");
  EXPECT_EQ(AnsiToUtf16(""), u"");
  // The way back gives the same bytes.
  std::string all;
  for (int b = 0x20; b < 0x100; ++b)
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) all += static_cast<char>(b);
  std::u16string wide = AnsiToUtf16(all);
  ASSERT_EQ(wide.size(), all.size());
  std::string back = Ansi(Utf16Bytes(wide));
  EXPECT_EQ(back, all);
}

TEST(CodePageTest, LowerChar) {
  EXPECT_EQ(LowerChar('A'), 'a');
  EXPECT_EQ(LowerChar('Z'), 'z');
  EXPECT_EQ(LowerChar('a'), 'a');
  EXPECT_EQ(LowerChar('1'), '1');
  EXPECT_EQ(LowerChar('.'), '.');
  EXPECT_EQ(LowerChar('\0'), '\0');
}

}  // namespace
}  // namespace platform
