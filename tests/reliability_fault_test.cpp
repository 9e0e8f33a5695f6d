// Faults from outside the driver, through the loaded library: data files that change between
// the header read and the value read, a header changed before Refresh, very long names and
// lines, a very large folder, channels and data files at the edges of 32 bits, names with bytes
// of 0x80 and above, and more open measurements than the process may hold files.
//
// Whatever happens, the driver answers with a status code and never with values it did not
// read; the fixture checks afterwards that every host record came back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "platform/platform.h"
#include "tests/host_fixture.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::DataColumn;
using testsupport::DatExplicitChannel;
using testsupport::DatFileChannel;
using testsupport::DatHeader;
using testsupport::DatImplicitChannel;
using testsupport::TempDir;
using vekhost::Reference;
using vekhost::Result;
using vekhost::Values;

constexpr int32_t kReal64 = 7;
constexpr int32_t kInt16 = 0;

std::vector<double> Ramp(int n, double from, double step) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(from + step * i);
  return v;
}

class ReliabilityFaultTest : public vekhost::HostFixture {
 protected:
  // The first reference an attribute delivers; empty when it delivers none.
  Reference One(const Reference& r, const std::string& attribute, Result* result = nullptr) {
    Values v;
    Result got = client().GetValues(r, attribute, 1, 1, &v);
    if (result) *result = got;
    if (v.type != kDtReference || v.references.empty()) return Reference();
    return std::move(v.references.front());
  }

  std::vector<Reference> All(const Reference& r, const std::string& attribute,
                             Result* result = nullptr) {
    int32_t count = 0;
    client().CountValues(r, attribute, &count);
    Values v;
    Result got = client().GetValues(r, attribute, 1, count > 0 ? count : 1, &v);
    if (result) *result = got;
    return std::move(v.references);
  }

  // The roots of a parameter text, of one kind.
  std::vector<Reference> Roots(const std::string& parameter, const std::string& entity) {
    client().SetParameter(parameter);
    client().Initialize();
    std::vector<Reference> refs;
    int32_t count = 0;
    client().CountInstances(entity, &count);
    if (count > 0) client().GetInstances(entity, 0, count, &refs);
    return refs;
  }

  // The channels of the measurement of a DAT file given as a root file.
  std::vector<Reference> Channels(const std::string& header, Reference* matrix = nullptr) {
    std::vector<Reference> files = Roots(header, "rootfile");
    if (files.empty()) return {};
    Reference m = One(files.front(), "measurements");
    if (!m) return {};
    std::vector<Reference> channels = All(m, "measurement_quantities");
    if (matrix) *matrix = std::move(m);
    return channels;
  }

  // The value sequence of a channel (explicit channels only).
  Reference Sequence(const Reference& channel) {
    Reference column = One(channel, "local_columns");
    if (!column) return Reference();
    return One(column, "values");
  }

  // Values start..start+n-1 (start counted from 1) of a value sequence.
  Result Read(const Reference& sequence, int32_t start, int32_t n, std::vector<double>* out) {
    Values v;
    Result r = client().GetValues(sequence, "values", start, n, &v);
    *out = v.type == kDtDouble ? v.reals : std::vector<double>();
    if (v.count > 0 && v.type != kDtDouble) ADD_FAILURE() << "values of type " << v.type;
    return r;
  }

  std::string StringOf(const Reference& r, const std::string& attribute) {
    Values v;
    client().GetValues(r, attribute, 1, 1, &v);
    return v.strings.empty() ? std::string() : v.strings.front();
  }
};

// ---- Data files changed between the header read and the value read ----

struct DataFault {
  const char* name;
  // False when the change cannot be made: Windows refuses to change a file that the driver
  // holds open, and the values then read as before.
  bool (*apply)(const std::string& path);
  bool firstValuesGone;  // the first two values can no longer be read from the file's bytes
  bool lastValuesGone;   // nor the last two
};

