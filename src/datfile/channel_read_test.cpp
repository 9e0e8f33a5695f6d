// Reading ranges of explicit channels: BLOCK chunks, data files shorter than the header says,
// hostile record values, and the cache of open data files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "datfile/channel_data.h"
#include "tests/support/channel_record.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/temp_dir.h"

namespace ZelFile {
namespace {

using testsupport::DataColumn;

constexpr double kUndefined = kDefaultUndefined;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TOChannelHeader Record(int32_t type, const std::string& file, int32_t length, int32_t save,
                       int32_t begin, int32_t stride) {
  return testsupport::ChannelRecord(type, file, length, save, begin, stride);
}

bool Get(TOChannelSet& set, int32_t channel, int32_t start, int32_t count,
         std::vector<double>* out) {
  out->assign(static_cast<size_t>(count), -12345.0);
  return set.GetChannelValues(channel, start, count, out->data());
}

// ---- BLOCK reads in chunks ----

// 2500 records of [INT16 a, WORD8 c, WORD8 filler, REAL32 b], stride 8, and the file cut right
// after the last value of column a: a reader that asked the whole last record (or anything
// past the last value) would get a short read and fail.
class BlockChunkTest : public ::testing::Test {
 protected:
  static constexpr int32_t kRecords = 2500;
  static constexpr int32_t kStride = 8;

  void SetUp() override {
    DataColumn a{kInt16, {}, {}};
    DataColumn b{kReal32, {}, {}};
    DataColumn c{kWord8, {}, {}};
    DataColumn filler{kWord8, {}, {}};
    for (int32_t i = 0; i < kRecords; ++i) {
      a.values.push_back(A(i));
      b.values.push_back(i * 0.5);
      c.values.push_back(i % 256);
      filler.values.push_back(0xEE);
    }
    std::string bytes = testsupport::BlockBytes({a, c, filler, b});
    ASSERT_EQ(bytes.size(), size_t{kRecords} * kStride);
    bytes.resize(size_t{kRecords - 1} * kStride + 2);
    file_ = dir_.Join("block.bin");
    ASSERT_TRUE(testsupport::WriteDataFile(file_, bytes));
  }
  static double A(int32_t i) { return (i * 13) % 30000 - 15000; }

