// The channel data reader over data files made by our own writer: decoding of every type in
// both byte orders and both layouts, scaling and the NoValue band, and reading ranges.
#include "datfile/channel_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/dat_data_writer.h"
#include "tests/support/temp_dir.h"

namespace ZelFile {
namespace {

using testsupport::DataColumn;

// The value a read is expected to deliver in place of a NoValue; the sets in these tests are
// constructed with it.
constexpr double kUndefined = kDefaultUndefined;
// The largest finite double, handed to Begin for the records made here. Tests that need a
// particular NoValue set channelNoValue themselves before finishing the channel.
constexpr double kHdNov = std::numeric_limits<double>::max();

// Sets the type and its width together, because a read fails when the width does not belong to the
// type. Fields not set here stay as Begin leaves them.
TOChannelHeader Explicit(int32_t type, const std::string& file, int32_t length) {
  TOChannelHeader r = TOChannelHeader::Begin(kHdNov, kUndefined);
  r.dataType = type;
  r.width = testsupport::DatTypeWidth(type);
  r.dataFile = file;
  r.length = length;
  return r;
}

// begin and stride use different units: begin counts values of the type's own width, stride is in
// bytes. With a 4-byte type, begin 2 and stride 12 put value i at byte 8 + 12 * i.
TOChannelHeader Block(int32_t type, const std::string& file, int32_t length, int32_t begin,
                      int32_t stride) {
  TOChannelHeader r = Explicit(type, file, length);
  r.saveType = kSaveBlock;
  r.beginIndex = begin;
  r.stride = stride;
  return r;
}

// Reads count values from start; nullopt-like: an empty vector with ok false on failure.
struct Read {
  bool ok;
  std::vector<double> values;
};
// GetChannelValues takes channel, start and count by reference, so it gets this function's own
// copies. The vector has count elements after a failure too, so ok has to be tested before the
// values mean anything. count must not be negative, since it sizes the vector.
Read Values(TOChannelSet& set, int32_t channel, int32_t start, int32_t count) {
  std::vector<double> out(static_cast<size_t>(count));
  bool ok = set.GetChannelValues(channel, start, count, out.data());
  return {ok, out};
}

// ---- Decoding of every type, both byte orders, both layouts ----

struct DecodeCase {
  const char* what;
  int32_t type;
  // The stored bit pattern, in the low bits when the type is narrower than 64 bits.
  uint64_t raw;
  // Becomes the 32-bit mask of the decode rule; -1 sets every bit and so masks nothing.
  int32_t mask;
  double expected;
};

// The masked rows show that the mask acts on the raw bits: INT16 0xFF80 with 255 leaves 0x0080,
// which is 128 and not -128. REAL48 has its exponent in the lowest byte, where 0x81 stands for
// 2^0, and its sign in bit 47; bit 46 adds one half, giving 1.5. TWOC12 adds 2048 when bit 11 is
// clear, so 0x0000 gives 2048 and 0xF123 gives 0xF923; when bit 11 is set only the low 11 bits
// remain, so 0xF823 gives 0x0023.
const DecodeCase kDecodeCases[] = {
    {"INT16 negative", kInt16, 0xFFFE, -1, -2.0},
    {"INT16 smallest", kInt16, 0x8000, -1, -32768.0},
    {"INT16 largest", kInt16, 0x7FFF, -1, 32767.0},
    {"INT16 mask before sign", kInt16, 0xFF80, 255, 128.0},
    {"INT32 negative", kInt32, 0xFFFE7960, -1, -100000.0},
    {"INT32 masked", kInt32, 0xFFFF8000, 0xFFFF, 32768.0},
    {"WORD8", kWord8, 200, -1, 200.0},
    {"WORD8 masked", kWord8, 0xAB, 0x0F, 11.0},
    {"WORD16", kWord16, 0xFDE8, -1, 65000.0},
    {"WORD16 masked", kWord16, 0x1234, 0xFF00, 4608.0},
    {"WORD32 above 2^31", kWord32, 0xEE6B2800, -1, 4000000000.0},
    {"REAL48 one", kReal48, 0x81, -1, 1.0},
    {"REAL48 minus two", kReal48, 0x82 | uint64_t{0x80} << 40, -1, -2.0},
    {"REAL48 one and a half", kReal48, 0x81 | uint64_t{0x40} << 40, -1, 1.5},
    {"REAL48 lowest fraction bit", kReal48, 0x81 | uint64_t{1} << 8, -1,
     1.0 + std::ldexp(1.0, -39)},
    {"REAL48 exponent 0 is zero", kReal48, 0xFFFFFFFFFF00, -1, 0.0},
    {"REAL48 ignores the mask", kReal48, 0x81, 1, 1.0},
    {"REAL32", kReal32, 0x3FC00000, -1, 1.5},
    {"REAL32 ignores the mask", kReal32, 0xBF800000, 1, -1.0},
    {"REAL64", kReal64, 0xC00A000000000000, -1, -3.25},
    {"TWOC12 most negative", kTwoc12, 0x0800, -1, 0.0},
    {"TWOC12 most positive", kTwoc12, 0x07FF, -1, 4095.0},
    {"TWOC12 zero", kTwoc12, 0x0000, -1, 2048.0},
    {"TWOC12 minus one", kTwoc12, 0x0FFF, -1, 2047.0},
    {"TWOC12 high bits kept when bit 11 is clear", kTwoc12, 0xF123, -1, 0xF923},
    {"TWOC12 high bits cleared by mask 4095", kTwoc12, 0xF123, 4095, 0x0923},
    {"TWOC12 high bits cleared when bit 11 is set", kTwoc12, 0xF823, -1, 0x0023},
    {"TWOC16 most negative", kTwoc16, 0x8000, -1, 0.0},
    {"TWOC16 most positive", kTwoc16, 0x7FFF, -1, 65535.0},
    {"TWOC16 minus one", kTwoc16, 0xFFFF, -1, 32767.0},
};

class DecodeTest : public ::testing::TestWithParam<bool> {};

// The parameter is used twice, for writing the files and for the set that reads them, so both byte
// orders must lead to the same expected value.
TEST_P(DecodeTest, EveryTypeInChannelAndBlockLayout) {
  const bool swapped = GetParam();
  testsupport::TempDir dir;
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    // CHANNEL: a neighbouring value before the one asked for.
    DataColumn column{c.type, {}, {0x5A5A5A5A5A5A5A5Aull, c.raw}};
    const std::string channelFile = dir.Join("c.bin");
    ASSERT_TRUE(
        testsupport::WriteDataFile(channelFile, testsupport::ChannelBytes(column, swapped)));
    // BLOCK: records of [neighbour, value, 3 pad bytes]; the value of record 1 is asked for.
    DataColumn first{c.type, {}, {0x5A5A5A5A5A5A5A5Aull, 0xA5A5A5A5A5A5A5A5ull}};
    DataColumn second{c.type, {}, {0x1111111111111111ull, c.raw}};
    const std::string blockFile = dir.Join("b.bin");
    ASSERT_TRUE(testsupport::WriteDataFile(blockFile,
                                           testsupport::BlockBytes({first, second}, swapped, 3)));
    const int32_t w = testsupport::DatTypeWidth(c.type);

    // The set lives for one pass of the loop only. Its cache keeps the data files open until it
    // dies, and the next pass writes new contents to the same two paths.
    TOChannelSet set(true, kUndefined, true);
    set.setByteSwap(swapped);
    TOChannelHeader ch = Explicit(c.type, channelFile, 2);
    ch.bitMask = c.mask;
    set.FinishChannel(ch);
    // Begin 1 steps over the neighbour column and the stride spans a whole record. For a 2-byte
    // type the stride is 7 and the file 14 bytes: the values start at bytes 2 and 9, and finishing
    // counts (14 - 2 - 2) / 7 + 1 = 2 records, so the length of 2 stays.
    TOChannelHeader bl = Block(c.type, blockFile, 2, 1, 2 * w + 3);
    bl.bitMask = c.mask;
    set.FinishChannel(bl);

    // A single value is the tightest in-place decode: a 2-byte value is read into bytes 6 and 7 of
    // the one output double and then replaced by it.
    Read a = Values(set, 0, 1, 1);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.values[0], c.expected);
    Read b = Values(set, 1, 1, 1);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.values[0], c.expected);
  }
}

