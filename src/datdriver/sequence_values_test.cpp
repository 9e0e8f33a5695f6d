// Submatrices, local columns and value sequences: the submatrix form of the channels and the
// reading of value ranges into the host's array.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>

#include "datdriver/driver.h"
#include "datfile/matrix.h"
#include "tests/datdriver_fixture.h"

// The nothrow array form is what the BLOCK reader takes its chunk buffer from; a test can make
// it fail to stand for exhausted memory.
namespace {
// Read by the operator below at each nothrow array allocation in the test program. It is a plain
// global with no lock, so a test raises it around a single call and lowers it again before
// anything else runs.
bool gFailNothrowArrays = false;
}

// This replaces the global operator for the whole program, not just for this file. The memory
// comes from the ordinary array form, so it pairs with the ordinary delete[]. The function is
// noexcept, so a bad_alloc that left it would end the process; the catch turns it into the null
// pointer callers of this form expect.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (gFailNothrowArrays) return nullptr;
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}

namespace zeltest {
namespace {

using ZelDriv::ToDriver;
using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using Doubles = std::vector<double>;

// Starts every test with the sample open and its references listed. The three lists run in channel
// order, so one index means the same channel in each: 0 is "Speed", explicit, and 1 is implicit.
class DatSequences : public DatDriverTest {
 protected:
  void SetUp() override {
    DatDriverTest::SetUp();
    d_ = &Open(WriteSample(dir_));
    submatrices_ = List(*d_, "submatrix").refs;
    columns_ = List(*d_, "localcolumn").refs;
    sequences_ = List(*d_, "double_sequence").refs;
  }
  ToDriver* d_ = nullptr;
  std::vector<Ref> submatrices_, columns_, sequences_;
};

// ---- submatrix ----

TEST_F(DatSequences, SubmatrixAttributes) {
  const Ref& s = submatrices_[0];
  EXPECT_EQ(Get(*d_, s, "name").strings, Strings{"Speed"});
  EXPECT_EQ(Get(*d_, s, "id").ints, Ints{s.id});
  // The row count and the channel's own value count must agree, because both describe the same
  // header length.
  EXPECT_EQ(Get(*d_, s, "number_of_rows").ints,
            Get(*d_, Nth(*d_, "ZELChannel", 0), "no_of_values").ints);
  // Attribute names are matched without regard to case, so the upper-case form finds the same row
  // of the table.
  EXPECT_EQ(Get(*d_, s, "NUMBER_OF_ROWS").ints, Ints{1000});
  EXPECT_EQ(Get(*d_, s, "local_columns").refs, std::vector<Ref>{columns_[0]});
  EXPECT_EQ(Get(*d_, s, "measurement").refs, std::vector<Ref>{Nth(*d_, "ZELMatrix", 0)});
  // A single-valued attribute has only position 1. Asking from position 2 delivers nothing, and
  // the driver sets no error code for it.
  EXPECT_EQ(Get(*d_, s, "name", 2).count, 0);
  EXPECT_EQ(CountValues(*d_, s, "local_columns"), 1);
  // An unknown name is treated differently by the two calls: counting answers 0 quietly, while
  // getting reports kNotAvailable.
  EXPECT_EQ(CountValues(*d_, s, "no_such"), 0);
  EXPECT_EQ(Get(*d_, s, "no_such").code, DataCache::kNotAvailable);
}

// ---- localcolumn ----

TEST_F(DatSequences, ExplicitAndImplicitLocalColumns) {
  const Ref& speed = columns_[0];
  const Ref& time = columns_[1];
  EXPECT_EQ(Get(*d_, speed, "sequence_representation").strings, Strings{"explicit"});
  EXPECT_EQ(Get(*d_, time, "sequence_representation").strings, Strings{"implicit_linear"});
  // The two attributes exclude each other. An explicit column has one value sequence and no
  // parameters; an implicit one has no sequence reference and two parameters, start value and
  // increment.
  EXPECT_EQ(CountValues(*d_, speed, "values"), 1);
  EXPECT_EQ(CountValues(*d_, time, "values"), 0);
  EXPECT_EQ(CountValues(*d_, speed, "generation_parameters"), 0);
  EXPECT_EQ(CountValues(*d_, time, "generation_parameters"), 2);

  EXPECT_EQ(Get(*d_, speed, "values").refs, std::vector<Ref>{sequences_[0]});
  EXPECT_EQ(Get(*d_, speed, "values").refs[0].name, "Speed");
  // Asking an implicit column for its sequence yields no reference, in step with the count of 0
  // above.
  EXPECT_EQ(Get(*d_, time, "values").count, 0);
  EXPECT_EQ(Get(*d_, speed, "generation_parameters", 1, 2).count, 0);

  const Got independent = Get(*d_, speed, "independent");
  EXPECT_EQ(independent.type, kDtShort);
  EXPECT_EQ(independent.ints, Ints{0});
  EXPECT_EQ(Get(*d_, speed, "minimum").doubles, Doubles{0.0});
  EXPECT_EQ(Get(*d_, speed, "maximum").doubles, Doubles{499.5});
  EXPECT_EQ(Get(*d_, speed, "submatrix").refs, std::vector<Ref>{submatrices_[0]});
  EXPECT_EQ(Get(*d_, speed, "measurement_quantity").refs,
            std::vector<Ref>{Nth(*d_, "ZELChannel", 0)});
  EXPECT_EQ(Get(*d_, speed, "id").ints, Ints{speed.id});
  EXPECT_EQ(Get(*d_, speed, "no_such").code, DataCache::kNotAvailable);
}

TEST_F(DatSequences, GenerationParametersWindow) {
  const Ref& time = columns_[1];
  // The number delivered is the smaller of the count and 3 - start: start 2 with count 5 gives
  // min(5, 1) = 1 value, the increment 0.5. A start below 1 is not moved up to 1 here, unlike in
  // the value sequence, so {0, 2} delivers nothing. The last row asks for the largest start and
  // count and must be turned away without an overflow.
  struct Case {
    int32_t start, count;
    Doubles values;
  } const kCases[] = {
      {1, 2, {10.0, 0.5}}, {2, 5, {0.5}},
      {1, 1, {10.0}},      {1, 9, {10.0, 0.5}},
      {3, 1, {}},          {0, 2, {}},
      {-1, 3, {}},         {1, 0, {}},
      {2, -4, {}},         {2147483647, 2147483647, {}},
  };
  for (const Case& c : kCases) {
    const Got g = Get(*d_, time, "generation_parameters", c.start, c.count);
    EXPECT_EQ(g.code, 0) << c.start << " " << c.count;
    EXPECT_EQ(g.doubles, c.values) << c.start << " " << c.count;
  }
  // The last argument makes the host hand over no array. The count then stays short of the two
  // values due, which the driver reports as kNoMemory.
  const Got noArray = Get(*d_, time, "generation_parameters", 1, 2, {0, 1});
  EXPECT_EQ(noArray.code, DataCache::kNoMemory);
  EXPECT_EQ(noArray.count, 0);
}

// ---- double_sequence ----

TEST_F(DatSequences, ValuesWindowAtAndBeyondTheEnd) {
  const Ref& speed = sequences_[0];
  EXPECT_EQ(CountValues(*d_, speed, "values"), 1000);
  EXPECT_EQ(CountValues(*d_, speed, "name"), 0);
  // Start 991 leaves 1000 - 990 = 10 values, so a count of 20 is cut to 10. Start 1001 stands
  // exactly at the end and is an empty success; 1002 is beyond it and gives code 14, even with a
  // count of 0 or less, because the end is tested before the count. A start below 1 is taken as 1
  // without shortening the count, so {-5, 2} delivers two values.
  struct Case {
    int32_t start, count;
    int32_t code;
    int32_t first;  // 0-based index of the first value delivered
    int32_t delivered;
  } const kCases[] = {
      {991, 20, 0, 990, 10},
      {1001, 1, 0, 0, 0},
      {1002, 1, 14, 0, 0},
      {1002, 0, 14, 0, 0},
      {1002, -3, 14, 0, 0},
      {1, 1000, 0, 0, 1000},
      {0, 3, 0, 0, 3},
      {-5, 2, 0, 0, 2},
      {5, 0, 0, 0, 0},
      {5, -1, 0, 0, 0},
      {1, 2147483647, 0, 0, 1000},
      {2147483647, 2147483647, 14, 0, 0},
  };
  for (const Case& c : kCases) {
    const Got g = Get(*d_, speed, "values", c.start, c.count);
    EXPECT_EQ(g.code, c.code) << c.start << " " << c.count;
    // No array may stay reserved on any path: the driver either returns before reserving or ends
    // the reservation with Commit or Discard.
    EXPECT_FALSE(g.reserved);
    // This has to stop the test on a mismatch, since the loop below indexes the delivered values
    // up to this count.
    ASSERT_EQ(g.count, c.delivered) << c.start << " " << c.count;
    EXPECT_EQ(g.hasData, c.delivered > 0);
    for (int32_t k = 0; k < c.delivered; ++k) {
      const int32_t at = c.first + k;
      // Index 10 holds the sample's stored NoValue, which arrives as the undefined value in force
      // when the host names none.
      const double want = at == 10 ? 1.1111111e+300 : SpeedValue(at);
      ASSERT_EQ(g.doubles[k], want) << c.start << " " << c.count << " value " << at;
    }
  }
  // An implicit channel's values are computed from start value and increment.
  EXPECT_EQ(Get(*d_, sequences_[1], "values", 3, 2).doubles, (Doubles{11.0, 11.5}));
}

TEST_F(DatSequences, StoredNoValueBecomesTheHostsUndefinedValue) {
  testsupport::TempDir other;
  const double host = -99.25;
  // The host's undefined value is given when the file is opened, so this test needs a driver of
  // its own instead of the fixture's.
  ToDriver& d = Open(WriteSample(other), nullptr, &host);
  const Ref speed = Nth(d, "double_sequence", 0);
  // Positions 10 to 12 are indexes 9 to 11, which puts the stored NoValue at index 10 in the
  // middle with an ordinary neighbour on each side.
  EXPECT_EQ(Get(d, speed, "values", 10, 3).doubles, (Doubles{4.5, -99.25, 5.5}));
  EXPECT_EQ(Get(d, Nth(d, "ZELChannel", 0), "ChnAttrVal1").doubles, Doubles{-99.25});
}

TEST_F(DatSequences, ANoValueDefaultSetLaterReachesTheDriversOwnTest) {
  // The default changes after the header has been read, and the attribute must show the new value
  // at the next call rather than one kept from opening.
  SetNoValueDefault(*d_, -1.0);
  EXPECT_EQ(Get(*d_, Nth(*d_, "ZELChannel", 0), "ChnAttrVal1").doubles, Doubles{-1.0});
}

// The reader tests no band on an implicit channel, and with key 255 only on the raw values: a
// value that is the NoValue only after scaling, or computed, is found by the driver's own test.
TEST_F(DatSequences, NoValuesTheReaderDoesNotTestForBecomeUndefinedAllTheSame) {
  testsupport::TempDir other;
  const double host = -99.25;
  testsupport::WriteDataFile(other.Join("raw.r64"),
                             testsupport::ChannelBytes(testsupport::DataColumn{7, {1, 4, 8}, {}}));
  DatHeader h;
  // The ramp computes 10, 10.5, 11, 11.5, 12, so its third value meets the NoValue 11 without ever
  // having been stored.
  h.Channel(testsupport::DatImplicitChannel("Ramp", 5, 10.0, 0.5).Key(254, "11"));
  // With factor 2 the raw values 1, 4, 8 scale to 2, 8, 16. The reader's raw test takes the 8, and
  // the driver's test on the scaled values takes the former 4.
  h.Channel(testsupport::DatExplicitChannel({"Raw", 7, "raw.r64", 3})
                .Key(241, "2")
                .Key(254, "8")
                .Key(255, "1"));
  ToDriver& d = Open(h.Write(other.Join("nov.dat")), nullptr, &host);
  EXPECT_EQ(Get(d, Nth(d, "double_sequence", 0), "values", 1, 5).doubles,
            (Doubles{10.0, 10.5, host, 11.5, 12.0}));
  // Raw 8 is the NoValue itself; raw 4 becomes it when scaled.
  EXPECT_EQ(Get(d, Nth(d, "double_sequence", 1), "values", 1, 3).doubles,
            (Doubles{2.0, host, host}));
}

TEST_F(DatSequences, AFailedReadDeliversNothing) {
  const Ref speed = sequences_[0];
  const Ref force = sequences_[2];
  // The reader keeps its data files open from the header read on; the cases below change what
  // they hold afterwards. Where the platform refuses to change a file held open (Windows), there
  // is no failed read to see.
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
    Ref ref;
    // The first case keeps 100 of 1000 eight-byte values and asks for all of them, so a partly
    // readable range must fail as a whole. The last keeps 999 two-byte values, and its range 991
    // to 1000 lacks just the final one.
    int32_t start, count;
  } const kCases[] = {
      {"shortened", "speed.r64", std::string(800, '\0'), speed, 1, 1000},
      {"emptied", "speed.r64", "", speed, 1, 5},
      {"one value short", "force.i16", std::string(1998, '\1'), force, 991, 10},
  };
  for (const Case& c : kCases) {
    // The size is checked as well as the write result, so a case runs only when the file really
    // holds the new bytes.
    if (!testsupport::WriteDataFile(dir_.Join(c.file), c.bytes) ||
        std::filesystem::file_size(dir_.Join(c.file)) != c.bytes.size()) {
      std::printf("note: %s held open, not changed\n", c.file);
      continue;
    }
    const Got g = Get(*d_, c.ref, "values", c.start, c.count);
    EXPECT_EQ(g.code, DataCache::kMissingArgument) << c.what;
    EXPECT_EQ(g.count, 0) << c.what;
    // The array is reserved before reading begins, so a failed read has one to give back; Discard
    // must remove it.
    EXPECT_FALSE(g.hasData) << c.what << ": no array is left behind";
    EXPECT_FALSE(g.reserved) << c.what;
  }
}

TEST_F(DatSequences, NoArrayFromTheHost) {
  // Here Reserve itself fails, so the driver reports kNoMemory before it reads anything.
  const Got g = Get(*d_, sequences_[0], "values", 1, 10, {0, 1});
  EXPECT_EQ(g.code, DataCache::kNoMemory);
  EXPECT_EQ(g.count, 0);
  EXPECT_FALSE(g.hasData);
}

TEST_F(DatSequences, ExhaustedMemoryInABlockReadDeliversNothing) {
  testsupport::TempDir other;
  testsupport::DataColumn a{7, {1.0, 2.0, 3.0}, {}}, b{7, {4.0, 5.0, 6.0}, {}};
  testsupport::WriteDataFile(other.Join("block.r64"), testsupport::BlockBytes({a, b}));
  DatHeader h;
  DatFileChannel second{"B", 7, "block.r64", 3};
  // The channel is the second of two interleaved columns: beginning at value 2 and stepping by 2
  // picks 4, 5, 6.
  second.block = true;
  second.begin = 2;
  second.strideValues = 2;
  h.Channel(testsupport::DatExplicitChannel(second));
  ToDriver& d = Open(h.Write(other.Join("block.dat")));
  const Ref seq = Nth(d, "double_sequence", 0);
  // A good read first proves that the file and header are in order, so the failure below can only
  // come from the refused allocation.
  ASSERT_EQ(Get(d, seq, "values", 1, 3).doubles, (Doubles{4.0, 5.0, 6.0}));
  gFailNothrowArrays = true;
  const Got g = Get(d, seq, "values", 1, 3);
  // Lowered before the checks, so that a failing one cannot leave the flag raised for later tests.
  gFailNothrowArrays = false;
  EXPECT_EQ(g.code, DataCache::kNoMemory);
  EXPECT_EQ(g.count, 0);
  EXPECT_FALSE(g.hasData);
  EXPECT_FALSE(g.reserved);
}

// Values of every binary type, stored in both layouts, reach the host as the reader decodes
// them; an ASCII channel among them is left out by the driver's reader.
TEST_F(DatDriverTest, EveryBinaryTypeInBothLayoutsAsTheReaderDecodesIt) {
  const int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10};
  constexpr int kValues = 300;
  DatHeader h;
  for (int32_t type : kTypes) {
    testsupport::DataColumn first{type, {}, {}}, second{type, {}, {}};
    for (int k = 0; k < kValues; ++k) {
      // Types 5, 6 and 7 get negative and fractional values; 0.375 is 3/8, exact in binary, so a
      // narrower floating type adds no rounding. The others get whole numbers from 0 to 250, at
      // most 252 in the second column, which fit an unsigned byte.
      const double v = type == 5 || type == 6 || type == 7 ? (k - 100) * 0.375 : (k * 37) % 251;
      first.values.push_back(v);
      second.values.push_back(v + 2);
    }
    const std::string name = testsupport::DatTypeName(type);
    testsupport::WriteDataFile(dir_.Join(name + ".chn"), testsupport::ChannelBytes(first));
    testsupport::WriteDataFile(dir_.Join(name + ".blk"), testsupport::BlockBytes({first, second}));
    h.Channel(testsupport::DatExplicitChannel({name + " channel", type, name + ".chn", kValues}));
    DatFileChannel block{name + " block", type, name + ".blk", kValues};
    block.block = true;
    block.begin = 2;
    block.strideValues = 2;
    h.Channel(testsupport::DatExplicitChannel(block));
    // The ASCII channel sits in the middle of the list, so leaving it out must also close up the
    // indexes of the channels after it.
    if (type == 2) {
      DatChannelBlock ascii;
      ascii.Key(200, "text").Key(210, "EXPLICIT").Key(211, "text.asc").Key(213, "CHANNEL");
      ascii.Key(214, "ASCII").Key(220, "3");
      h.Channel(ascii);
      dir_.Write("text.asc", "1\r\n2\r\n3\r\n");
    }
  }
  const std::string path = h.Write(dir_.Join("types.dat"));
  ToDriver& d = Open(path);
  // A second reader on the same file supplies the expected values, with the same undefined value
  // as the driver uses by default.
  auto reader = ZelFile::CreateZelMatrix(path, true, 1.1111111e+300, true);
  ASSERT_TRUE(reader);
  reader->Read();
  // Ten types in two layouts make 20; the ASCII channel is counted by neither side.
  ASSERT_EQ(reader->GetChannelCount(), 20);
  ASSERT_EQ(Count(d, "double_sequence"), 20);
  const std::vector<Ref> sequences = List(d, "double_sequence").refs;
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_NE(sequences[i].name, "text");
    std::vector<double> want(kValues);
    // The reader counts values from 0 while the host's request below counts from 1, so both name
    // the same range.
    int32_t channel = i, start = 0, count = kValues;
    ASSERT_TRUE(reader->GetChannelValues(channel, start, count, want.data())) << i;
    const Got g = Get(d, sequences[i], "values", 1, kValues);
    ASSERT_EQ(g.code, 0) << sequences[i].name;
    EXPECT_EQ(g.doubles, want) << sequences[i].name;
    // Equal results alone would also pass if both sides delivered one constant; differing ends
    // rule that out.
    EXPECT_NE(g.doubles.front(), g.doubles.back()) << sequences[i].name;
  }
}

}  // namespace
}  // namespace zeltest
