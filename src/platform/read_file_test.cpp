// Files for reading: opening, sizes, positioned and short reads, 64-bit offsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace platform {
namespace {

TEST(ReadFileTest, PositionedReadsAndTheShortReadAtTheEnd) {
  testsupport::TempDir dir;
  std::string path = dir.Write("ten.bin", "0123456789");
  std::unique_ptr<ReadFile> file = ReadFile::Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), 10);

  struct Case {
    int64_t offset;
    int64_t n;
    int64_t got;
    const char* bytes;
  };
  const Case cases[] = {
      {0, 4, 4, "0123"}, {6, 4, 4, "6789"}, {7, 8, 3, "789"},  // short read at the end
      {10, 5, 0, ""},    {1000, 5, 0, ""},  {3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(16, '#');
    EXPECT_EQ(file->ReadAt(c.offset, buffer.data(), c.n), c.got) << c.offset;
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.got)), c.bytes) << c.offset;
    // Nothing is written past what was read.
    EXPECT_EQ(buffer[static_cast<size_t>(c.got)], '#') << c.offset;
  }
  char one;
  EXPECT_EQ(file->ReadAt(-1, &one, 1), -1);
  EXPECT_EQ(file->ReadAt(0, &one, -1), -1);
  EXPECT_EQ(file->ReadAt(0, nullptr, 1), -1);
}

TEST(ReadFileTest, OpenRefusesWhatIsNoReadableFile) {
  testsupport::TempDir dir;
  std::string sub = dir.MakeDir("folder");
  EXPECT_FALSE(ReadFile::Open(""));
  EXPECT_FALSE(ReadFile::Open(dir.Join("missing.bin")));
  EXPECT_FALSE(ReadFile::Open(sub));
  EXPECT_FALSE(ReadFile::Open(std::string("a\0b", 3)));
  EXPECT_FALSE(ReadFile::Open(dir.Join(std::string(5000, 'n'))));
}

#if !defined(_WIN32)
// A named pipe would hold a reader until someone writes: it is refused at once instead.
TEST(ReadFileTest, NamedPipeIsRefusedWithoutWaiting) {
  testsupport::TempDir dir;
  std::string pipe = dir.Join("pipe.dat");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(ReadFile::Open(pipe));
  std::vector<char> bytes;
  EXPECT_FALSE(ReadWholeFile(pipe, &bytes));
  EXPECT_EQ(FileAttributes(pipe), kAttrNormal);
}
#endif

TEST(ReadFileTest, OthersMayReadTheOpenFile) {
  testsupport::TempDir dir;
  std::string path = dir.Write("shared.bin", "abc");
  std::unique_ptr<ReadFile> first = ReadFile::Open(path);
  std::unique_ptr<ReadFile> second = ReadFile::Open(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  std::vector<char> bytes;
  EXPECT_TRUE(ReadWholeFile(path, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}

TEST(ReadFileTest, WholeFile) {
  testsupport::TempDir dir;
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::string path = dir.Write("whole.bin", content);
  std::string empty = dir.Write("empty.bin", "");

  std::vector<char> bytes = {'x'};
  ASSERT_TRUE(ReadWholeFile(path, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  ASSERT_TRUE(ReadWholeFile(empty, &bytes));
  EXPECT_TRUE(bytes.empty());

  bytes = {'x'};
  EXPECT_FALSE(ReadWholeFile(dir.Join("missing.bin"), &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ReadWholeFile("", &bytes));
  EXPECT_FALSE(ReadWholeFile(dir.path(), &bytes));
  EXPECT_FALSE(ReadWholeFile(path, nullptr));
}

// A file of 5 GB of which only two marks hold data: the size and the offsets beyond 4 GB must
// not lose their high bits anywhere on the way, also in the 32-bit build.
TEST(ReadFileTest, SparseFileBeyondFourGigabytes) {
  testsupport::TempDir dir;
  const int64_t kSize = 5LL << 30;
  const int64_t kMark = (4LL << 30) + 12345;  // the low 32 bits alone would point at 12345
  std::string path = dir.Join("big.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << "low";
    out.seekp(12345);
    out << "wrong";
    out.seekp(kMark);
    out << "HIGH";
    ASSERT_TRUE(out.good());
  }
  std::error_code ec;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kSize), ec);
  ASSERT_FALSE(ec) << ec.message();

  std::unique_ptr<ReadFile> file = ReadFile::Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), kSize);
  char buffer[8] = {};
  EXPECT_EQ(file->ReadAt(kMark, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "HIGH");
  EXPECT_EQ(file->ReadAt(kSize - 2, buffer, 8), 2);  // short read at the far end
  EXPECT_EQ(file->ReadAt(kSize + 10, buffer, 8), 0);

  FindRecord record;
  FindHandle h = FindFirst(path, &record);
  ASSERT_NE(h, kInvalidFind);
  FindClose(h);
  EXPECT_EQ(record.size, static_cast<uint64_t>(kSize));
}

}  // namespace
}  // namespace platform