// The generator turns the flag into the test name's suffix, which may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(ByteOrder, DecodeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Swapped" : "LowFirst"; });

// The bytes 01 02 read low byte first are 0x0201 = 513; reversed they are 0x0102 = 258.
TEST(ChannelDataTest, ByteSwapReversesTheStoredBytes) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("i16.bin", std::string("\x01\x02", 2));
  for (bool swap : {false, true}) {
    TOChannelSet set(true, kUndefined, true);
    // The flag goes into the decode rule when values are read, not when the channel is finished,
    // so it has to be set before the read.
    set.setByteSwap(swap);
    set.FinishChannel(Explicit(kInt16, file, 1));
    Read r = Values(set, 0, 0, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.values[0], swap ? 258.0 : 513.0);
  }
}

// Long ranges, decoded in place from the tail of the output array (CHANNEL) or out of chunks of
// records (BLOCK, here with an odd record length so values stand at any alignment): every value
// must survive, whatever the width, the start and the count.
TEST(ChannelDataTest, LongRangesOfEveryTypeRoundTrip) {
  testsupport::TempDir dir;
  const int32_t types[] = {kInt16,  kInt32,  kWord8,  kWord16, kWord32,
                           kReal48, kReal32, kReal64, kTwoc12, kTwoc16};
  for (int32_t type : types) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " swapped " << swapped);
      // Each branch stays within what its type can hold exactly: 0 to 250 for WORD8, 0 to 4095 for
      // TWOC12, -30000 to 30000 for INT16, 0 to 60000 otherwise, in quarters for the REAL types.
      // Values 1024 apart differ as well (1024 % 251 is 20 for WORD8), so a chunk delivered twice
      // or at the wrong place would show.
      auto value = [type](int64_t i) {
        switch (type) {
          case kWord8:
            return static_cast<double>(i % 251);
          case kTwoc12:
            return static_cast<double>((i * 7) % 4096);
          case kInt16:
            return static_cast<double>((i * 37) % 60001 - 30000);
          default:
            return static_cast<double>((i * 37) % 60001) *
                   (type == kReal48 || type == kReal32 || type == kReal64 ? 0.25 : 1);
        }
      };
      // More than two full chunks of 1024 records: a whole BLOCK read takes 1024, 1024 and 953.
      const int32_t n = 3001;
      DataColumn column{type, {}, {}};
      for (int32_t i = 0; i < n; ++i) column.values.push_back(value(i));
      // One byte behind every value, which makes the record one byte longer than the value.
      DataColumn filler{kWord8, std::vector<double>(n, 0xEE), {}};
      const std::string channelFile = dir.Join("long.bin");
      ASSERT_TRUE(testsupport::WriteDataFile(channelFile,
                                             testsupport::ChannelBytes(type, n, value, swapped)));
      const std::string blockFile = dir.Join("long_block.bin");
      ASSERT_TRUE(testsupport::WriteDataFile(blockFile,
                                             testsupport::BlockBytes({column, filler}, swapped)));
      TOChannelSet set(true, kUndefined, true);
      set.setByteSwap(swapped);
      set.FinishChannel(Explicit(type, channelFile, n));
      // For INT16 the stride is 3 and the file 9003 bytes, so finishing counts (9003 - 2) / 3 + 1
      // = 3001 records and leaves the length alone.
      set.FinishChannel(Block(type, blockFile, n, 0, testsupport::DatTypeWidth(type) + 1));
      for (int32_t channel : {0, 1}) {
        // The whole channel, a range that starts inside it so that chunks no longer begin at
        // multiples of 1024, and the last value alone. In the CHANNEL file that last value ends on
        // the file's last byte.
        for (auto [start, count] : {std::pair{0, n}, std::pair{7, n - 7}, std::pair{n - 1, 1}}) {
          Read r = Values(set, channel, start, count);
          ASSERT_TRUE(r.ok) << channel;
          for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(r.values[i], value(start + i)) << channel << " " << i;
        }
      }
    }
  }
}

