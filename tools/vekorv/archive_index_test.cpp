// The archive index read in batches of driver objects: the rows are those of one walk of the
// catalogue, and an update reads again exactly the header that changed, however the batches
// fall (each batch's driver object is closed before the next one opens).
#include "tools/vekorv/archive_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace vekcli {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// count measurements in the folders a/, a/b/ and c/ below root, and in root itself.
void WriteArchive(const fs::path& root, int count) {
  const fs::path folders[] = {root / "a", root / "a" / "b", root / "c", root};
  for (int n = 0; n < count; ++n) {
    const fs::path folder = folders[n % 4];
    fs::create_directories(folder);
    const std::string base = "m" + std::to_string(n);
    const int64_t length = 5 + n;
    ASSERT_TRUE(WriteDataFile((folder / (base + ".r64")).string(),
                              ChannelBytes(7, length, [n](int64_t i) { return n + 0.5 * i; })));
    DatHeader h;
    h.firstLine = DatFirstLine(110, true);
    h.Global(1, "WINDOWS").Global(101, "Run " + std::to_string(n));
    h.Global(104, std::to_string(1 + n) + ".11.2026").Global(105, "08:00:00");
    h.Channel(DatImplicitChannel("Time", length, 0.0, 0.1).Key(202, "s"));
    DatFileChannel c{"Speed", 7, base + ".r64", length};
    h.Channel(DatExplicitChannel(c).Key(202, "1/min"));
    ASSERT_FALSE(h.Write((folder / (base + ".dat")).string()).empty());
  }
}

// A row as text, without the instance ids in its keys (each driver object numbers its own).
std::string Line(const CatalogRow& r) {
  static const std::regex id("^(\\S+) -?\\d+ ");
  return r.root + "|" + r.path + "|" + r.title + "|" + r.date + "|" + r.dateSource + "|" +
         r.channel + "|" + std::to_string(r.length) + "|" + r.unit + "|" + r.dataFile + "|" +
         std::to_string(r.data.size.value_or(-1)) + "|" +
         std::regex_replace(r.key, id, "$1 ") + "|" + std::regex_replace(r.fileKey, id, "$1 ") +
         "|" + r.error;
}

std::vector<std::string> Lines(const std::vector<CatalogRow>& rows) {
  std::vector<std::string> out;
  for (const CatalogRow& r : rows) out.push_back(Line(r));
  return out;
}

TEST(ArchiveIndex, BatchesOfDriverObjectsGiveTheRowsOfOneWalk) {
  if (!HaveIndex()) GTEST_SKIP() << "this build has no archive index";
  const fs::path work = fs::temp_directory_path() / "vekorv-index-batches";
  fs::remove_all(work);
  WriteArchive(work / "archive", 11);
  WriteArchive(work / "other", 5);
  const std::string bin = fs::current_path().string();
  const std::string roots = (work / "archive").string() + "|" + (work / "other").string();
  const std::string db = (work / "a.db").string();

  std::vector<CatalogRow> walked;
  std::vector<std::string> rootPaths;
  WalkCatalog(bin, roots, &rootPaths, &walked, 1000);
  ASSERT_EQ(walked.size(), 32u);
  // The catalogue's own walk goes on in new driver objects wherever the budget of open files
  // runs out: in a folder, between folders, between roots.
  for (int64_t budget : {1, 2, 3, 5}) {
    std::vector<CatalogRow> rows;
    std::vector<std::string> paths;
    WalkCatalog(bin, roots, &paths, &rows, budget);
    EXPECT_EQ(Lines(rows), Lines(walked)) << budget;
    EXPECT_EQ(paths, rootPaths) << budget;
  }
  for (int64_t batch : {1, 2, 3, 1000}) {
    fs::remove(db);
    const IndexUpdate u = UpdateIndex(bin, roots, db, {}, batch);
    EXPECT_EQ(u.read, 16) << batch;
    EXPECT_EQ(Lines(QueryIndex(db, {})), Lines(walked)) << batch;
  }
  // One header in the deepest folder changes: only it is read again, in every batch size.
  const fs::path changed = work / "archive" / "a" / "b" / "m5.dat";
  for (int64_t batch : {1, 2}) {
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
    const IndexUpdate u = UpdateIndex(bin, roots, db, {}, batch);
    EXPECT_EQ(u.read, 1) << batch;
    EXPECT_EQ(u.kept, 15) << batch;
    EXPECT_EQ(Lines(QueryIndex(db, {})), Lines(walked)) << batch;
  }
  fs::remove_all(work);
}