  testsupport::TempDir dir_;
  std::string file_;
};

TEST_F(BlockChunkTest, ReadsAllValuesUpToTheLastByteOfTheFile) {
  TOChannelSet set(true, kUndefined, true);
  set.FinishChannel(Record(kInt16, file_, -1, kSaveBlock, 0, kStride));
  ASSERT_EQ(set.Find(0)->length, kRecords);
  std::vector<double> out;
  // 1024 + 1024 + 452, then ranges that end at the last value and cross chunk edges.
  for (auto [start, count] :
       {std::pair{0, kRecords}, std::pair{1, kRecords - 1}, std::pair{1000, 1500},
        std::pair{kRecords - 1, 1}, std::pair{1023, 2}, std::pair{0, 1024}}) {
    SCOPED_TRACE(testing::Message() << start << " " << count);
    ASSERT_TRUE(Get(set, 0, start, count, &out));
    for (int32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], A(start + i)) << i;
  }
  EXPECT_FALSE(Get(set, 0, 0, kRecords + 1, &out));
}

TEST_F(BlockChunkTest, OtherColumnsOfTheSameRecords) {
  TOChannelSet set(true, kUndefined, false);
  // REAL32 at byte 4 (begin index 1 of width 4), WORD8 at byte 2 (begin index 2 of width 1).
  set.FinishChannel(Record(kReal32, file_, kRecords - 1, kSaveBlock, 1, kStride));
  set.FinishChannel(Record(kWord8, file_, kRecords - 1, kSaveBlock, 2, kStride));
  std::vector<double> out;
  ASSERT_TRUE(Get(set, 0, 0, kRecords - 1, &out));
  for (int32_t i = 0; i < kRecords - 1; ++i) ASSERT_EQ(out[i], i * 0.5) << i;
  ASSERT_TRUE(Get(set, 1, 0, kRecords - 1, &out));
  for (int32_t i = 0; i < kRecords - 1; ++i) ASSERT_EQ(out[i], i % 256) << i;
}

// A request of many chunks: 20,000 records of [INT16 a, INT16 b] are twenty chunks. Every value
// must land in its place, ranges may start and end anywhere, and a file cut after the header
// was read fails the request wherever the cut lies: in the last chunk, in the middle, near the
// start; the values before the cut still read.
TEST(BlockManyChunksTest, ValuesComeOutInPlaceAndCutFilesFail) {
  constexpr int32_t kRecords = 20000;
  auto a = [](int32_t i) { return double((i * 7919) % 60000 - 30000); };
  DataColumn ca{kInt16, {}, {}};
  DataColumn cb{kInt16, {}, {}};
  for (int32_t i = 0; i < kRecords; ++i) {
    ca.values.push_back(a(i));
    cb.values.push_back(i % 1000);
  }
  testsupport::TempDir dir;
  const std::string file = dir.Join("ahead.bin");
  ASSERT_TRUE(testsupport::WriteDataFile(file, testsupport::BlockBytes({ca, cb})));
  TOChannelHeader finished;
  {
    TOChannelSet reading(true, kUndefined, true);
    reading.FinishChannel(Record(kInt16, file, -1, kSaveBlock, 0, 4));
    reading.FinishChannel(Record(kInt16, file, -1, kSaveBlock, 1, 4));
    ASSERT_EQ(reading.Find(0)->length, kRecords);
    finished = *reading.Find(0);
  }
  std::vector<double> out;
  {
    // Closed again before the cuts: under Windows an open file cannot be cut.
    TOChannelSet set(true, kUndefined, true);
    set.FinishChannel(Record(kInt16, file, -1, kSaveBlock, 0, 4));
    set.FinishChannel(Record(kInt16, file, -1, kSaveBlock, 1, 4));
    for (auto [start, count] : {std::pair{0, kRecords}, std::pair{1, kRecords - 1},
                                std::pair{1023, 9000}, std::pair{5000, 15000}}) {
      SCOPED_TRACE(testing::Message() << start << " " << count);
      ASSERT_TRUE(Get(set, 0, start, count, &out));
      for (int32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], a(start + i)) << i;
      ASSERT_TRUE(Get(set, 1, start, count, &out));
      for (int32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], (start + i) % 1000) << i;
    }
  }
  // Cut one byte short of the last value, inside the twelfth chunk, and inside the second.
  for (int64_t cut : {int64_t{4} * kRecords - 3, int64_t{4} * 11 * 1024 + 6, int64_t{4} * 1500}) {
    SCOPED_TRACE(cut);
    std::error_code ec;
    std::filesystem::resize_file(file, cut, ec);
    ASSERT_FALSE(ec);
    TOChannelSet cutSet(true, kUndefined, false);
    cutSet.FinishChannel(finished);
    EXPECT_FALSE(Get(cutSet, 0, 0, kRecords, &out));
    const int32_t whole = static_cast<int32_t>((cut - 2) / 4 + 1);  // values before the cut
    ASSERT_TRUE(Get(cutSet, 0, 0, whole, &out));
    for (int32_t i = 0; i < whole; ++i) ASSERT_EQ(out[i], a(i)) << i;
  }
}

// Records too long for the chunk buffer are fetched in smaller chunks (down to one value each);
// the values must come out the same.
TEST(BlockLongRecordTest, LongStridesReadTheRightValues) {
  testsupport::TempDir dir;
  for (int32_t stride : {256 * 1024, 20 * 1024 * 1024}) {
    SCOPED_TRACE(stride);
    const int32_t records = stride > (1 << 20) ? 3 : 100;
    std::vector<testsupport::DataPiece> pieces;
    for (int32_t i = 0; i < records; ++i)
      pieces.push_back({int64_t{i} * stride + 8, testsupport::EncodeValue(kReal64, i + 0.25)});
    const std::string file = dir.Join("long.bin");
    ASSERT_TRUE(testsupport::WriteSparseDataFile(file, int64_t{records - 1} * stride + 16, pieces));
    TOChannelSet set(true, kUndefined, true);
    set.FinishChannel(Record(kReal64, file, -1, kSaveBlock, 1, stride));
    ASSERT_EQ(set.Find(0)->length, records);
    std::vector<double> out;
    ASSERT_TRUE(Get(set, 0, 0, records, &out));
    for (int32_t i = 0; i < records; ++i) ASSERT_EQ(out[i], i + 0.25) << i;
    ASSERT_TRUE(Get(set, 0, records - 1, 1, &out));
    EXPECT_EQ(out[0], records - 1 + 0.25);
  }
}

TEST(BlockStrideTest, StrideZeroFailsWithoutReading) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("b.bin", std::string(64, '\0'));
  TOChannelSet set(true, kUndefined, false);
  set.FinishChannel(Record(kInt16, file, 4, kSaveBlock, 0, 0));
  set.FinishChannel(Record(kInt16, file, 4, kSaveBlock, 0, 1));
  set.FinishChannel(Record(kInt16, file, 4, kSaveBlock, 0, 2));
  std::vector<double> out;
  EXPECT_FALSE(Get(set, 0, 0, 1, &out));
  // The stride is checked before a request for no values is answered.
  EXPECT_FALSE(Get(set, 0, 0, 0, &out));
  EXPECT_FALSE(Get(set, 1, 0, 0, &out));
  EXPECT_TRUE(Get(set, 2, 0, 0, &out));
}