// ---- Finishing a channel ----

struct DerivationCase {
  const char* what;
  // -1 stands for a length the header does not give; finishing then takes the number of records
  // that fit.
  int32_t length;
  int32_t begin;
  int32_t stride;
  int64_t fileSize;
  int32_t expectedLength;
  int32_t expectedStride;
  // The set's maximum length afterwards. It stays 0 where no length was derived, because finishing
  // raises it only together with a derived length.
  int32_t expectedMax;
};

// The type is INT32, so a value has 4 bytes. Begin 2 puts the first at byte 8, and 100 bytes with
// stride 12 hold (100 - 8 - 4) / 12 + 1 = 8 values. Stride 0 with length 10 over 400 bytes becomes
// 40. Begin 25 lands on byte 100, the end of the file, where no value fits and the length stays
// -1.
TEST(FinishChannelTest, BlockLengthAndStrideFromTheFileSize) {
  const DerivationCase cases[] = {
      {"unknown length counts the records", -1, 2, 12, 100, 8, 12, 8},
      {"a shorter length stays", 5, 2, 12, 100, 5, 12, 5},
      {"a longer length is cut to the file", 20, 2, 12, 100, 8, 12, 8},
      {"stride 0 spreads the length over the file", 10, 0, 0, 400, 10, 40, 10},
      {"stride 0 without a length becomes the width", -1, 0, 0, 400, 100, 4, 100},
      {"a stride shorter than a value becomes the width", -1, 0, 2, 400, 100, 4, 100},
      {"a negative stride becomes the width", -1, 0, -12, 400, 100, 4, 100},
      {"first value at the end of the file derives nothing", -1, 25, 12, 100, -1, 12, 0},
      {"less than one value left derives nothing", 7, 0, 12, 3, 7, 12, 0},
  };
  testsupport::TempDir dir;
  for (const DerivationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the size matters: finishing opens and measures the file but decodes nothing from it.
    const std::string file = dir.Write("d.bin", std::string(static_cast<size_t>(c.fileSize), 'x'));
    TOChannelSet set(true, kUndefined, true);
    set.FinishChannel(Block(kInt32, file, c.length, c.begin, c.stride));
    const TOChannelHeader* r = set.Find(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, c.expectedLength);
    EXPECT_EQ(r->stride, c.expectedStride);
    EXPECT_EQ(set.maxLength(), c.expectedMax);
  }
}

