/*
 * Exercises the measurement matrix from the header on disk to the answers of its getters. The
 * tests write headers, and data files where the case needs them, into a temporary directory, build
 * a matrix on the path, read it and compare the stored fields, channels and values. They cover
 * normal reads as well as what remains after a failed or repeated read and how data files that are
 * missing, shared or changed affect channel lengths. Channels that are implicit, or a matrix built
 * with the data file check off, let a test do without data files.
 */
#include "datfile/matrix.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "datfile/exception.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace ZelFile {
namespace {

using testsupport::DatExplicitChannel;
using testsupport::DatHeader;
using testsupport::DatImplicitChannel;
using testsupport::TempDir;

// Turns the outcome of Read into a value: nullopt means success, so ASSERT_FALSE(TryRead(m))
// demands a read that works. An exception of another type is not caught and fails the test through
// gtest.
std::optional<Exception> TryRead(TOMeasMatrix& m) {
  try {
    m.Read();
  } catch (const Exception& e) {
    return e;
  }
  return std::nullopt;
}

// Separates the two stages of failure: a path where nothing exists gives no matrix at all, while a
// path that exists but cannot be read as a file fails in Read.
TEST(Matrix, CreationAndPaths) {
  TempDir dir;
  EXPECT_EQ(CreateZelMatrix(dir.Join("missing.dat"), true, kDefaultUndefined, true), nullptr);
  EXPECT_EQ(CreateZelMatrix("", true, kDefaultUndefined, true), nullptr);

  // A directory exists, so creation succeeds and GetFileName already answers before any read.
  auto onDir = CreateZelMatrix(dir.path(), true, kDefaultUndefined, true);
  ASSERT_NE(onDir, nullptr);
  EXPECT_EQ(onDir->GetFileName(), dir.path());
  const auto e = TryRead(*onDir);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kHeaderIo);
  EXPECT_EQ(e->message, "Unable to open dat header file!");

  // Built directly, because CreateZelMatrix returns null for an empty path and Read's own check
  // for it would not be reached.
  TOZELMatrix unnamed("", true, kDefaultUndefined, true);
  const auto u = TryRead(unnamed);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->code, kHeaderIo);
  EXPECT_EQ(u->message, "No filename set!");
}

// Three channels, the second of type ASCII, each with its own data file.
DatHeader WithAsciiChannel(const TempDir& dir) {
  using testsupport::DataColumn;
  testsupport::WriteDataFile(dir.Join("a.i16"),
                             testsupport::ChannelBytes(DataColumn{kInt16, {1, 2, 3}, {}}));
  testsupport::WriteDataFile(dir.Join("c.r64"),
                             testsupport::ChannelBytes(DataColumn{kReal64, {7, 8}, {}}));
  DatHeader h;
  h.Global(1, "WIN");
  h.Channel(DatExplicitChannel({"a", kInt16, "a.i16", 3}));
  // b.txt is never written. The channel is skipped or refused because of its type before the
  // missing file matters, even though the data file check is on.
  h.Channel(DatExplicitChannel({"b", kAscii, "b.txt", 3}));
  h.Channel(DatExplicitChannel({"c", kReal64, "c.r64", 2}));
  return h;
}

// Reads one header twice, with only the skipAscii argument changed.
TEST(Matrix, AsciiChannelsSkippedOrRefused) {
  TempDir dir;
  const std::string path = WithAsciiChannel(dir).Write(dir.Join("m.dat"));
  auto skipping = CreateZelMatrix(path, true, kDefaultUndefined, true);
  ASSERT_FALSE(TryRead(*skipping));
  ASSERT_EQ(skipping->GetChannelCount(), 2);
  // With b left out, c moves from position 2 in the header to index 1.
  EXPECT_EQ(skipping->GetChannelName(1), "c");
  double v[2];
  // GetChannelValues takes non-const references, so the arguments have to be variables rather than
  // literals.
  int32_t channel = 1, start = 0, count = 2;
  ASSERT_TRUE(skipping->GetChannelValues(channel, start, count, v));
  EXPECT_EQ(v[0], 7.0);
  EXPECT_EQ(v[1], 8.0);

  auto refusing = CreateZelMatrix(path, false, kDefaultUndefined, true);
  const auto e = TryRead(*refusing);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kUnsupportedKind);
  EXPECT_EQ(refusing->GetChannelCount(), 1);  // what was stored before stays
  EXPECT_EQ(refusing->GetChannelName(0), "a");
}

