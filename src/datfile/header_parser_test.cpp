/*
 * Checks the header parser through whole files: a test writes a small DAT file into a temporary
 * folder, lets TOZELMatrix read it, and compares the matrix's getters or the thrown Exception.
 * Header text goes from DatHeader and DatChannelBlock through ReadHeader or ReadPath into an
 * Outcome, which ExpectOk or ExpectError judges before values are looked at. Single channel keys
 * are tested by tables of KeyCase rows, and RunKeyCases builds one header and one matrix for each
 * row, so rows cannot influence each other. TranslateKeyword is the exception: it is called
 * directly, without a file.
 */
#include "datfile/header_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace ZelFile {
namespace {

using testsupport::DatChannelBlock;
using testsupport::DatEncoding;
using testsupport::DatHeader;
using testsupport::TempDir;

// Differs from the -9999 that RunKeyCases writes as the header's no-value, so a check can tell a
// value that was replaced by the undefined value from one kept as read.
constexpr double kUndefined = -1.5;  // the matrix's undefined value in these tests

// A matrix read from a header file, with the exception its Read threw, if any.
struct Outcome {
  // Set even when Read throws, because ReadPath creates the matrix before it enters the try block.
  std::unique_ptr<TOZELMatrix> matrix;
  std::optional<Exception> error;
};

// Catches Exception alone. Another exception type, or a throw from the matrix's constructor,
// leaves this function instead of ending up in the Outcome.
Outcome ReadPath(const std::string& path, bool checkDataFiles = false) {
  Outcome o;
  o.matrix = std::make_unique<TOZELMatrix>(path, true, kUndefined, checkDataFiles);
  try {
    o.matrix->Read();
  } catch (const Exception& e) {
    o.error = e;
  }
  return o;
}

// Each call writes a file of its own (0.dat, 1.dat and so on), so a test can read several headers
// without one replacing another. Tests that need data files beside the header use ReadPath with
// their own folder instead.
Outcome ReadHeader(const DatHeader& h, DatEncoding encoding = DatEncoding::kAnsi,
                   bool checkDataFiles = false) {
  static TempDir* dir = new TempDir;  // one folder for the whole program
  static int serial = 0;
  // Built by appending: gcc 12 warns falsely about a literal plus a string here.
  std::string name = std::to_string(serial++);
  name.append(".dat");
  return ReadPath(h.Write(dir->Join(name), encoding), checkDataFiles);
}

// A header with one channel block made of the given lines (an implicit channel unless the
// lines say otherwise).
DatHeader OneChannel(const std::vector<std::string>& lines, bool english = false) {
  DatHeader h;
  h.firstLine = testsupport::DatFirstLine(-1, english);
  // With WIN in key 1 the text is taken as ANSI, so no OEM conversion and no restart get in the
  // way of what the channel lines test.
  h.Global(1, "WIN");
  DatChannelBlock b;
  // Written before the caller's lines, so that a key 210 among them is read later and decides. The
  // English word also passes with a German first line, since a word the table does not list comes
  // back unchanged.
  b.Key(210, "IMPLICIT");
  for (const auto& l : lines) b.Line(l);
  h.Channel(b);
  return h;
}

// The ASSERT ends just this helper, which keeps the two lines after it from reading an empty
// optional; the calling test carries on.
void ExpectError(const Outcome& o, int32_t code, const std::string& message) {
  ASSERT_TRUE(o.error.has_value()) << "no exception";
  EXPECT_EQ(o.error->code, code);
  EXPECT_EQ(o.error->message, message);
}

// A failure here returns from the helper and not from the test, so the caller's later expectations
// still run, on a matrix that was read in part.
void ExpectOk(const Outcome& o) {
  ASSERT_FALSE(o.error.has_value()) << o.error->code << " " << o.error->message;
}

// Bytes are written by hand, because the cases need mixed line breaks and missing markers. The
// rows follow the order of the checks: some line at all, the keyword in the first non-blank line,
// the begin marker, the end marker. The good headers have neither key 1 nor a revision, so they
// also pass through the OEM conversion and the restart; the ASCII title "T" comes out the same.
TEST(HeaderParser, FirstLinesAndMarkers) {
  TempDir dir;
  const char* kGood = "#BEGINGLOBALHEADER\r\n101,T\r\n#ENDGLOBALHEADER\r\n";
  const struct {
    const char* name;
    std::string bytes;
    int32_t code;  // 0: read succeeds with title "T"
    const char* message;
  } cases[] = {
      {"only line breaks", "\r\n\n\r\r\n", kNotAHeader, "Empty file!"},
      {"blank lines everywhere", std::string("\r\n\r\nZELEXTENDED\r\n\r\n\n") + kGood + "\n\n", 0,
       ""},
      {"keyword inside, lower case", std::string("my zelExtended file\n") + kGood, 0, ""},
      {"keyword missing", std::string("ZELWIN\n") + kGood, kNotAHeader,
       "Invalid Zelwin DAT file!"},
      {"keyword only on the second line", std::string("x\nZELEXTENDED\n") + kGood, kNotAHeader,
       "Invalid Zelwin DAT file!"},
      {"no begin marker", "ZELEXTENDED\n101,T\n#ENDGLOBALHEADER\n", kNotAHeader,
       "No #BEGINGLOBALHEADER line found!"},
      {"no end marker", "ZELEXTENDED\n#BEGINGLOBALHEADER\n101,T\n", kNotAHeader,
       "No #ENDGLOBALHEADER line found!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the file name, so a new row needs a name that is unique and legal in a
    // file name.
    const Outcome o = ReadPath(dir.Write(std::string(c.name) + ".dat", c.bytes));
    if (c.code == 0) {
      ExpectOk(o);
      EXPECT_EQ(o.matrix->GetTitle(), "T");
    } else {
      ExpectError(o, c.code, c.message);
    }
  }
}

// A key 2 line replaces the first line's revision even when it holds no tag that matches: 105
// followed by key 2 with "17" gives 0, not 105. Without a key 2 line the first line's revision
// stands.
TEST(HeaderParser, RevisionAndEnglishTags) {
  const struct {
    std::string firstLine;
    // nullopt leaves the key 2 line out altogether, which is a different case from a key 2 line
    // without a revision tag.
    std::optional<std::string> key2;
    int32_t revision;
    bool english;
  } cases[] = {
      {"ZELEXTENDED{@:ENGLISH}{@R:105}", std::nullopt, 105, true},
      {"zelextended {@r:42} {@:english}", std::nullopt, 42, true},  // the line is upper-cased
      {"ZELEXTENDED{@R:}", std::nullopt, 0, false},
      {"ZELEXTENDED{@R:105}", "17", 0, false},
      {"ZELEXTENDED{@R:105}", "{@R:12}", 12, false},
      {"ZELEXTENDED{@R:105}", "{@r:12}", 0, false},  // key 2 is matched with case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstLine + " / " + c.key2.value_or("-"));
    DatHeader h;
    h.firstLine = c.firstLine;
    h.Global(1, "WIN");
    if (c.key2) h.Global(2, *c.key2);
    const Outcome o = ReadHeader(h);
    ExpectOk(o);
    EXPECT_EQ(o.matrix->GetRevision(), c.revision);
    EXPECT_EQ(o.matrix->header().english, c.english);
  }
}

// The rows fix the edges of the revision range that is taken as ANSI: 100 and 110 are inside, 99
// and 111 outside. Outside it the text counts as OEM unless key 1 contains WIN in some spelling of
// case, or the file was UTF-16.
TEST(HeaderParser, CharacterSetDecision) {
  // "Gr\xFC\xDF" is the title and first comment in the ANSI code page.
  const std::string kWord = "Gr\xFC\xDF";
  const struct {
    const char* name;
    std::vector<std::string> lines;  // global lines before the title and comment
    std::string firstLine;
    DatEncoding encoding;
    bool converted;  // the text was taken as OEM (else as written)
  } cases[] = {
      {"DOS by default, revision 0", {}, "ZELEXTENDED", DatEncoding::kOem850, true},
      {"DOS written out", {"1,DOS"}, "ZELEXTENDED", DatEncoding::kOem850, true},
      {"revision 99", {}, "ZELEXTENDED{@R:99}", DatEncoding::kOem850, true},
      {"revision 111", {}, "ZELEXTENDED{@R:111}", DatEncoding::kOem850, true},
      {"WIN in any case", {"1,MyWin32"}, "ZELEXTENDED", DatEncoding::kAnsi, false},
      {"revision 100", {}, "ZELEXTENDED{@R:100}", DatEncoding::kAnsi, false},
      {"revision 110", {}, "ZELEXTENDED{@R:110}", DatEncoding::kAnsi, false},
      {"revision 100 by key 2", {"2,{@R:100}"}, "ZELEXTENDED", DatEncoding::kAnsi, false},
      // UTF-16 text is in the ANSI code page already; converting it again would garble it.
      {"UTF-16 from DOS", {}, "ZELEXTENDED", DatEncoding::kUtf16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatHeader h;
    h.firstLine = c.firstLine;
    // The lines with keys 1 and 2 must come before the title and comments, because the code page
    // is decided at the first key above 2.
    h.global = c.lines;
    // The comment comes first on purpose: it is the line at which the decision falls, so converted
    // text has it read once before the restart and once after. If both passes stored it, the
    // comment count below would be 3 instead of 2.
    h.Global(102, kWord).Global(101, kWord).Global(102, "second").Global(106, "other");
    const Outcome o = ReadHeader(h, c.encoding);
    ExpectOk(o);
    EXPECT_EQ(o.matrix->GetTitle(), kWord);
    // The first key above 2 stands only once, also after the restart.
    ASSERT_EQ(o.matrix->GetCommentCount(), 2);
    std::string s;
    EXPECT_TRUE(o.matrix->GetComment(0, s));
    EXPECT_EQ(s, kWord);
    EXPECT_TRUE(o.matrix->GetComment2(0, s));
    EXPECT_EQ(s, "other");
    EXPECT_FALSE(o.matrix->GetComment2(1, s));
  }
  // The same ANSI bytes read as OEM come out changed: the decision is real.
  DatHeader h;
  h.Global(101, kWord);
  const Outcome o = ReadHeader(h, DatEncoding::kAnsi);
  ExpectOk(o);
  EXPECT_NE(o.matrix->GetTitle(), kWord);
}

TEST(HeaderParser, GlobalKeys) {
  DatHeader h;
  h.Global(1, " WIN ")
      .Global(103, "A")
      .Global(104, "D")
      .Global(105, "T ")
      .Global(111, "-9999,5")
      .Global(120, "Arial")
      .Global(121, " 12pt")
      .Global(122, "P")
      .Global(123, "x")
      .Global(130, "a1")
      .Global(131, "a2")
      .Global(132, "a3")
      .Global(133, "a4")
      .Global(999, "ignored");
  // NextEntry reports this line as plain, with key 110 and an empty value. The global block still
  // acts on the key, whereas a channel block ignores a line without a comma, as TextKeys shows.
  h.global.push_back("110");
  const Outcome o = ReadHeader(h);
  ExpectOk(o);
  const TOZELMatrix& m = *o.matrix;
  EXPECT_EQ(m.GetOriginKeyword(), " WIN ");
  EXPECT_EQ(m.GetAuthor(), "A");
  EXPECT_EQ(m.GetDate(), "D");
  EXPECT_EQ(m.GetTime(), "T ");
  // NextEntry cuts at the first comma alone, so the value keeps its own: "111,-9999,5" gives
  // "-9999,5", and that comma is then read as the decimal point.
  EXPECT_EQ(m.GetNoValue(), -9999.5);
  EXPECT_EQ(m.GetTimeFormat(), "#");  // a line holding only 110 has an empty value
  EXPECT_EQ(m.GetFontName(), "Arial");
  // The size is the leading integer of the text: " 12pt" gives 12, and the "x" of key 123 gives 0
  // without an error.
  EXPECT_EQ(m.GetFontSize(), 12);
  EXPECT_EQ(m.GetPropFontName(), "P");
  EXPECT_EQ(m.GetPropFontSize(), 0);
  const char* const kAddTexts[] = {"a1", "a2", "a3", "a4"};
  // GetAddText counts from 1, so key 130 is text 1 and key 133 is text 4, while the array of
  // expected texts starts at 0.
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(m.GetAddText(i), kAddTexts[i - 1]);

  // A time format is stored with a leading '#', which is put in front only when the value does not
  // start with one; an empty value therefore becomes "#".
  const struct {
    const char* value;
    const char* expected;
  } formats[] = {{"", "#"}, {"dd.mm.yyyy", "#dd.mm.yyyy"}, {"#hh", "#hh"}};
  for (const auto& f : formats) {
    DatHeader g;
    g.Global(1, "WIN").Global(110, f.value);
    const Outcome r = ReadHeader(g);
    ExpectOk(r);
    EXPECT_EQ(r.matrix->GetTimeFormat(), f.expected);
  }

  // Unlike a font size, a no-value text without a number stops the read.
  DatHeader bad;
  bad.Global(1, "WIN").Global(111, "none");
  ExpectError(ReadHeader(bad), kBadNumber, "NoValue is no double value!");
}

// Case and outer blanks do not matter, but the blanks around the arrow do: "Low->High" is refused
// although "LOW -> HIGH" turns the byte swap on.
TEST(HeaderParser, ByteOrder) {
  const struct {
    const char* value;
    bool swap;
    bool error;
  } cases[] = {
      {"High -> Low", false, false},
      {"  low -> high  ", true, false},
      {"LOW -> HIGH", true, false},
      {"Low->High", false, true},
      {"little endian", false, true},
      {"", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    DatHeader h;
    h.Global(1, "WIN").Global(112, c.value);
    const Outcome o = ReadHeader(h);
    if (c.error) {
      ExpectError(o, kBadWord, "Enumeration contains invalid value!");
      continue;
    }
    ExpectOk(o);
    EXPECT_EQ(o.matrix->channelSet().byteSwap(), c.swap);
    // The stored text loses its outer blanks and keeps its case: "  low -> high  " has its first
    // letter at 2 and its last at 12, so 11 characters remain. A valid row must hold a non-blank
    // character, or the searches return npos and substr throws.
    EXPECT_EQ(o.matrix->GetByteOrder(), std::string(c.value).substr(
                                            std::string(c.value).find_first_not_of(' '),
                                            std::string(c.value).find_last_not_of(' ') -
                                                std::string(c.value).find_first_not_of(' ') + 1));
  }
}

// One key line in a channel block and what it gives.
struct KeyCase {
  KeyCase(std::string l, std::function<void(const TOZELMatrix&)> c)
      : line(std::move(l)), check(std::move(c)) {}
  KeyCase(std::string l, int32_t c, std::string m)
      : line(std::move(l)), code(c), message(std::move(m)) {}
  std::string line;
  std::function<void(const TOZELMatrix&)> check;  // empty when an error is expected
  int32_t code = 0;
  std::string message;
};

// Puts each line into a channel block of its own and runs the row's check on channel 0, or
// compares the error. With english set, the first line carries the English marker, which turns off
// the translation of German words.
void RunKeyCases(const std::vector<KeyCase>& cases, bool english = false) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (english ? " (English)" : ""));
    DatHeader h = OneChannel({c.line}, english);
    // The value that NOVALUE stands for in key 254, and against which keys such as 250 compare
    // their number.
    h.Global(111, "-9999");
    const Outcome o = ReadHeader(h);
    if (c.check) {
      ExpectOk(o);
      ASSERT_EQ(o.matrix->GetChannelCount(), 1);
      c.check(*o.matrix);
    } else {
      ExpectError(o, c.code, c.message);
    }
  }
}

// Captures v by value, because the check runs from the table long after Start has returned.
auto Start(double v) {
  return [v](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelStartValue(0), v); };
}