// Five values and three bytes of the sixth stay.
bool Shorten(const std::string& p) {
  std::error_code ec;
  std::filesystem::resize_file(p, 8 * 5 + 3, ec);
  return !ec;
}
bool Empty(const std::string& p) {
  std::error_code ec;
  std::filesystem::resize_file(p, 0, ec);
  return !ec;
}
bool Remove(const std::string& p) {
  std::error_code ec;
  return std::filesystem::remove(p, ec);
}
bool ReplaceByDirectory(const std::string& p) {
  std::error_code ec;
  return std::filesystem::remove(p, ec) && std::filesystem::create_directory(p, ec);
}

const DataFault kDataFaults[] = {
    {"shortened", &Shorten, false, true},
    {"emptied", &Empty, true, true},
    // A file that is removed, or whose name now is a directory, may still be read through the
    // handle opened with the header; otherwise the read fails.
    {"removed", &Remove, false, false},
    {"replaced by a directory", &ReplaceByDirectory, false, false},
};

TEST_F(ReliabilityFaultTest, DataFilesChangedAfterTheHeaderWasReadGiveCodesNotValues) {
  for (const DataFault& fault : kDataFaults) {
    SCOPED_TRACE(fault.name);
    // A driver object for each case, so no measurement of an earlier case is found again.
    client().Delete();
    ASSERT_EQ(client().Create().code, 0);
    TempDir dir;
    const std::vector<double> values = Ramp(16, 1.5, 0.25);
    // A CHANNEL and a BLOCK channel, each in a data file of its own.
    ASSERT_TRUE(testsupport::WriteDataFile(
        dir.Join("c.r64"), testsupport::ChannelBytes(DataColumn{kReal64, values, {}})));
    ASSERT_TRUE(testsupport::WriteDataFile(
        dir.Join("b.blk"), testsupport::BlockBytes({DataColumn{kReal64, values, {}}})));
    DatFileChannel c{"C", kReal64, "c.r64", 16};
    DatFileChannel b{"B", kReal64, "b.blk", 16, true, 1, 1};
    DatHeader h;
    h.Global(1, "WINDOWS").Channel(DatExplicitChannel(c)).Channel(DatExplicitChannel(b));
    const std::string header = h.Write(dir.Join("m.dat"));

    std::vector<Reference> channels = Channels(header);
    ASSERT_EQ(channels.size(), 2u);
    std::vector<Reference> sequences;
    for (const Reference& ch : channels) sequences.push_back(Sequence(ch));
    ASSERT_TRUE(sequences[0] && sequences[1]);

    const bool applied[2] = {fault.apply(dir.Join("c.r64")), fault.apply(dir.Join("b.blk"))};
    for (size_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(s == 0 ? "CHANNEL" : "BLOCK");
      struct Range {
        int32_t start, n;
        bool gone;
      } ranges[] = {{1, 2, applied[s] && fault.firstValuesGone},
                    {15, 2, applied[s] && fault.lastValuesGone},
                    {1, 16, applied[s] && fault.lastValuesGone}};
      for (const Range& r : ranges) {
        std::vector<double> got;
        Result res = Read(sequences[s], r.start, r.n, &got);
        const std::vector<double> want(values.begin() + (r.start - 1),
                                       values.begin() + (r.start - 1 + r.n));
        if (res.code == 0) {
          EXPECT_FALSE(r.gone) << "values " << r.start << ".." << r.start + r.n - 1
                               << " reported although the file no longer holds them";
          EXPECT_EQ(got, want);
        } else {
          EXPECT_EQ(res.code, 65) << "a failed read of values " << r.start;
          EXPECT_TRUE(got.empty());
        }
      }
    }
  }
}

// ---- A header changed under an open driver ----