// The file holds just 25 INT32 values, yet the length of 1000 is kept, since only the BLOCK layout
// is cut to the file. A read that reaches past value 24 is what would fail.
TEST(FinishChannelTest, ChannelLayoutDerivesNothingFromTheFile) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("c.bin", std::string(100, 'x'));
  TOChannelSet set(true, kUndefined, true);
  set.FinishChannel(Explicit(kInt32, file, 1000));
  EXPECT_EQ(set.Find(0)->length, 1000);
  EXPECT_EQ(set.maxLength(), 0);
}

// With 4-byte values, index 25 starts at byte 100, exactly the file size, and is accepted; index
// 26 starts at byte 104 and is refused. The check comes before the layouts part ways, so both save
// types behave alike.
TEST(FinishChannelTest, FirstValueMayStartAtTheEndButNotBeyond) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("c.bin", std::string(100, 'x'));
  for (int32_t save : {kSaveChannel, kSaveBlock}) {
    TOChannelSet set(true, kUndefined, true);
    TOChannelHeader r = Explicit(kInt32, file, 3);
    r.saveType = save;
    r.stride = 4;
    r.beginIndex = 25;
    // FinishChannel takes its record by value, so r is unchanged here and serves again with the
    // next begin index.
    EXPECT_NO_THROW(set.FinishChannel(r));
    r.beginIndex = 26;
    try {
      set.FinishChannel(r);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, kBadNumber);
      EXPECT_EQ(e.message, "Channel byte offset is beyond end of file!");
    }
    // The exception leaves before the record is stored, so only the first channel remains.
    EXPECT_EQ(set.channels().size(), 1u);
  }
}

TEST(FinishChannelTest, MissingDataFile) {
  testsupport::TempDir dir;
  const std::string missing = dir.Join("none.bin");
  {
    TOChannelSet set(true, kUndefined, true);
    try {
      set.FinishChannel(Explicit(kReal64, missing, 10));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code, kNoDataFile);
      EXPECT_EQ(e.message, "Binary file does not exist!");
    }
    EXPECT_TRUE(set.channels().empty());
  }
  // Not looked at: an explicit channel of length 0, an implicit channel, or any channel when
  // data files are not checked. Reading values of them then fails.
  TOChannelSet set(true, kUndefined, true);
  set.FinishChannel(Explicit(kReal64, missing, 0));
  TOChannelHeader implicit = Explicit(kReal64, missing, 4);
  implicit.implicit = true;
  set.FinishChannel(implicit);
  TOChannelSet unchecked(true, kUndefined, false);
  unchecked.FinishChannel(Explicit(kReal64, missing, 10));
  EXPECT_EQ(set.channels().size(), 2u);
  // Fails on the length alone: start 0 plus count 1 exceeds 0, before any file is opened.
  EXPECT_FALSE(Values(set, 0, 0, 1).ok);
  // Implicit values are computed from start value and increment, so the missing file plays no
  // part.
  EXPECT_TRUE(Values(set, 1, 0, 4).ok);
  // The range fits the length of 10, so this read gets as far as opening the file and fails there.
  EXPECT_FALSE(Values(unchecked, 0, 0, 1).ok);
}