// The implicit channel stands between the two explicit ones, so its length can be right only if it
// is set after the whole header was read: the longer 250 comes last.
TEST(Matrix, ImplicitChannelsTakeTheLongestLength) {
  TempDir dir;
  DatHeader h;
  h.Global(1, "WIN");
  h.Channel(DatExplicitChannel({"x", kInt16, "x.i16", 100}));
  h.Channel(DatImplicitChannel("t", -1, 10.0, 0.5));
  h.Channel(DatExplicitChannel({"y", kInt16, "y.i16", 250}));
  // Data files are not looked at, so lengths stay as written.
  TOZELMatrix m(h.Write(dir.Join("m.dat")), true, kDefaultUndefined, false);
  ASSERT_FALSE(TryRead(m));
  EXPECT_EQ(m.GetMaxChannelLength(), 250);
  EXPECT_EQ(m.GetChannelLength(1), 250);
  double v[2];
  // An implicit value is the start value plus index times increment: index 3 gives 10 + 3 * 0.5 =
  // 11.5 and index 4 gives 12.0.
  int32_t channel = 1, start = 3, count = 2;
  ASSERT_TRUE(m.GetChannelValues(channel, start, count, v));
  EXPECT_EQ(v[0], 11.5);
  EXPECT_EQ(v[1], 12.0);

  // Without an explicit channel the longest length is 0. The length -1 is replaced by it, while -7
  // stays as written.
  DatHeader alone;
  alone.Global(1, "WIN");
  alone.Channel(DatImplicitChannel("t", -1, 0, 1));
  alone.Channel(DatImplicitChannel("u", -7, 0, 1));
  TOZELMatrix n(alone.Write(dir.Join("n.dat")), true, kDefaultUndefined, false);
  ASSERT_FALSE(TryRead(n));
  EXPECT_EQ(n.GetChannelLength(0), 0);
  EXPECT_EQ(n.GetChannelLength(1), -7);
}