TEST_F(ReliabilityFaultTest, AHeaderChangedBeforeRefreshIsReadAgainOrKeptWhole) {
  TempDir dir;
  ASSERT_TRUE(testsupport::WriteDataFile(
      dir.Join("v.r64"), testsupport::ChannelBytes(DataColumn{kReal64, Ramp(8, 0, 1), {}})));
  DatFileChannel v{"V", kReal64, "v.r64", 8};
  DatHeader three;
  three.Global(1, "WINDOWS")
      .Channel(DatImplicitChannel("T", 8, 0, 1))
      .Channel(DatExplicitChannel(v))
      .Channel(DatImplicitChannel("U", 8, 5, 2));
  const std::string header = three.Write(dir.Join("m.dat"));
  Reference matrix;
  std::vector<Reference> channels = Channels(header, &matrix);
  ASSERT_EQ(channels.size(), 3u);
  Reference sequence = Sequence(channels[1]);
  ASSERT_TRUE(sequence);

  // One channel less, renamed: the channel ids stay, the names follow the new header, and a
  // channel the header no longer has answers without values.
  DatHeader one;
  one.Global(1, "WINDOWS").Channel(DatImplicitChannel("New", 4, 0, 1));
  ASSERT_FALSE(one.Write(header).empty());
  client().Refresh();
  EXPECT_EQ(StringOf(channels[0], "name"), "New");
  int32_t count = -1;
  client().CountValues(matrix, "measurement_quantities", &count);
  EXPECT_EQ(count, 1);
  std::vector<double> got;
  Result r = Read(sequence, 1, 2, &got);
  EXPECT_TRUE(got.empty()) << "values of a channel the header no longer names";
  for (const Reference& ch : channels) {
    Values any;
    client().GetValues(ch, "no_of_values", 1, 1, &any);
  }

  // A header that no longer reads: Refresh fails and the driver answers as before it.
  ASSERT_TRUE(testsupport::WriteDataFile(header, "ZELEXTENDED\r\nno begin marker\r\n"));
  client().Refresh();
  EXPECT_EQ(StringOf(channels[0], "name"), "New");
  client().CountValues(matrix, "measurement_quantities", &count);
  EXPECT_EQ(count, 1);
  (void)r;
}

// ---- Long names and lines ----

TEST_F(ReliabilityFaultTest, LongNamesAndLinesComeBackWhole) {
  TempDir dir;
  // A file name of 250 bytes (under Windows as long as the path limit of 259 characters lets
  // it be), a title line of 1 MiB and a channel name of 64 KiB.
  size_t nameLength = 250;
#if defined(_WIN32)
  nameLength = std::min<size_t>(nameLength, 259 - dir.path().size() - 1);
#endif
  const std::string fileName = std::string(nameLength - 4, 'n') + ".dat";
  const std::string title(1 << 20, 't');
  const std::string channel(1 << 16, 'c');
  DatHeader h;
  h.Global(1, "WINDOWS").Global(101, title).Channel(DatImplicitChannel(channel, 3, 0, 1));
  ASSERT_FALSE(h.Write(dir.Join(fileName)).empty());

  std::vector<Reference> roots = Roots(dir.path(), "rootdir");
  ASSERT_EQ(roots.size(), 1u);
  std::vector<Reference> files = All(roots.front(), "files");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(StringOf(files.front(), "name"), fileName);
  Reference matrix = One(files.front(), "measurements");
  ASSERT_TRUE(matrix);
  EXPECT_EQ(StringOf(matrix, "title"), title);
  std::vector<Reference> channels = All(matrix, "measurement_quantities");
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(StringOf(channels.front(), "name"), channel);
  std::string key;
  EXPECT_EQ(client().GetPersistentKey(channels.front(), &key).code, 0);
  Reference back;
  EXPECT_EQ(client().GetInstanceByKey(key, &back).code, 0);
  EXPECT_TRUE(back && back.id() == channels.front().id());
}