// A CHANNEL request for no values reads nothing but is placed at its first value: only a place
// before the start of the file fails.
TEST(NoValuesTest, ChannelRequestForNoValues) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("z.bin", std::string(16, '\0'));
  const struct {
    int32_t begin, start;
    bool ok;
  } cases[] = {{0, 0, true}, {0, 2, true}, {kMax, 0, true}, {-1, 0, false}, {-1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << " " << c.start);
    TOChannelSet set(true, kUndefined, false);
    set.FinishChannel(Record(kReal64, file, 2, kSaveChannel, c.begin, 0));
    std::vector<double> out;
    EXPECT_EQ(Get(set, 0, c.start, 0, &out), c.ok);
  }
}

// ---- Data files shorter than the header says ----

// The header was read while the data file was complete; the file was cut afterwards.
TEST(ShortFileTest, FileShortenedAfterTheHeaderGivesFalse) {
  testsupport::TempDir dir;
  const std::string file = dir.Join("s.bin");
  for (int32_t save : {kSaveChannel, kSaveBlock}) {
    SCOPED_TRACE(save);
    DataColumn col{kReal64, std::vector<double>(100, 2.5), {}};
    ASSERT_TRUE(testsupport::WriteDataFile(file, testsupport::ChannelBytes(col)));
    TOChannelHeader finished;
    {
      TOChannelSet reading(true, kUndefined, true);
      reading.FinishChannel(Record(kReal64, file, -1 + 101 * (save == kSaveChannel), save, 0, 8));
      finished = *reading.Find(0);
      ASSERT_EQ(finished.length, 100);
    }
    std::error_code ec;
    std::filesystem::resize_file(file, 8 * 60 + 3, ec);
    ASSERT_FALSE(ec);
    TOChannelSet set(true, kUndefined, false);
    set.FinishChannel(finished);
    std::vector<double> out;
    EXPECT_FALSE(Get(set, 0, 0, 100, &out));
    EXPECT_FALSE(Get(set, 0, 55, 6, &out));
    ASSERT_TRUE(Get(set, 0, 55, 5, &out));
    EXPECT_EQ(out, std::vector<double>(5, 2.5));
    // Emptied while held open (where an open file can be cut at all).
    std::filesystem::resize_file(file, 0, ec);
    if (!ec) {
      EXPECT_FALSE(Get(set, 0, 0, 1, &out));
    }
  }
}

// A file shortened while it is held open by the cache (possible where open files can be cut).
TEST(ShortFileTest, FileShortenedWhileOpen) {
  testsupport::TempDir dir;
  const std::string file = dir.Join("s.bin");
  DataColumn col{kInt16, std::vector<double>(50, 3), {}};
  ASSERT_TRUE(testsupport::WriteDataFile(file, testsupport::ChannelBytes(col)));
  TOChannelSet set(true, kUndefined, true);
  set.FinishChannel(Record(kInt16, file, 50, kSaveBlock, 0, 2));
  std::vector<double> out;
  ASSERT_TRUE(Get(set, 0, 0, 50, &out));
  std::error_code ec;
  std::filesystem::resize_file(file, 21, ec);
  if (ec) GTEST_SKIP() << "the open data file cannot be cut here";
  EXPECT_FALSE(Get(set, 0, 0, 50, &out));
  EXPECT_TRUE(Get(set, 0, 0, 10, &out));
  EXPECT_FALSE(Get(set, 0, 0, 11, &out));
}

// ---- Hostile record values ----

struct HostileCase {
  const char* what;
  std::function<void(TOChannelHeader&)> change;
  int32_t start;
  int32_t count;
};