TEST(FinishChannelTest, AsciiChannelsAreSkippedOrRefused) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("c.bin", std::string(16, 'x'));
  TOChannelHeader ascii = Explicit(kAscii, file, 3);
  // The type is tested first of all in FinishChannel, so an ASCII record is skipped or refused
  // before its width is used.
  ascii.width = 0;
  TOChannelHeader first = Explicit(kInt16, file, 1);
  first.name = "first";
  TOChannelHeader third = Explicit(kInt16, file, 1);
  third.name = "third";

  TOChannelSet skipping(true, kUndefined, true);
  skipping.FinishChannel(first);
  skipping.FinishChannel(ascii);
  skipping.FinishChannel(third);
  // A skipped channel takes no index: the third record gets index 1, directly after the first.
  ASSERT_EQ(skipping.channels().size(), 2u);
  EXPECT_EQ(skipping.Find(0)->name, "first");
  EXPECT_EQ(skipping.Find(1)->name, "third");

  TOChannelSet refusing(false, kUndefined, true);
  refusing.FinishChannel(first);
  try {
    refusing.FinishChannel(ascii);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.code, kUnsupportedKind);
    EXPECT_EQ(e.message, "Ascii bulk data is not supported by the plugin!");
  }
  // The refusal concerns one record; the channel stored before it stays.
  EXPECT_EQ(refusing.channels().size(), 1u);
}

TEST(FinishChannelTest, IndicesFollowTheLargestIndex) {
  // Data files are not checked, so the made-up path "x" does not stop the channels from being
  // stored.
  TOChannelSet set(true, kUndefined, false);
  TOChannelHeader r = Explicit(kInt16, "x", 1);
  set.FinishChannel(r);
  // A map changed from outside keeps indices after its largest one.
  set.channels()[7] = r;
  set.FinishChannel(r);
  // The next index comes from the largest one, 7, and not from the number of stored channels,
  // which is 2 at that point.
  EXPECT_NE(set.Find(8), nullptr);
  EXPECT_EQ(set.Find(9), nullptr);
}

TEST(FinishChannelTest, NoValueBandByType) {
  const struct {
    int32_t type;
    // Half the width of the band, relative to the size of the NoValue. For WORD8 and 250 it is
    // about 0.98, so the band runs from about 249.02 to 250.98.
    double factor;
  } cases[] = {
      {kWord8, 0.00392156862745098},     {kInt16, 1.5259720441921504e-05},
      {kWord16, 1.5259720441921504e-05}, {kTwoc12, 1.5259720441921504e-05},
      {kTwoc16, 1.5259720441921504e-05}, {kReal32, 1.2e-7},
      {kInt32, 2.3283064387071006e-10},  {kWord32, 2.3283064387071006e-10},
      {kReal48, 2.3283064387071006e-10}, {kReal64, 2.3283064387071006e-10},
  };
  for (const auto& c : cases) {
    // The negative NoValue shows that the spread uses the absolute value; with the sign kept, the
    // low end would lie above the high end.
    for (double v : {-9999.0, 250.0}) {
      TOChannelSet set(true, kUndefined, false);
      TOChannelHeader r = Explicit(c.type, "x", 1);
      r.channelNoValue = v;
      set.FinishChannel(r);
      // Exact comparison works because the expectation repeats the arithmetic of the finishing
      // step, operation for operation.
      EXPECT_EQ(set.Find(0)->bandLow, v - std::fabs(v) * c.factor) << c.type;
      EXPECT_EQ(set.Find(0)->bandHigh, v + std::fabs(v) * c.factor) << c.type;
    }
  }
}

// ---- Implicit channels ----

TEST(ImplicitChannelTest, ValuesFromStartAndIncrement) {
  TOChannelSet set(true, kUndefined, true);
  TOChannelHeader r = Explicit(kReal64, "", 5);
  r.implicit = true;
  r.startValue = 10;
  r.increment = 0.5;
  set.FinishChannel(r);
  // Values 3 and 4 are 3 * 0.5 + 10 = 11.5 and 4 * 0.5 + 10 = 12.
  Read ok = Values(set, 0, 3, 2);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.values, (std::vector<double>{11.5, 12.0}));
  // Values 4 and 5 are asked for, but a length of 5 ends at value 4; the request fails as a whole
  // and is not shortened.
  EXPECT_FALSE(Values(set, 0, 4, 2).ok);
  EXPECT_FALSE(Values(set, 1, 0, 1).ok);
}