TEST_F(ReliabilityFaultTest, AFolderNestedPastThePathLimitIsWalkedWithoutACrash) {
  TempDir dir;
  std::string path = dir.path();
  for (int level = 0; level < 12; ++level) {
    path += platform::kSeparator + std::string(30, static_cast<char>('a' + level));
    std::error_code ec;
    if (!std::filesystem::create_directory(path, ec)) break;
  }
  std::vector<Reference> roots = Roots(dir.path(), "rootdir");
  ASSERT_EQ(roots.size(), 1u);
  Reference current = std::move(roots.front());
  int depth = 0;
  for (;;) {
    std::vector<Reference> children = All(current, "children");
    if (children.empty()) break;
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(StringOf(children.front(), "name"), std::string(30, static_cast<char>('a' + depth)));
    current = std::move(children.front());
    ++depth;
  }
  EXPECT_GE(depth, 6) << "the folders within the usual path limit are walked";
}

// ---- A very large folder ----

TEST_F(ReliabilityFaultTest, AFolderOf100000EntriesIsCountedListedAndWindowed) {
  TempDir dir;
#if defined(_WIN32)
  // Under wine every new name costs a search of the whole folder without regard to case, so
  // making 100,000 files would take most of an hour; the windows build walks a smaller folder
  // through the same enumeration.
  const int kFiles = 5000;
#else
  const int kFiles = 100000;
#endif
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.dat", i);
    std::ofstream(dir.Join(name), std::ios::binary);
  }
  std::vector<Reference> roots = Roots(dir.path(), "rootdir");
  ASSERT_EQ(roots.size(), 1u);
  int32_t count = 0;
  ASSERT_EQ(client().CountValues(roots.front(), "files", &count).code, 0);
  EXPECT_EQ(count, kFiles);

  Values all;
  ASSERT_EQ(client().GetValues(roots.front(), "files", 1, kFiles, &all).code, 0);
  ASSERT_EQ(all.count, kFiles);
  std::set<std::string> names;
  std::set<uint32_t> ids;
  for (const Reference& r : all.references) {
    names.insert(r.name());
    ids.insert(r.id());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(*names.begin(), "f000000.dat");
  char last[32];
  std::snprintf(last, sizeof last, "f%06d.dat", kFiles - 1);
  EXPECT_EQ(*names.rbegin(), last);

  // The window at the end: the last two, nothing just past the end, 14 beyond it.
  Values tail;
  EXPECT_EQ(client().GetValues(roots.front(), "files", kFiles - 1, 5, &tail).code, 0);
  EXPECT_EQ(tail.count, 2);
  Values past;
  EXPECT_EQ(client().GetValues(roots.front(), "files", kFiles + 1, 5, &past).code, 0);
  EXPECT_EQ(past.count, 0);
  EXPECT_EQ(client().GetValues(roots.front(), "files", kFiles + 2, 5, &past).code, 14);
  EXPECT_EQ(past.count, 0);
}

// ---- Channels and files at the edges of 32 bits ----

TEST_F(ReliabilityFaultTest, AChannelClaiming2To31Minus1ValuesAnswersAtItsEnds) {
  TempDir dir;
  const int32_t kMax = INT32_MAX;
  ASSERT_TRUE(testsupport::WriteDataFile(
      dir.Join("small.r64"), testsupport::ChannelBytes(DataColumn{kReal64, Ramp(8, 3, 1), {}})));
  DatFileChannel e{"Explicit", kReal64, "small.r64", kMax};
  DatHeader h;
  h.Global(1, "WINDOWS")
      .Channel(DatImplicitChannel("Implicit", kMax, 0, 1))
      .Channel(DatExplicitChannel(e));
  const std::string header = h.Write(dir.Join("m.dat"));
  std::vector<Reference> channels = Channels(header);
  ASSERT_EQ(channels.size(), 2u);

  Values length;
  client().GetValues(channels[0], "no_of_values", 1, 1, &length);
  ASSERT_EQ(length.integers, std::vector<int64_t>{kMax});
  Reference column = One(channels[0], "local_columns");
  Values generation;
  client().GetValues(column, "generation_parameters", 1, 2, &generation);
  EXPECT_EQ(generation.reals, (std::vector<double>{0, 1}));

  Reference sequence = Sequence(channels[1]);
  ASSERT_TRUE(sequence);
  int32_t count = 0;
  client().CountValues(sequence, "values", &count);
  EXPECT_EQ(count, kMax);
  std::vector<double> got;
  EXPECT_EQ(Read(sequence, 1, 8, &got).code, 0);
  EXPECT_EQ(got, Ramp(8, 3, 1));
  // The last values lie far past the end of the file; all of them would need 16 GiB.
  for (int32_t start : {kMax, kMax - 1, 9}) {
    SCOPED_TRACE(start);
    Result r = Read(sequence, start, 2, &got);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(got.empty());
  }
  Result whole = Read(sequence, 1, kMax, &got);
  EXPECT_TRUE(whole.code == 81 || whole.code == 65) << whole.code;
  EXPECT_TRUE(got.empty());
}