// One channel block sets many keys at once, so a getter wired to the wrong field tends to show up.
// The channel is implicit, which lets the read succeed with the data file check on and no data
// file present.
TEST(Matrix, EveryGetterOfAStoredChannel) {
  TempDir dir;
  DatHeader h;
  // The revision 105 is given in the first line and not by a global key.
  h.firstLine = testsupport::DatFirstLine(105, true);
  h.Global(101, "title").Global(103, "me").Global(104, "1.2.2024").Global(105, "12:00");
  // -1e30 is written only here, yet the channel's NoValue is expected to be the same: the channel
  // takes it over from the global header. The comments for keys 102 and 106 are interleaved to
  // show that they land in separate lists.
  h.Global(102, "c1").Global(106, "d1").Global(102, "c2").Global(111, "-1e30");
  testsupport::DatChannelBlock b;
  // Words come back as codes: "increasing" as monotony 2, "time" as time flag 1 and "yes" as
  // NoValue key 0.
  b.Key(200, "n").Key(201, "d").Key(202, "V").Key(210, "IMPLICIT").Key(213, "BLOCK");
  b.Key(214, "WORD16").Key(215, "255").Key(220, "9").Key(221, "3").Key(222, "5");
  b.Key(223, "4").Key(230, ";").Key(231, ",").Key(232, "e").Key(240, "2").Key(241, "0.25");
  b.Key(250, "-1").Key(251, "1").Key(252, "yes").Key(253, "increasing").Key(260, "time");
  b.Key(270, "1").Key(275, "6").Key(280, "11").Key(284, "15").Key(300, "x").Key(301, "y");
  h.Channel(b);
  // A value unlike the default proves that the unset attribute slot 1 is filled from the
  // constructor argument.
  const double undefined = -3.0;
  TOZELMatrix m(h.Write(dir.Join("m.dat")), true, undefined, true);
  ASSERT_FALSE(TryRead(m));
  EXPECT_EQ(m.GetTitle(), "title");
  EXPECT_EQ(m.GetAuthor(), "me");
  EXPECT_EQ(m.GetDate(), "1.2.2024");
  EXPECT_EQ(m.GetTime(), "12:00");
  EXPECT_EQ(m.GetRevision(), 105);
  EXPECT_EQ(m.GetNoValue(), -1e30);
  EXPECT_EQ(m.GetCommentCount(), 2);
  // The stale text shows that a failed call empties the string. Index 2 is just past the first
  // list, which holds two comments, and also outside the second, which holds one.
  std::string s = "stale";
  for (int32_t bad : {-1, 2}) {
    EXPECT_FALSE(m.GetComment(bad, s));
    EXPECT_EQ(s, "");
    s = "stale";
    EXPECT_FALSE(m.GetComment2(bad, s));
    EXPECT_EQ(s, "");
  }
  EXPECT_TRUE(m.GetComment(1, s));
  EXPECT_EQ(s, "c2");
  EXPECT_TRUE(m.GetComment2(0, s));
  EXPECT_EQ(s, "d1");

  const int32_t c = 0;
  EXPECT_EQ(m.GetChannelName(c), "n");
  EXPECT_EQ(m.GetChannelDescription(c), "d");
  EXPECT_EQ(m.GetChannelUnit(c), "V");
  EXPECT_TRUE(m.IsChannelImplicit(c));
  EXPECT_EQ(m.GetChannelDataType(c), kWord16);
  EXPECT_EQ(m.GetChannelNoValue(c), -1e30);
  EXPECT_EQ(m.IsChannelTime(c), 1);
  EXPECT_EQ(m.GetChannelDataFile(c), "");
  EXPECT_EQ(m.GetChannelAttrVal(c, 0), 1.0);
  EXPECT_EQ(m.GetChannelAttrVal(c, 1), undefined);
  EXPECT_EQ(m.GetChannelAttrVal(c, 5), 6.0);
  // Slot 6 does not exist and gives 0.0, not the undefined value -3.0 of an unset slot.
  EXPECT_EQ(m.GetChannelAttrVal(c, 6), 0.0);
  EXPECT_EQ(m.GetChannelAttrVal(c, -1), 0.0);
  EXPECT_EQ(m.GetChannelCount(), 1);
  EXPECT_EQ(m.GetChannelLength(c), 9);
  EXPECT_EQ(m.GetMaxChannelLength(), 9);
  EXPECT_EQ(m.GetChannelAttrInt(c, 0), 11);
  EXPECT_EQ(m.GetChannelAttrInt(c, 4), 15);
  EXPECT_EQ(m.GetChannelAttrInt(c, 5), 0);
  EXPECT_EQ(m.GetChannelAttrTxt(c, 0), "x");
  EXPECT_EQ(m.GetChannelAttrTxt(c, 1), "y");
  EXPECT_EQ(m.GetChannelAttrTxt(c, 2), "");
  EXPECT_EQ(m.GetChannelMonotony(c), 2);
  EXPECT_EQ(m.GetChannelAsciiSeparator(c), ";");
  EXPECT_EQ(m.GetChannelBitMask(c), 255);
  EXPECT_EQ(m.GetChannelStorage(c), kSaveBlock);
  EXPECT_EQ(m.GetChannelExponentChar(c), "e");
  EXPECT_EQ(m.GetChannelDecimalChar(c), ",");
  EXPECT_EQ(m.GetChannelNoValueKey(c), 0);
  // Key 221 counts from 1, so its 3 becomes index 2. The stride of 5 values in key 222 comes back
  // in bytes: 5 times the 2 bytes of a WORD16 is 10.
  EXPECT_EQ(m.GetChannelBeginIndex(c), 2);
  EXPECT_EQ(m.GetChannelStride(c), 10);
  EXPECT_EQ(m.GetChannelAsciiPointer(c), 4);
  EXPECT_EQ(m.GetChannelMinimum(c), -1.0);
  EXPECT_EQ(m.GetChannelMaximum(c), 1.0);
  EXPECT_EQ(m.GetChannelStartValue(c), 2.0);
  EXPECT_EQ(m.GetChannelIncrement(c), 0.25);
}