TEST(ImplicitChannelTest, LengthMinusOneTakesTheLongestChannel) {
  // Without the file check the explicit channel of length -1 is stored as it is, so it can be
  // compared with the implicit one.
  TOChannelSet set(true, kUndefined, false);
  TOChannelHeader r = Explicit(kReal64, "", -1);
  r.implicit = true;
  TOChannelHeader explicitMinusOne = Explicit(kReal64, "x", -1);
  set.FinishChannel(r);
  set.FinishChannel(explicitMinusOne);
  set.RaiseMaxLength(100);
  set.RaiseMaxLength(250);
  // The maximum only grows, so a negative length leaves it at 250.
  set.RaiseMaxLength(-3);
  set.ApplyMaxLengthToImplicit();
  EXPECT_EQ(set.Find(0)->length, 250);
  EXPECT_EQ(set.Find(1)->length, -1);  // only implicit channels take it
}

// ---- Scaling and the NoValue band ----

TEST(NoValueTest, BandWithAndWithoutTheRawTest) {
  // The flag decides which number meets the band, which for INT16 reaches about 0.15 to either
  // side of -9999. A stored -9999 with increment 2 scales to -19998: tested after scaling it is an
  // ordinary value, tested raw it is a NoValue. A stored 1 with offset -10000 scales to -9999, and
  // there the two results are the other way round.
  const struct {
    const char* what;
    bool rawTest;
    double increment;
    double offset;
    int stored;
    double expected;
  } cases[] = {
      {"NoValue, unscaled", false, 1, 0, -9999, kUndefined},
      {"NoValue, unscaled, raw test", true, 1, 0, -9999, kUndefined},
      {"scaled out of the band", false, 2, 0, -9999, -19998},
      // A NoValue found in the raw data stays the undefined value: it is not scaled.
      {"raw NoValue is not scaled", true, 2, 0, -9999, kUndefined},
      {"raw test scales other values", true, 2, 1, 5, 11},
      {"next to the NoValue", false, 1, 0, -9998, -9998},
      {"scaled into the band", false, 1, -10000, 1, kUndefined},
      {"raw test ignores scaled values in the band", true, 1, -10000, 1, -9999},
  };
  testsupport::TempDir dir;
  const std::string file = dir.Join("nov.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second value, 7, stays outside the band raw and scaled in all the cases (with offset
    // -10000 it becomes -9993), so it shows that ordinary values still pass through.
    ASSERT_TRUE(testsupport::WriteDataFile(
        file, testsupport::ChannelBytes(DataColumn{kInt16, {double(c.stored), 7.0}, {}})));
    for (int32_t save : {kSaveChannel, kSaveBlock}) {
      TOChannelSet set(true, kUndefined, true);
      TOChannelHeader r = Explicit(kInt16, file, 2);
      r.saveType = save;
      // A stride equal to the INT16 width makes BLOCK records lie as closely as CHANNEL values, so
      // one file serves both layouts.
      r.stride = 2;
      r.channelNoValue = -9999;
      r.rawNoValueTest = c.rawTest;
      r.increment = c.increment;
      r.startValue = c.offset;
      set.FinishChannel(r);
      Read got = Values(set, 0, 0, 2);
      ASSERT_TRUE(got.ok);
      EXPECT_EQ(got.values[0], c.expected);
      EXPECT_EQ(got.values[1], 7.0 * c.increment + c.offset);
    }
  }
}

// Comparisons with NaN are false, so a test for "inside both ends" lets NaN through, while one
// that asks for "not outside" would turn it into the undefined value.
TEST(NoValueTest, NanNeverFallsIntoTheBand) {
  testsupport::TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string file = dir.Join("nan.bin");
  ASSERT_TRUE(testsupport::WriteDataFile(
      file, testsupport::ChannelBytes(DataColumn{kReal64, {nan, 1e30, 1.5}, {}})));
  TOChannelSet set(true, kUndefined, true);
  TOChannelHeader r = Explicit(kReal64, file, 3);
  r.channelNoValue = 1e30;
  set.FinishChannel(r);
  Read got = Values(set, 0, 0, 3);
  ASSERT_TRUE(got.ok);
  EXPECT_TRUE(std::isnan(got.values[0]));
  EXPECT_EQ(got.values[1], kUndefined);
  EXPECT_EQ(got.values[2], 1.5);
}

