#include "datfile/header_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "datfile/exception.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace ZelFile {
namespace {

using testsupport::TempDir;

struct Entry {
  int32_t kind;
  int32_t key;
  std::string value;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(TOHeaderText& text) {
  std::vector<Entry> out;
  Entry e;
  while (text.NextEntry(&e.kind, &e.key, &e.value)) out.push_back(e);
  return out;
}

TEST(HeaderText, CutsLinesIntoEntries) {
  TempDir dir;
  const std::string bytes =
      "\r\n\n#BEGINCHANNELHEADER\r\n"
      "# x #ENDCHANNELHEADER\r\r\n"
      " #BEGINGLOBALHEADER\n"         // a marker counts only after a leading "#"
      "#ENDGLOBALHEADER trailing\n"
      "#BEGINCHANNELHEADER #ENDCHANNELHEADER\n"  // tested in marker order
      "#comment,1\n"
      "200,a,b\n"
      "  -12 ,x\n"
      "221,\n"
      "110\n"
      "abc\n"
      "99999999999,y";  // no line break at the end
  TOHeaderText text;
  text.Load(dir.Write("h.dat", bytes));
  const std::vector<Entry> expected = {
      {kBeginChannel, 0, ""}, {kEndChannel, 0, ""},          {kPlainLine, 0, ""},
      {kEndGlobal, 0, ""},    {kBeginChannel, 0, ""},        {kKeyLine, 0, "1"},
      {kKeyLine, 200, "a,b"}, {kKeyLine, -12, "x"},          {kKeyLine, 221, ""},
      {kPlainLine, 110, ""},  {kPlainLine, 0, ""},           {kKeyLine, 2147483647, "y"},
  };
  EXPECT_EQ(Entries(text), expected);
  // The end stays the end.
  EXPECT_EQ(text.NextLine(), nullptr);
}

TEST(HeaderText, LoadFailures) {
  TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    int32_t code;
    const char* message;
  } cases[] = {
      {"empty", "", kHeaderIo, "Header file has size 0 and is not opened!"},
      {"mark only", "\xFF\xFE", kHeaderIo, "Unicode conversion delivered no characters!"},
      {"mark and odd byte", "\xFF\xFE" "A", kHeaderIo,
       "Unicode conversion delivered no characters!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOHeaderText text;
    try {
      text.Load(dir.Write(std::string(c.name) + ".dat", c.bytes));
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
  }
  {
    // A header larger than the reader holds is refused before any buffer is sized; the file
    // is sparse, so the test costs no disk space.
    const std::string huge = dir.Write("huge.dat", "ZELEXTENDED\r\n");
    std::filesystem::resize_file(huge, static_cast<uintmax_t>(TOHeaderText::kMaxBytes) + 1);
    TOHeaderText text;
    try {
      text.Load(huge);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, kNoMemory);
      EXPECT_EQ(e.message, "Memory allocation failed!");
    }
  }
  for (const std::string& path : {dir.Join("missing.dat"), dir.path()}) {
    TOHeaderText text;
    try {
      text.Load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, kHeaderIo);
      EXPECT_EQ(e.message, "Unable to open dat header file!");
    }
  }
}

TEST(HeaderText, ConvertsFromOemOnceAndStartsAgain) {
  TempDir dir;
  TOHeaderText text;
  // 0x81 is u-umlaut in the OEM code page; in the ANSI code page that is 0xFC, which an OEM
  // conversion would turn into something else again.
  text.Load(dir.Write("h.dat", "first\r\n101,\x81\r\n"));
  ASSERT_STREQ(text.NextLine(), "first");
  EXPECT_FALSE(text.IsAnsi());
  text.ConvertOem();
  EXPECT_TRUE(text.IsAnsi());
  EXPECT_STREQ(text.NextLine(), "first");
  EXPECT_STREQ(text.NextLine(), "101,\xFC");
  text.ConvertOem();  // the second time does nothing, not even a restart
  EXPECT_EQ(text.NextLine(), nullptr);
}

TEST(HeaderText, Utf16IsAnsiAlready) {
  TempDir dir;
  TOHeaderText text;
  text.Load(dir.Write("h.dat", "\xFF\xFE" + testsupport::AnsiToUtf16Bytes("x\r\n101,\xFC\r\n")));
  EXPECT_TRUE(text.IsAnsi());
  text.ConvertOem();
  EXPECT_STREQ(text.NextLine(), "x");
  EXPECT_STREQ(text.NextLine(), "101,\xFC");
}

TEST(HeaderText, Utf16OddLastByteIsIgnored) {
  TempDir dir;
  TOHeaderText text;
  text.Load(dir.Write("h.dat", "\xFF\xFE" + testsupport::AnsiToUtf16Bytes("ab\r\ncd") + "e"));
  EXPECT_STREQ(text.NextLine(), "ab");
  EXPECT_STREQ(text.NextLine(), "cd");
  EXPECT_EQ(text.NextLine(), nullptr);
}

}  // namespace
}  // namespace ZelFile