TEST_F(ReliabilityFaultTest, ADataFileOfMoreThan4GiBIsReadAtItsEnd) {
  TempDir dir;
  const int64_t kFourGiB = int64_t{1} << 32;
  const std::vector<double> tail = Ramp(8, -2.5, 0.5);
  std::string bytes = testsupport::ChannelBytes(DataColumn{kReal64, tail, {}});
  const std::string path = dir.Join("huge.r64");
  if (!testsupport::WriteSparseDataFile(path, kFourGiB + 4096, {{kFourGiB, bytes}}))
    GTEST_SKIP() << "no sparse file of more than 4 GiB can be made here";
  // CHANNEL: key 221 counts values of 8 bytes, so value 536870913 starts at byte 2^32. BLOCK:
  // the same start, records of 8 bytes.
  DatFileChannel c{"C", kReal64, "huge.r64", 8, false, kFourGiB / 8 + 1};
  DatFileChannel b{"B", kReal64, "huge.r64", 8, true, kFourGiB / 8 + 1, 1};
  DatHeader h;
  h.Global(1, "WINDOWS").Channel(DatExplicitChannel(c)).Channel(DatExplicitChannel(b));
  const std::string header = h.Write(dir.Join("m.dat"));
  std::vector<Reference> channels = Channels(header);
  ASSERT_EQ(channels.size(), 2u);
  for (const Reference& ch : channels) {
    Reference sequence = Sequence(ch);
    ASSERT_TRUE(sequence);
    std::vector<double> got;
    EXPECT_EQ(Read(sequence, 1, 8, &got).code, 0);
    EXPECT_EQ(got, tail);
    EXPECT_EQ(Read(sequence, 7, 2, &got).code, 0);
    EXPECT_EQ(got, std::vector<double>(tail.end() - 2, tail.end()));
  }
}

// ---- Names with bytes of 0x80 and above ----

TEST_F(ReliabilityFaultTest, NamesWithHighBytesAreListedOpenedAndKeyed) {
  TempDir dir;
  // Windows-1252 letters as single bytes (on Linux not UTF-8), and a UTF-8 name.
  const std::vector<std::string> names = {"\xE4\xF6\xFC\xDF.dat", "Mess\xC3\xBCng \xB5m.dat",
                                          "\xFF\x80.dat"};
  for (const std::string& n : names) {
    DatHeader h;
    h.Global(1, "WINDOWS")
        .Global(101, n)
        .Channel(DatImplicitChannel("\xB0"
                                    "C",
                                    3, 0, 1));
    ASSERT_FALSE(h.Write(dir.Join(n)).empty()) << n;
  }
  std::vector<Reference> roots = Roots(dir.path(), "rootdir");
  ASSERT_EQ(roots.size(), 1u);
  std::vector<Reference> files = All(roots.front(), "files");
  std::set<std::string> listed;
  for (const Reference& f : files) {
    const std::string name = StringOf(f, "name");
    listed.insert(name);
    EXPECT_EQ(StringOf(f, "fullpath"), dir.Join(name));
    Reference matrix = One(f, "measurements");
    ASSERT_TRUE(matrix) << name;
    EXPECT_EQ(StringOf(matrix, "title"), name);
    std::vector<Reference> channels = All(matrix, "measurement_quantities");
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(StringOf(channels.front(), "name"),
              "\xB0"
              "C");
    for (const Reference* r : {&f, static_cast<const Reference*>(&channels.front())}) {
      std::string key;
      ASSERT_EQ(client().GetPersistentKey(*r, &key).code, 0) << name;
      Reference back;
      EXPECT_EQ(client().GetInstanceByKey(key, &back).code, 0) << key;
      EXPECT_TRUE(back && back.id() == r->id()) << key;
    }
  }
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
}