// Two channels are stored, so 2 is the first index past the end; 5 lies further out and -1 below
// the start.
TEST(Matrix, IndicesThatNameNoChannel) {
  TempDir dir;
  DatHeader h;
  h.Global(1, "WIN");
  h.Channel(DatImplicitChannel("a", 3, 0, 1));
  h.Channel(DatImplicitChannel("b", 3, 0, 1));
  auto m = CreateZelMatrix(h.Write(dir.Join("m.dat")), true, kDefaultUndefined, true);
  ASSERT_FALSE(TryRead(*m));
  for (int32_t c : {5, 2, -1}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(m->GetChannelName(c), "");
    EXPECT_EQ(m->GetChannelDescription(c), "");
    EXPECT_EQ(m->GetChannelUnit(c), "");
    EXPECT_FALSE(m->IsChannelImplicit(c));
    // Data type, monotony and NoValue key are the answers that differ from empty, false or zero.
    EXPECT_EQ(m->GetChannelDataType(c), kReal64);
    EXPECT_EQ(m->GetChannelNoValue(c), 0.0);
    EXPECT_EQ(m->IsChannelTime(c), 0);
    EXPECT_EQ(m->GetChannelDataFile(c), "");
    EXPECT_EQ(m->GetChannelAttrVal(c, 0), 0.0);
    EXPECT_EQ(m->GetChannelLength(c), 0);
    EXPECT_EQ(m->GetChannelAttrInt(c, 0), 0);
    EXPECT_EQ(m->GetChannelAttrTxt(c, 0), "");
    EXPECT_EQ(m->GetChannelMonotony(c), 1);
    EXPECT_EQ(m->GetChannelAsciiSeparator(c), "");
    EXPECT_EQ(m->GetChannelBitMask(c), 0);
    EXPECT_EQ(m->GetChannelStorage(c), 0);
    EXPECT_EQ(m->GetChannelExponentChar(c), "");
    EXPECT_EQ(m->GetChannelDecimalChar(c), "");
    EXPECT_EQ(m->GetChannelNoValueKey(c), 2);
    EXPECT_EQ(m->GetChannelBeginIndex(c), 0);
    EXPECT_EQ(m->GetChannelStride(c), 0);
    EXPECT_EQ(m->GetChannelAsciiPointer(c), 0);
    EXPECT_EQ(m->GetChannelMinimum(c), 0.0);
    EXPECT_EQ(m->GetChannelMaximum(c), 0.0);
    EXPECT_EQ(m->GetChannelStartValue(c), 0.0);
    EXPECT_EQ(m->GetChannelIncrement(c), 0.0);
    double v[1];
    int32_t channel = c, start = 0, count = 1;
    EXPECT_FALSE(m->GetChannelValues(channel, start, count, v));
  }
  // 0 and 5 are the nearest numbers on either side of the valid range 1 to 4.
  for (int32_t n : {0, 5}) EXPECT_EQ(m->GetAddText(n), "");
}