// Numbers are read from the front of the text: ", 12abc" style values give 12, while "abc" or
// blanks fail. A comma works as the decimal point and d as an exponent letter, so 1.5d3 is 1500.
// The integer keys treat overflow differently: a length or bit mask of 2147483648 is an error, but
// attribute 280 is clamped, so -2147483649 becomes INT32_MIN. A mask of 0 is stored as -1, which
// has all bits set. The begin index is stored one lower than written, so 5 gives 4.
TEST(HeaderParser, NumberTexts) {
  RunKeyCases({
      {"240,1,5", Start(1.5)},
      {"240,.5", Start(0.5)},
      {"240,-.5", Start(-0.5)},
      {"240,1.5d3", Start(1500.0)},
      {"240, 12abc", Start(12.0)},
      {"240,abc", kBadNumber, "Invalid double value!"},
      {"240,  ", kBadNumber, "Empty string is an invalid double value!"},
      {"241,", kBadNumber, "Empty string is an invalid double value!"},
      {"220,2147483647",
       [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelLength(0), 2147483647); }},
      {"220,2147483648", kBadNumber, "Channel length not read correctly!"},
      {"220,many", kBadNumber, "Channel length not read correctly!"},
      {"280,-2147483649",
       [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelAttrInt(0, 0), INT32_MIN); }},
      {"284,7", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelAttrInt(0, 4), 7); }},
      {"281,x", kBadNumber, "Invalid long value!"},
      {"215,0", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelBitMask(0), -1); }},
      {"215,4095", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelBitMask(0), 4095); }},
      {"215,", kBadNumber, "Illegal bitmask found!"},
      {"215,2147483648", kBadNumber, "Illegal bitmask found!"},
      {"221,5", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelBeginIndex(0), 4); }},
      // One below the smallest begin index stays at the smallest instead of wrapping around.
      {"221,-2147483648",
       [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelBeginIndex(0), INT32_MIN); }},
      {"221,", kBadNumber, "Invalid long value!"},
      {"223,9", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelAsciiPointer(0), 9); }},
      {"255,x", kBadNumber, "Invalid long value!"},
      {"255,2", [](const TOZELMatrix& m) {
         // The value 2 shows that the flag is not tied to the number 1.
         EXPECT_TRUE(m.channelSet().Find(0)->rawNoValueTest);
       }},
  });
}