// The band test of an in-place REAL64 read over whole blocks of values: the band's two ends
// fall into it, the doubles just outside do not, and NaNs (a whole block of them, and one beside
// a NoValue) stay NaN.
TEST(NoValueTest, Real64BandEndsAndNansInWholeBlocks) {
  testsupport::TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The band comes from a first channel over a file of its own: a channel set keeps its data
  // file open, and Windows lets no one rewrite a file held open.
  const std::string probe = dir.Join("probe.bin");
  ASSERT_TRUE(testsupport::WriteDataFile(probe, std::string(64 * 8, '\0')));
  TOChannelSet probeSet(true, kUndefined, true);
  TOChannelHeader p = Explicit(kReal64, probe, 64);
  p.channelNoValue = 1e30;
  probeSet.FinishChannel(p);
  // The ends are taken from a finished channel so that the file can hold exactly these doubles; a
  // rounding difference would put them on the wrong side.
  const double low = probeSet.Find(0)->bandLow;
  const double high = probeSet.Find(0)->bandHigh;
  ASSERT_LT(low, 1e30);
  ASSERT_GT(high, 1e30);

  std::vector<double> stored(64);
  for (int i = 0; i < 64; ++i) stored[i] = i;
  stored[5] = low;
  stored[6] = high;
  // One representable double outside either end, the closest values that must still come through
  // unchanged.
  stored[7] = std::nextafter(low, -inf);
  stored[8] = std::nextafter(high, inf);
  for (int i = 16; i < 32; ++i) stored[i] = nan;
  stored[40] = nan;
  stored[41] = 1e30;
  const std::string file = dir.Join("edges.bin");
  ASSERT_TRUE(
      testsupport::WriteDataFile(file, testsupport::ChannelBytes(DataColumn{kReal64, stored, {}})));
  TOChannelSet set(true, kUndefined, true);
  TOChannelHeader r = Explicit(kReal64, file, 64);
  r.channelNoValue = 1e30;
  set.FinishChannel(r);
  // Confirms that this channel has the band the stored edge values were made from; otherwise the
  // checks below would test other points.
  ASSERT_EQ(set.Find(0)->bandLow, low);

  Read got = Values(set, 0, 0, 64);
  ASSERT_TRUE(got.ok);
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    // NaN compares unequal even to itself, so it needs its own branch ahead of the equality
    // checks.
    if (std::isnan(stored[i])) {
      EXPECT_TRUE(std::isnan(got.values[i]));
    } else if (i == 5 || i == 6 || i == 41) {
      EXPECT_EQ(got.values[i], kUndefined);
    } else {
      EXPECT_EQ(got.values[i], stored[i]);
    }
  }
}

// Long in-place REAL64 reads with NoValues scattered through them, at block edges too.
TEST(NoValueTest, Real64NoValuesAnywhereInALongRead) {
  testsupport::TempDir dir;
  const int32_t n = 1000;
  // Multiples of 17 move on by one position in each group of 16 (0, 17, 34 and so on), so the
  // NoValues reach different places in a block. 999 is not such a multiple and is added to make
  // the last value a NoValue too.
  auto value = [](int64_t i) { return (i % 17 == 0 || i == 999) ? -1.0 : double(i); };
  const std::string file = dir.Join("r64.bin");
  ASSERT_TRUE(testsupport::WriteDataFile(file, testsupport::ChannelBytes(kReal64, n, value)));
  TOChannelSet set(true, kUndefined, true);
  TOChannelHeader r = Explicit(kReal64, file, n);
  r.channelNoValue = -1;
  set.FinishChannel(r);
  // Other starts shift the pattern against the output: from start 15 the first NoValue, value 17,
  // arrives at position 2. One set serves all three reads, so a read must not depend on the one
  // before.
  for (int32_t start : {0, 1, 15}) {
    Read got = Values(set, 0, start, n - start);
    ASSERT_TRUE(got.ok);
    for (int32_t i = 0; i < n - start; ++i) {
      const double v = value(start + i);
      ASSERT_EQ(got.values[i], v == -1.0 ? kUndefined : v) << i;
    }
  }
}

}  // namespace
}  // namespace ZelFile