// Reads the same matrix object twice while the header under its path is replaced in between, to
// tell what a read resets from what it carries over.
TEST(Matrix, SecondReadStartsAgain) {
  TempDir dir;
  DatHeader first;
  first.Global(1, "WIN").Global(101, "one").Global(102, "c").Global(112, "Low -> High");
  // Length 30 is larger than anything in the second header, so a maximum left over from the first
  // read would be seen instead of 4.
  first.Channel(DatImplicitChannel("a", 30, 0, 1));
  first.Channel(DatImplicitChannel("b", 3, 0, 1));
  const std::string path = first.Write(dir.Join("m.dat"));
  TOZELMatrix m(path, true, kDefaultUndefined, true);
  ASSERT_FALSE(TryRead(m));
  // Makes sure the flag was really set by the byte order key; otherwise finding it clear after the
  // second read would prove nothing.
  ASSERT_TRUE(m.channelSet().byteSwap());

  DatHeader second;
  second.Global(1, "WIN").Global(103, "author");
  second.Channel(DatImplicitChannel("z", 4, 0, 1));
  second.Write(path);
  ASSERT_FALSE(TryRead(m));
  EXPECT_EQ(m.GetChannelCount(), 1);
  EXPECT_EQ(m.GetChannelName(0), "z");
  EXPECT_EQ(m.GetMaxChannelLength(), 4);
  EXPECT_EQ(m.GetCommentCount(), 0);
  EXPECT_FALSE(m.channelSet().byteSwap());
  EXPECT_EQ(m.GetTitle(), "one");  // a field the new header does not set keeps its value
  EXPECT_EQ(m.GetAuthor(), "author");
}

TEST(Matrix, FailedReadKeepsWhatWasSet) {
  TempDir dir;
  DatHeader h;
  h.Global(1, "WIN").Global(101, "kept");
  h.Channel(DatImplicitChannel("a", 3, 0, 1));
  testsupport::DatChannelBlock bad = DatImplicitChannel("b", 3, 0, 1);
  // The block is valid up to this word, so the failure comes from the monotony key alone.
  bad.Key(253, "sideways");
  h.Channel(bad);
  h.Channel(DatImplicitChannel("c", 3, 0, 1));
  TOZELMatrix m(h.Write(dir.Join("m.dat")), true, kDefaultUndefined, true);
  const auto e = TryRead(m);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kBadWord);
  EXPECT_EQ(m.GetTitle(), "kept");
  // Only a was stored before the failure. The faulty b is not kept, and c after it is not reached.
  ASSERT_EQ(m.GetChannelCount(), 1);
  EXPECT_EQ(m.GetChannelName(0), "a");
}

TEST(Matrix, MissingDataFile) {
  TempDir dir;
  DatHeader h;
  h.Global(1, "WIN");
  h.Channel(DatExplicitChannel({"a", kReal64, "nowhere.r64", 3}));
  TOZELMatrix checked(h.Write(dir.Join("m.dat")), true, kDefaultUndefined, true);
  const auto e = TryRead(checked);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, kNoDataFile);
  // Reuses the header just written; only the data file check differs. The read now succeeds, and
  // the missing file shows up later as a false answer from GetChannelValues, not as an exception.
  TOZELMatrix unchecked(dir.Join("m.dat"), true, kDefaultUndefined, false);
  EXPECT_FALSE(TryRead(unchecked));
  double v[3];
  int32_t channel = 0, start = 0, count = 3;
  EXPECT_FALSE(unchecked.GetChannelValues(channel, start, count, v));
}