// Key 254 sets the channel's no-value: exactly "NOVALUE" means the header's -9999, other text must
// be a number, and an empty value fails. Keys such as 250 go the other way: NOVALUE, an empty
// value or a number approximately equal to -9999 yields the matrix's undefined value. A distance
// of 1e-12 still counts as equal, one of 0.001 does not.
TEST(HeaderParser, NoValues) {
  auto noValue = [](double v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelNoValue(0), v); };
  };
  auto minimum = [](double v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelMinimum(0), v); };
  };
  RunKeyCases({
      {"254,NOVALUE", noValue(-9999.0)},  // HdNov of the header
      {"254,-32768", noValue(-32768.0)},
      {"254, NOVALUE", kBadNumber, "Invalid double value!"},
      {"254,novalue", kBadNumber, "Invalid double value!"},
      {"254,", kBadNumber, "Empty string is an invalid double value!"},
      {"250,NOVALUE", minimum(kUndefined)},
      {"250,", minimum(kUndefined)},
      {"250,-9999.0", minimum(kUndefined)},
      {"250,-9999,000000000001", minimum(kUndefined)},  // approximately HdNov
      {"250,-9999.001", minimum(-9999.001)},
      {"250,x", kBadNumber, "Invalid double value!"},
      {"251,3,25", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelMaximum(0), 3.25); }},
      {"275,NOVALUE", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelAttrVal(0, 5), kUndefined); }},
      {"270,2", [](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelAttrVal(0, 0), 2.0); }},
  });
}