// Folders whose time stayed the same since they were listed (and that had been quiet for a
// while then) are not listed again: what changed in them is still read, a folder that changed
// is listed.
TEST(ArchiveIndex, QuietFoldersAreTakenFromTheIndex) {
  if (!HaveIndex()) GTEST_SKIP() << "this build has no archive index";
  const fs::path work = fs::temp_directory_path() / "vekorv-index-quiet";
  fs::remove_all(work);
  WriteArchive(work / "archive", 11);
  const fs::path root = work / "archive";
  const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  for (const fs::path& f : {root / "a", root / "a" / "b", root / "c"}) fs::last_write_time(f, past);
  const std::string bin = fs::current_path().string();
  const std::string db = (work / "a.db").string();
  auto walk = [&] {
    std::vector<CatalogRow> rows;
    std::vector<std::string> rootPaths;
    WalkCatalog(bin, root.string(), &rootPaths, &rows);
    return Lines(rows);
  };
  EXPECT_EQ(UpdateIndex(bin, root.string(), db).read, 11);
  IndexUpdate u = UpdateIndex(bin, root.string(), db);
  EXPECT_EQ(u.read, 0);
  EXPECT_EQ(u.kept, 11);
  // A header and a data file change in quiet folders; a file appears in c/ and one goes from
  // a/b/, whose times then move on.
  const fs::path header = root / "a" / "b" / "m1.dat", data = root / "c" / "m2.r64";
  fs::last_write_time(header, fs::last_write_time(header) + std::chrono::seconds(5));
  fs::resize_file(data, fs::file_size(data) + 8);
  for (int64_t batch : {1, 1000}) {
    u = UpdateIndex(bin, root.string(), db, {}, batch);
    EXPECT_EQ(u.read, 2) << batch;
    EXPECT_EQ(Lines(QueryIndex(db, {})), walk()) << batch;
    fs::last_write_time(header, fs::last_write_time(header) + std::chrono::seconds(5));
    fs::resize_file(data, fs::file_size(data) + 8);
  }
  fs::copy_file(root / "c" / "m2.dat", root / "c" / "late.dat");
  fs::remove(root / "a" / "b" / "m9.dat");
  fs::last_write_time(root / "c", past + std::chrono::seconds(10));
  fs::last_write_time(root / "a" / "b", past + std::chrono::seconds(10));
  u = UpdateIndex(bin, root.string(), db);
  EXPECT_EQ(u.read, 3);  // the late one, and the two changed again above
  EXPECT_EQ(u.added, 1);
  EXPECT_EQ(u.dropped, 1);
  EXPECT_EQ(Lines(QueryIndex(db, {})), walk());
  fs::remove_all(work);
}

TEST(ArchiveIndex, DateBounds) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-11-05", "2026-11-05 00:00:00.000000"},
      {"2026-11-05 09:30", "2026-11-05 09:30:00.000000"},
      {"2026-11-05T09:30:15", "2026-11-05 09:30:15.000000"},
      {"2026-11-05 09:30:15.25", "2026-11-05 09:30:15.250000"},
      {"2026-11-05 09:30:15.1234567", "2026-11-05 09:30:15.123456"},
      {"05.11.2026", ""},
      {"2026-11-5", ""},
      {"2026-11-05 9:30", ""},
      {"2026-11-05 09:30:15.", ""},
      {"2026-11-05x", ""},
  };
  for (const auto& [text, bound] : cases) {
    if (!HaveIndex()) break;
    EXPECT_EQ(IndexDateBound(text), bound) << text;
  }
}

}  // namespace
}  // namespace vekcli