// ---- More open measurements than the process may hold files ----

#if !defined(_WIN32)
// Lowers the soft limit of open descriptors for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lower = saved_;
    lower.rlim_cur = soft < saved_.rlim_cur ? soft : saved_.rlim_cur;
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lower) == 0;
  }
  ~DescriptorLimit() {
    if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

int OpenDescriptors() {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}
#endif

TEST_F(ReliabilityFaultTest, TwoThousandMeasurementsThroughOneDriverFailClearlyPastTheLimit) {
  TempDir dir;
  const int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%04d", i);
    const std::string base = name;
    ASSERT_TRUE(testsupport::WriteDataFile(
        dir.Join(base + ".r64"),
        testsupport::ChannelBytes(DataColumn{kReal64, Ramp(4, i, 0.5), {}})));
    DatFileChannel c{"V", kReal64, base + ".r64", 4};
    DatHeader h;
    h.Global(1, "WINDOWS").Channel(DatExplicitChannel(c));
    ASSERT_FALSE(h.Write(dir.Join(base + ".dat")).empty());
  }
  std::vector<Reference> roots = Roots(dir.path(), "rootdir");
  ASSERT_EQ(roots.size(), 1u);
  std::vector<Reference> files = All(roots.front(), "files");
  ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));

  struct Opened {
    int index;
    Reference sequence;
  };
  std::vector<Opened> opened;
  int refused = 0;
  {
#if !defined(_WIN32)
    // Room for a few hundred more descriptors than are open now.
    DescriptorLimit limit(static_cast<rlim_t>(OpenDescriptors() + 300));
    ASSERT_TRUE(limit.ok());
#endif
    for (const Reference& f : files) {
      const std::string name = f.name();
      const int index = std::stoi(name.substr(1, 4));
      Result r;
      Reference matrix = One(f, "measurements", &r);
      if (!matrix) {
        EXPECT_NE(r.code, 0) << name << ": no measurement, and no failure code";
        ++refused;
        continue;
      }
      std::vector<Reference> channels = All(matrix, "measurement_quantities");
      ASSERT_EQ(channels.size(), 1u) << name;
      Reference sequence = Sequence(channels.front());
      ASSERT_TRUE(sequence) << name;
      std::vector<double> got;
      Result read = Read(sequence, 1, 4, &got);
      if (read.code != 0) {
        EXPECT_EQ(read.code, 65) << name;
        EXPECT_TRUE(got.empty());
        ++refused;
        continue;
      }
      EXPECT_EQ(got, Ramp(4, index, 0.5)) << name;
      opened.push_back({index, std::move(sequence)});
    }
#if !defined(_WIN32)
    EXPECT_GT(refused, 0) << "the limit was never reached";
#endif
  }
  EXPECT_GT(opened.size(), 100u);
  // The measurements opened before the limit still read, with the limit lifted again.
  for (const Opened& o : opened) {
    std::vector<double> got;
    EXPECT_EQ(Read(o.sequence, 3, 2, &got).code, 0);
    EXPECT_EQ(got, (std::vector<double>{o.index + 1.0, o.index + 1.5}));
  }
}

}  // namespace