// Words are compared without regard to case, and an unknown one raises kBadWord. Key 260 is the
// exception: a word that does not mean time gives 0, so "anything" is read as numeric.
TEST(HeaderParser, Words) {
  auto storage = [](int32_t v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelStorage(0), v); };
  };
  auto monotony = [](int32_t v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelMonotony(0), v); };
  };
  auto novKey = [](int32_t v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.GetChannelNoValueKey(0), v); };
  };
  auto time = [](int32_t v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.IsChannelTime(0), v); };
  };
  auto implicit = [](bool v) {
    return [v](const TOZELMatrix& m) { EXPECT_EQ(m.IsChannelImplicit(0), v); };
  };
  const std::string bad = "Enumeration contains invalid value!";
  // Words that are the same with and without the English marker.
  const std::vector<KeyCase> both = {
      {"213, block ", storage(1)},
      {"213,channel", storage(0)},
      {"213,ROW", kBadWord, bad},
      {"253,Decreasing", monotony(3)},
      {"253,increasing", monotony(2)},
      {"253,not calculated", monotony(1)},
      {"253,not monotone", monotony(0)},
      {"253,sometimes", kBadWord, bad},
      {"252,YES", novKey(0)},
      {"252,no", novKey(1)},
      {"252,not calculated", novKey(2)},
      {"252,perhaps", kBadWord, bad},
      {"260,time", time(1)},
      {"260,Numeric", time(0)},
      {"260,anything", time(0)},
      {"210, explicit", implicit(false)},
      {"210,maybe", kBadWord, bad},
      {"214,MSREAL32", kBadWord, bad},
  };
  // The English words go through both modes, because translation must leave them usable when the
  // first line has no English marker.
  RunKeyCases(both, false);
  RunKeyCases(both, true);
  // German words are translated only without the English marker.
  RunKeyCases({
      {"213,kAnAl", storage(0)},
      {"253,steigend", monotony(2)},
      {"253,FALLEND", monotony(3)},
      {"253,nicht monoton", monotony(0)},
      {"252,Ja", novKey(0)},
      {"252,nein", novKey(1)},
      {"252,nicht berechnet", novKey(2)},
      {"260,Zeit", time(1)},
      {"210,explizit", implicit(false)},
  });
  // The same kind of German words now fail, except on key 260, where the untranslated "Zeit" is
  // merely not the word for time and gives 0.
  RunKeyCases({
      {"213,kAnAl", kBadWord, bad},
      {"253,steigend", kBadWord, bad},
      {"252,Ja", kBadWord, bad},
      {"260,Zeit", time(0)},
      {"210,explizit", kBadWord, bad},
  }, true);
}