// Channels that share a data file are each checked against it: one BLOCK channel may start past
// its end while the others fit, and a channel naming a missing file fails even after channels
// on an existing file were stored.
TEST(Matrix, ChannelsSharingADataFile) {
  TempDir dir;
  // 8 values of 2 bytes: 16 bytes.
  testsupport::WriteDataFile(dir.Join("s.i16"),
                             testsupport::ChannelBytes(kInt16, 8, [](int64_t i) { return i; }));
  // stored is the number of channels left after the read, including a read that failed; channels
  // before the failing one stay.
  const struct {
    std::vector<testsupport::DatFileChannel> channels;
    int32_t stored;
    // No code means that the read must succeed.
    std::optional<int32_t> code;
    // The length -1 has the reader derive it from the file size. A stride of 2 values is 4 bytes:
    // starting at value 1 the channel reads bytes 0, 4, 8 and 12, starting at value 2 it reads 2,
    // 6, 10 and 14, so both hold 4 values.
    std::vector<int32_t> lengths;
  } cases[] = {
      // Two BLOCK channels of stride 2 values over the shared file, at values 1 and 2.
      {{{"a", kInt16, "s.i16", -1, true, 1, 2}, {"b", kInt16, "s.i16", -1, true, 2, 2}},
       2,
       std::nullopt,
       {4, 4}},
      // The second starts at byte 18, past the 16 bytes the first one fits in.
      {{{"a", kInt16, "s.i16", -1, true, 1, 2}, {"b", kInt16, "s.i16", -1, true, 10, 2}},
       1,
       kBadNumber,
       {4}},
      // A missing file between two channels on the shared one.
      {{{"a", kInt16, "s.i16", 8}, {"m", kInt16, "missing.i16", 8}, {"c", kInt16, "s.i16", 8}},
       1,
       kNoDataFile,
       {8}},
  };
  for (const auto& c : cases) {
    DatHeader h;
    h.Global(1, "WIN");
    for (const auto& channel : c.channels) h.Channel(DatExplicitChannel(channel));
    // The header is overwritten for each case, and a new matrix is built so that no channel or
    // open file carries over from the case before.
    TOZELMatrix m(h.Write(dir.Join("m.dat")), true, kDefaultUndefined, true);
    const auto e = TryRead(m);
    ASSERT_EQ(e.has_value(), c.code.has_value()) << c.channels.back().name;
    if (e) {
      EXPECT_EQ(e->code, *c.code);
    }
    // Asserted before the loop, since the lengths are listed only for the stored channels.
    ASSERT_EQ(m.GetChannelCount(), c.stored);
    for (int32_t i = 0; i < c.stored; ++i) EXPECT_EQ(m.GetChannelLength(i), c.lengths[i]) << i;
  }
}

// Every read takes the data file as it is then: a file that grew or shrank between two reads of
// one matrix changes the lengths the next read derives.
TEST(Matrix, DataFileChangedBetweenReads) {
  TempDir dir;
  const std::string data = dir.Join("g.i16");
  // Builds n values of 2 bytes each, so the file size alone tells the length: 8 bytes give 4.
  const auto values = [](int64_t n) {
    return testsupport::ChannelBytes(kInt16, n, [](int64_t i) { return i; });
  };
  testsupport::WriteDataFile(data, values(4));
  DatHeader h;
  h.Global(1, "WIN");
  // Both channels leave their length open and share the file, so each must follow the new size,
  // not just the first one to ask for it.
  h.Channel(DatExplicitChannel({"a", kInt16, "g.i16", -1, true}));
  h.Channel(DatExplicitChannel({"b", kInt16, "g.i16", -1, true}));
  TOZELMatrix m(h.Write(dir.Join("m.dat")), true, kDefaultUndefined, true);
  ASSERT_FALSE(TryRead(m));
  EXPECT_EQ(m.GetChannelLength(0), 4);
  EXPECT_EQ(m.GetChannelLength(1), 4);

  // Windows keeps a file that the matrix holds open from being rewritten, so there the file
  // cannot change between the reads.
  if (!testsupport::WriteDataFile(data, values(10)))
    GTEST_SKIP() << "the open data file cannot be rewritten here";
  // The matrix keeps its data files open across reads, but the sizes are forgotten at the end of a
  // successful read. A remembered size would still give 4 here.
  ASSERT_FALSE(TryRead(m));
  EXPECT_EQ(m.GetChannelLength(0), 10);
  EXPECT_EQ(m.GetChannelLength(1), 10);
  EXPECT_EQ(m.GetMaxChannelLength(), 10);

  // Asserted rather than skipped: the rewrite above already worked on this platform. Shrinking
  // also shows that the earlier maximum of 10 does not hold the lengths up.
  ASSERT_TRUE(testsupport::WriteDataFile(data, values(2)));
  ASSERT_FALSE(TryRead(m));
  EXPECT_EQ(m.GetChannelLength(0), 2);
  EXPECT_EQ(m.GetChannelLength(1), 2);
}

}  // namespace
}  // namespace ZelFile
