/*
 * Fixed tables check how a command-line target splits into a key or a path with a channel, and how
 * folders become absolute root entries. Further cases cover how many values a data file of a given
 * size holds and which attributes, inherited ones included, a model text gives an entity. The
 * tests share no state, but the root cases depend on the working folder.
 */
#include "tools/vekorv/core/target.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/vekorv/core/attributes.h"
#include "tools/vekorv/core/channel.h"

namespace vekcli {
namespace {

// The leading word alone does not make a key: "file 4 ..." is one, "file name with blanks.dat" is
// a path. The channel is all that follows the colon after the .dat ending, so a later colon
// belongs to it. A colon with nothing after it still sets hasChannel.
TEST(TargetTest, KeysAndPaths) {
  const struct {
    const char* text;
    bool key;
    const char* path;
    bool hasChannel;
    const char* channel;
  } cases[] = {
      {"ZELChannel 17 \"/data|run.dat\" 2", true, "", false, ""},
      {"file 4 \"C:\\data|a.dat\"", true, "", false, ""},
      {"rootdir -3 \"x|\"", true, "", false, ""},
      {"zelchannel 5", true, "", false, ""},
      {"nosuchfolder/run.dat:Speed", false, "nosuchfolder/run.dat", true, "Speed"},
      {"nosuchfolder/run.DAT:2", false, "nosuchfolder/run.DAT", true, "2"},
      {"nosuchfolder/run.dat:", false, "nosuchfolder/run.dat", true, ""},
      {"nosuchfolder/run.dat:Speed: raw", false, "nosuchfolder/run.dat", true, "Speed: raw"},
      {"nosuchfolder/run.dat", false, "nosuchfolder/run.dat", false, ""},
      {"file name with blanks.dat", false, "file name with blanks.dat", false, ""},
      {"run 7.dat", false, "run 7.dat", false, ""},
  };
  for (const auto& c : cases) {
    Target t = ParseTarget(c.text);
    EXPECT_EQ(t.isKey, c.key) << c.text;
    // Key rows carry only fillers in the path and channel columns, so these are not compared.
    if (c.key) continue;
    EXPECT_EQ(t.path, NativePath(c.path)) << c.text;
    EXPECT_EQ(t.hasChannel, c.hasChannel) << c.text;
    EXPECT_EQ(t.channel, c.channel) << c.text;
  }
}

// Relative roots are made absolute against the working folder; ".", "./" and "dir/." name the
// folder itself, as "$PWD" does.
TEST(TargetTest, RootEntries) {
  const std::string here = std::filesystem::current_path().string();
  const std::string up = std::filesystem::current_path().parent_path().string();
  const std::string sep = NativePath("/");
  const struct {
    std::string path;
    std::string entry;
  } cases[] = {{"samples", here + sep + "samples"},
               {"samples/", here + sep + "samples"},
               {"a/b", here + NativePath("/a/b")},
               {".", here},
               {"./", here},
               {"dir/.", here + sep + "dir"},
               {"dir/sub/..", here + sep + "dir"},
               {"..", up},
               {"../up", up + sep + "up"},
               {"C:", "C:"}};
  for (const auto& c : cases) EXPECT_EQ(RootEntry(c.path), c.entry) << c.path;
  // A trailing slash is dropped from an absolute path, except for the root itself, which would
  // otherwise become empty.
  if (sep == "/") {
    EXPECT_EQ(RootEntry("/data/x/"), "/data/x");
    EXPECT_EQ(RootEntry("/"), "/");
  }
}

TEST(TargetTest, RootsOfKeysAndFiles) {
  std::vector<Target> targets{ParseTarget("ZELChannel 17 \"/data/x|sub\\run.dat\" 2"),
                              ParseTarget("file 3 \"/data/x|other.dat\""),
                              ParseTarget("rootfile 1 \"/data/y.dat\"")};
  // Two keys share /data/x, which appears once; a key without "|" gives its whole path as the
  // root.
  EXPECT_EQ(RootsForTargets(targets), "/data/x|/data/y.dat");
}

// The number of values a data file holds for a channel, from its size.
TEST(ValuesInFileTest, Table) {
  // begin counts values, not bytes. In the 1021-byte case, begin 2 of width 2 is byte 4 of each
  // record; record 127, counted from 0, starts at 1016 and needs bytes 1020 and 1021, but the file
  // ends with byte 1020. A held of -1 means unknown, not empty.
  const struct {
    int64_t size, begin;
    int width;
    int64_t stride;
    bool block;
    int64_t held;
  } cases[] = {
      {400, 0, 2, 0, false, 200},   // exactly the channel
      {399, 0, 2, 0, false, 199},   // an odd byte at the end is no value
      {400, 10, 2, 0, false, 190},  // values start after 10 values
      {10, 10, 2, 0, false, 0},     // first value beyond the end
      {1024, 0, 2, 8, true, 128},   // BLOCK records of 8 bytes
      {1021, 2, 2, 8, true, 127},   // the last record is cut inside the column
      {1024, 1, 6, 6, false, 169},  // REAL48
      {100, 0, 0, 0, false, -1},    // unknown width
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValuesInFile(c.size, c.begin, c.width, c.stride, c.block), c.held)
        << c.size << " " << c.begin << " " << c.width;
}

TEST(ModelAttributesTest, SupertypesFirstInverseIncludedCommentsIgnored) {
  // The semicolon inside the first comment must not end the TYPE, and the head of dir runs over
  // two lines. aoany is a supertype without a declaration, so the walk up the supertypes has to
  // end there quietly.
  const std::string model =
      "SCHEMA S;\r\n"
      "TYPE t_date = STRING;\r\n(* meaning: YYYY;\r\n   more *)\r\nEND_TYPE;\r\n"
      "ENTITY base SUBTYPE OF (aoany);\r\n"
      "  children   : SET [0:?] OF dir;\r\n"
      "  created    : OPTIONAL t_date;\r\n"
      "END_ENTITY;\r\n"
      "ENTITY dir\r\n SUBTYPE OF (base);\r\n \r\n INVERSE\r\n"
      "  parent : base FOR children;\r\nEND_ENTITY;\r\n"
      "ENTITY M SUBTYPE OF (aomeasurement);\r\n"
      "  comments : LIST [0:?] OF C;  (* 102 & 106 *)\r\n"
      "  HdTitle  : t_string;         (* 101 *)\r\n"
      "END_ENTITY;\r\nEND_SCHEMA;\r\n";
  EXPECT_EQ(ModelAttributes(model, "dir"),
            (std::vector<std::string>{"children", "created", "parent"}));
  EXPECT_EQ(ModelAttributes(model, "M"), (std::vector<std::string>{"comments", "HdTitle"}));
  EXPECT_TRUE(ModelAttributes(model, "aoany").empty());
}

}  // namespace
}  // namespace vekcli