// Key 222 counts values, but the stride is kept in bytes, so it depends on the type read before
// it.
TEST(HeaderParser, TypesAndStride) {
  const struct {
    const char* name;
    int32_t code;
    int32_t width;
  } types[] = {
      {"INT16", 0, 2},  {"int32", 1, 4},  {"WORD8", 2, 1},  {"WORD16", 3, 2},
      {"WORD32", 4, 4}, {"REAL48", 5, 6}, {"REAL32", 6, 4}, {" real64 ", 7, 8},
      {"TWOC12", 9, 2}, {"TWOC16", 10, 2},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    // The stride counts values of the width known at the key 222 line.
    const Outcome o = ReadHeader(OneChannel({"222,1", std::string("214,") + t.name, "222,4"}));
    ExpectOk(o);
    EXPECT_EQ(o.matrix->GetChannelDataType(0), t.code);
    // For INT16 this is 4 * 2 = 8. The "222,1" ahead of the type line leaves no trace, because the
    // later key 222 replaces its result.
    EXPECT_EQ(o.matrix->GetChannelStride(0), 4 * t.width);
  }
  // With key 222 ahead of key 214 the stride comes out as 0, and the type line does not work it
  // out again.
  const Outcome before = ReadHeader(OneChannel({"222,4", "214,INT16"}));
  ExpectOk(before);
  EXPECT_EQ(before.matrix->GetChannelStride(0), 0);
  // A stride beyond the 32-bit range stays at the largest stride.
  const Outcome huge = ReadHeader(OneChannel({"214,REAL64", "222,2147483647"}));
  ExpectOk(huge);
  // 2147483647 values of 8 bytes would be 17179869176, far above what an int32_t holds.
  EXPECT_EQ(huge.matrix->GetChannelStride(0), INT32_MAX);
  // Without a key 214 the type is REAL48.
  const Outcome none = ReadHeader(OneChannel({}));
  ExpectOk(none);
  EXPECT_EQ(none.matrix->GetChannelDataType(0), kReal48);
}