// Every case must give false without a crash, an out-of-bounds access or a large allocation.
TEST(HostileRecordTest, ReadsFailCleanly) {
  testsupport::TempDir dir;
  const std::string file =
      dir.Write("h.bin", testsupport::ChannelBytes(DataColumn{kReal64, {1, 2, 3, 4}, {}}));
  const HostileCase cases[] = {
      {"begin index far beyond the file", [](auto& r) { r.beginIndex = kMax; }, 0, 2},
      {"begin index -1", [](auto& r) { r.beginIndex = -1; }, 0, 2},
      {"most negative begin index", [](auto& r) { r.beginIndex = kMin; }, 0, 2},
      {"width not the type's", [](auto& r) { r.width = 100; }, 0, 2},
      {"negative width", [](auto& r) { r.width = -8; }, 0, 2},
      {"width 0", [](auto& r) { r.width = 0; }, 0, 2},
      {"unknown type", [](auto& r) { r.dataType = 99; }, 0, 2},
      {"ASCII type", [](auto& r) { r.dataType = kAscii; }, 0, 2},
      {"start and count past the largest length", [](auto& r) { r.length = kMax; }, kMax - 1, 2},
      {"BLOCK with the largest stride", [](auto& r) { r.saveType = kSaveBlock, r.stride = kMax; },
       0, 2},
      {"BLOCK with a negative stride", [](auto& r) { r.saveType = kSaveBlock, r.stride = -8; }, 0,
       2},
      {"BLOCK with a stride shorter than a value",
       [](auto& r) { r.saveType = kSaveBlock, r.stride = 1; }, 0, 2},
      {"BLOCK with a huge begin index",
       [](auto& r) { r.saveType = kSaveBlock, r.stride = 8, r.beginIndex = kMax; }, 0, 2},
      {"BLOCK starting far beyond the file",
       [](auto& r) { r.saveType = kSaveBlock, r.stride = 8, r.length = kMax; }, kMax - 3, 2},
      {"negative count", [](auto& r) { r.length = 4; }, 0, -1},
      {"negative start", [](auto& r) { r.length = 4; }, -1, 2},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    TOChannelHeader r = Record(kReal64, file, 4, kSaveChannel, 0, 0);
    c.change(r);
    TOChannelSet set(true, kUndefined, false);
    set.FinishChannel(r);
    std::vector<double> out(4, 0.0);
    int32_t channel = 0, start = c.start, count = c.count;
    EXPECT_FALSE(set.GetChannelValues(channel, start, count, out.data()));
  }
}

// The header may claim a huge channel: the request is checked against the data file before
// anything is read into or decoded onto the output array.
TEST(HostileRecordTest, HugeCountIsCheckedAgainstTheFileFirst) {
  testsupport::TempDir dir;
  const std::string file =
      dir.Write("h.bin", testsupport::ChannelBytes(DataColumn{kInt16, {1, 2, 3, 4}, {}}));
  for (int32_t save : {kSaveChannel, kSaveBlock}) {
    TOChannelSet set(true, kUndefined, false);
    set.FinishChannel(Record(kInt16, file, kMax, save, 0, 2));
    double guard[4] = {};
    int32_t channel = 0, start = 0, count = kMax;
    EXPECT_FALSE(set.GetChannelValues(channel, start, count, guard));
    EXPECT_EQ(guard[0], 0.0);
  }
}

TEST(HostileRecordTest, FinishingNeverOverflows) {
  testsupport::TempDir dir;
  const std::string file = dir.Write("h.bin", std::string(64, '\0'));
  {
    TOChannelSet set(true, kUndefined, true);
    EXPECT_THROW(set.FinishChannel(Record(kReal64, file, 1, kSaveBlock, kMax, 8)), Exception);
    EXPECT_THROW(set.FinishChannel(Record(kReal64, file, kMin, kSaveChannel, kMax, 0)), Exception);
  }
  const struct {
    int32_t length, begin, stride;
  } cases[] = {{-1, kMin, 8}, {kMin, 0, 0}, {kMax, 0, 0},    {kMax, 0, kMax},
               {-1, 0, kMin}, {1, 0, 0},    {kMax, kMin, 0}, {-1, -1, 1}};
  for (const auto& c : cases) {
    TOChannelSet set(true, kUndefined, true);
    set.FinishChannel(Record(kReal64, file, c.length, kSaveBlock, c.begin, c.stride));
    const TOChannelHeader* r = set.Find(0);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->stride, 8);
    std::vector<double> out(2);
    int32_t channel = 0, start = 0, count = 2;
    if (r->length >= 2 && r->beginIndex >= 0) {
      EXPECT_TRUE(set.GetChannelValues(channel, start, count, out.data()));
    } else {
      EXPECT_FALSE(set.GetChannelValues(channel, start, count, out.data()));
    }
  }
}

// ---- The cache of open data files ----

TEST(DataFileCacheTest, OpensOnceAndRetriesMissingFiles) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("late.bin");
  TODataFileCache cache;
  EXPECT_EQ(cache.Open(path), nullptr);
  ASSERT_TRUE(testsupport::WriteDataFile(path, "abcd"));
  platform::ReadFile* file = cache.Open(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(cache.Open(path), file);
  EXPECT_EQ(file->Size(), 4);
  EXPECT_EQ(cache.Open(""), nullptr);
}

}  // namespace
}  // namespace ZelFile