// Name, description and unit lose their trailing blanks but keep leading ones. Separator and text
// attributes stay as written, so " ; " and "t1 " keep their blanks.
TEST(HeaderParser, TextKeys) {
  const Outcome o = ReadHeader(OneChannel({
      "200,speed   ",
      "201,   ",
      "202,  m/s ",
      "230, ; ",
      "231,,",
      "232,E",
      "300,t1 ",
      "301,t2",
      "200",       // a line without a comma is no key line
      "199,x",     // keys outside 200 to 301 are ignored
      "110,y",
  }));
  ExpectOk(o);
  const TOZELMatrix& m = *o.matrix;
  EXPECT_EQ(m.GetChannelName(0), "speed");
  EXPECT_EQ(m.GetChannelDescription(0), " ");  // the first character is always kept
  EXPECT_EQ(m.GetChannelUnit(0), "  m/s");
  EXPECT_EQ(m.GetChannelAsciiSeparator(0), " ; ");
  // The line "231,," is cut at its first comma, which leaves the second one as the value.
  EXPECT_EQ(m.GetChannelDecimalChar(0), ",");
  EXPECT_EQ(m.GetChannelExponentChar(0), "E");
  EXPECT_EQ(m.GetChannelAttrTxt(0, 0), "t1 ");
  EXPECT_EQ(m.GetChannelAttrTxt(0, 1), "t2");
  // Key 110 means the time format only in the global block; here the one inside the channel block
  // must leave it unset.
  EXPECT_EQ(m.GetTimeFormat(), "");
}

TEST(HeaderParser, BlocksAndEndOfText) {
  DatHeader h;
  h.Global(1, "WIN");
  h.Channel(testsupport::DatImplicitChannel("a", 3, 0, 1));
  h.Channel(testsupport::DatImplicitChannel("b", 4, 0, 1));
  DatChannelBlock cut = testsupport::DatImplicitChannel("c", 5, 0, 1);
  // Leaves out the closing marker, so the text ends inside the third block and the block is never
  // handed to the matrix.
  cut.terminated = false;
  h.Channel(cut);
  const Outcome o = ReadHeader(h);
  ExpectOk(o);
  ASSERT_EQ(o.matrix->GetChannelCount(), 2);
  EXPECT_EQ(o.matrix->GetChannelName(1), "b");
  // The cut-off block's key 220 still counted for the longest channel.
  EXPECT_EQ(o.matrix->GetMaxChannelLength(), 5);

  // A second begin marker inside a block is ignored, the block goes on.
  DatHeader g;
  g.Global(1, "WIN");
  DatChannelBlock b = testsupport::DatImplicitChannel("x", 2, 0, 1);
  b.Line("#BEGINCHANNELHEADER").Key(200, "y");
  g.Channel(b);
  const Outcome r = ReadHeader(g);
  ExpectOk(r);
  ASSERT_EQ(r.matrix->GetChannelCount(), 1);
  EXPECT_EQ(r.matrix->GetChannelName(0), "y");
}

// A data file name is resolved against the header's own folder: the drive path ends up as the bare
// file name there, while the relative "sub/" stays part of the path.
TEST(HeaderParser, DataFilePaths) {
  TempDir dir;
  const std::string data = testsupport::ChannelBytes(
      testsupport::DataColumn{kReal64, {1.0, 2.0, 3.0}, {}});
  ASSERT_TRUE(testsupport::WriteDataFile(dir.Join("data.r64"), data));
  dir.MakeDir("sub");
  // Skipping 8 bytes drops the first double, so this file holds 2.0 and 3.0. The first value read
  // thus tells which of the two files was opened.
  ASSERT_TRUE(testsupport::WriteDataFile(dir.Join("sub/data.r64"), data.substr(8)));
  const struct {
    const char* value;
    std::string expected;
    double first;
  } cases[] = {
      {"C:\\old\\data.r64", dir.path() + platform::kSeparator + "data.r64", 1.0},
      {"  data.r64 ", dir.path() + platform::kSeparator + "data.r64", 1.0},
      {"sub/data.r64", dir.path() + platform::kSeparator + "sub/data.r64", 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    DatHeader h;
    h.Global(1, "WIN");
    h.Channel(testsupport::DatExplicitChannel({"v", kReal64, c.value, 2}));
    // The header has to lie in the same folder as the data files, so ReadHeader with its shared
    // folder would not do. Each case overwrites m.dat, after the matrix of the previous case is
    // gone.
    const Outcome o = ReadPath(h.Write(dir.Join("m.dat")), true);
    ExpectOk(o);
    EXPECT_EQ(o.matrix->GetChannelDataFile(0), c.expected);
    double values[2] = {};
    int32_t channel = 0, start = 0, count = 2;
    ASSERT_TRUE(o.matrix->GetChannelValues(channel, start, count, values));
    EXPECT_EQ(values[0], c.first);
    EXPECT_EQ(values[1], c.first + 1.0);
  }
}

// A hit returns the table's own spelling, so "JA" gives "Yes". Only whole entries match: "Zeiten"
// and "nicht" come back unchanged although "zeit" and "nicht monoton" are listed.
TEST(HeaderParser, KeywordTable) {
  const struct {
    const char* word;
    const char* expected;
  } cases[] = {
      {"IMPLIZIT", "IMPLICIT"}, {"explizit", "EXPLICIT"}, {"Kanal", "CHANNEL"},
      {"block", "BLOCK"},       {"JA", "Yes"},            {"nein", "No"},
      {"NICHT MONOTON", "not monotone"}, {"nicht berechnet", "not calculated"},
      {"Steigend", "increasing"}, {"fallend", "decreasing"}, {"numerisch", "Numeric"},
      {"zeit", "Time"},         {"Zeiten", "Zeiten"},     {"", ""},
      {"nicht", "nicht"},
  };
  // For a word not in the table the returned reference can be to the argument, here a temporary
  // string. It is compared within the same expression; kept in a reference variable, it would
  // outlive that string.
  for (const auto& c : cases) EXPECT_EQ(TranslateKeyword(c.word), c.expected) << c.word;
}

}  // namespace
}  // namespace ZelFile
