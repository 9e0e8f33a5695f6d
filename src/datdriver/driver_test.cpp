// The DAT driver object: parameter, initialisation and methods, model and defaults, counting and
// listing of instances, persistent keys and refresh.
#include "datdriver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "datdriver/path_parts.h"
#include "plugin/instance_ids.h"
#include "tests/datdriver_fixture.h"

namespace zeltest {
namespace {

using ZelDriv::ToDriver;

// Sends a method call through GetParameter and returns what comes back in the same string, since
// the request text is replaced by its answer. Code 0 is expected for a method that is not
// registered too, so callers tell the two apart by looking for the response element in the text.
std::string Call(ToDriver& d, const std::string& method) {
  DataCache::OwnStatus st;
  std::string text = "<method><" + method + "></" + method + "></method>";
  d.GetParameter(text, st.get());
  EXPECT_EQ(st.code(), 0);
  return text;
}

// Builds the whole answer text for an exact comparison: FileNameGet with
// "<filename>bench.dat</filename>" becomes
// "<method><FileNameGetresponse><filename>bench.dat</filename></FileNameGetresponse></method>".
std::string Answer(const std::string& method, const std::string& result) {
  return "<method><" + method + "response>" + result + "</" + method + "response></method>";
}

// ---- Parameter, initialisation, methods ----

TEST(DatPathParts, SplitWindowsAndPlainPaths) {
  // The directory keeps its trailing separator or drive colon, so directory plus file gives the
  // path back. The nice name loses just the last extension, so run.1.dat gives run.1, and a dot in
  // a folder name, as in data.d, must not be taken for the start of an extension.
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
    const char* nice;
  } const kCases[] = {
      {"C:\\data\\test.dat", "C:\\data\\", "test.dat", "test"},
      {"/tmp/run.1.dat", "/tmp/", "run.1.dat", "run.1"},
      {"D:x.dat", "D:", "x.dat", "x"},
      {"plain", "", "plain", "plain"},
      {"C:\\data.d\\noext", "C:\\data.d\\", "noext", "noext"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ZelDriv::DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(ZelDriv::FileNameOf(c.path), c.file) << c.path;
    EXPECT_EQ(ZelDriv::NiceNameOf(c.path), c.nice) << c.path;
  }
}

class DatDriverParameter : public DatDriverTest {};

TEST_F(DatDriverParameter, PlainPathOrUnescapedFilenameElement) {
  // Text without an XML element is taken as the path itself, while an element other than
  // "filename" leaves the path empty. SetParameter replaces &amp; last; done first, it would turn
  // "&amp;lt;" into "&lt;" and the next step would then make "<" of it.
  struct Case {
    const char* text;
    const char* file;
  } const kCases[] = {
      {"C:\\data\\x.dat", "C:\\data\\x.dat"},
      {"<filename>C:\\data\\a&amp;b.dat</filename>", "C:\\data\\a&b.dat"},
      {"<filename>&lt;a&gt;.dat</filename>", "<a>.dat"},
      // Each escape is undone once: "&amp;lt;" stands for the text "&lt;".
      {"<filename>&amp;lt;.dat</filename>", "&lt;.dat"},
      {"<other>x.dat</other>", ""},
  };
  for (const Case& c : kCases) {
    DataCache::OwnStatus st;
    ToDriver d(0, st.get());
    std::string text = c.text;
    // The constructor has already written 0, so a marker is put in afterwards; any write by
    // SetParameter would replace the 99.
    st.get()->code = 99;
    d.SetParameter(text, st.get());
    EXPECT_EQ(d.fileName(), c.file) << c.text;
    EXPECT_EQ(st.code(), 99) << "the status is not written";
  }
  DataCache::OwnStatus st;
  ToDriver d(0, st.get());
  // Empty text is the one input for which SetParameter writes a status, and it returns before the
  // file name is touched.
  std::string empty;
  d.SetParameter(empty, st.get());
  EXPECT_EQ(st.code(), DataCache::kMissingArgument);
}

TEST_F(DatDriverParameter, InitializeGivesNiceNameAndMethods) {
  const std::string path = WriteSample(dir_);
  ToDriver& d = Open("<filename>" + path + "</filename>");
  EXPECT_EQ(d.niceName(), "bench");
  // The expected folder ends in the separator because DirectoryOf keeps it.
  const std::string folder = dir_.path() + platform::kSeparator;
  EXPECT_EQ(Call(d, "FileNameGet"), Answer("FileNameGet", "<filename>bench.dat</filename>"));
  EXPECT_EQ(Call(d, "FilePathGet"), Answer("FilePathGet", "<filepath>" + folder + "</filepath>"));
  EXPECT_EQ(Call(d, "NiceDescriptionGet"),
            Answer("NiceDescriptionGet",
                   "<nicename>bench</nicename><nicenamelong>" + path + "</nicenamelong>"));
}

// Each case leaves Initialize by a different exit. Without a file name or a reader the methods are
// still registered, while a header that fails to parse clears them. The nice name is emptied at
// the start, so it stays empty in all three.
TEST_F(DatDriverParameter, FailedInitialisations) {
  const std::string broken = dir_.Write("broken.dat", "this is no header\r\n");
  const std::string missing = dir_.Join("missing.dat");
  struct Case {
    std::string parameter;
    bool methods;  // registered despite the failure
  } const kCases[] = {
      {"<filename></filename>", true},  // no file name
      {missing, true},                  // no file at the path
      {broken, false},                  // a header that does not parse
  };
  for (const Case& c : kCases) {
    int32_t code = 0;
    ToDriver& d = Open(c.parameter, &code);
    EXPECT_EQ(code, DataCache::kDatInitFailed) << c.parameter;
    EXPECT_EQ(d.niceName(), "") << c.parameter;
    // The methods read the stored path and need no reader, which is why FileNameGet can answer
    // after the first two failures.
    const std::string answer = Call(d, "FileNameGet");
    EXPECT_EQ(answer.find("FileNameGetresponse") != std::string::npos, c.methods) << c.parameter;
    // A failed driver still answers every request without failing.
    EXPECT_EQ(Count(d, "ZELChannel"), 0);
    EXPECT_TRUE(List(d, "ZELChannel").refs.empty());
  }
}

TEST_F(DatDriverParameter, SecondInitializeReadsTheNewFile) {
  testsupport::TempDir other;
  const std::string first = WriteSample(dir_);
  const std::string second = WriteSample(other, "Other run", false);
  ToDriver& d = Open(first);
  ASSERT_EQ(Count(d, "ZELChannel"), 3);
  // Reading a value makes the first reader open speed.r64; without this read the removal at the
  // end would prove nothing about closed files. The arguments ask for one value from position 2,
  // counted from 1, which is 0.5.
  ASSERT_EQ(Get(d, Nth(d, "double_sequence", 0), "values", 2, 1).doubles, std::vector<double>{0.5});
  DataCache::OwnStatus st;
  std::string text = second;
  d.SetParameter(text, st.get());
  d.Initialize(st.get());
  EXPECT_EQ(st.code(), 0);
  EXPECT_EQ(Count(d, "ZELChannel"), 2);
  const Ref m = Nth(d, "ZELMatrix", 0);
  EXPECT_EQ(Get(d, m, "title").strings, std::vector<std::string>{"Other run"});
  // The first reader's data files are closed (a file still open could not be removed on
  // Windows).
  std::error_code ec;
  std::filesystem::remove(dir_.Join("speed.r64"), ec);
  EXPECT_FALSE(ec) << ec.message();
}

// FileNameGet works from the stored path alone, so methods left over from the good call would go
// on answering for the broken file. Initialize therefore has to clear them when the header read
// fails.
TEST_F(DatDriverParameter, ASecondInitializeThatFailsLeavesNoMethods) {
  const std::string good = WriteSample(dir_);
  const std::string broken = dir_.Write("broken.dat", "this is no header\r\n");
  ToDriver& d = Open(good);
  ASSERT_NE(Call(d, "FileNameGet").find("FileNameGetresponse"), std::string::npos);
  DataCache::OwnStatus st;
  std::string text = broken;
  d.SetParameter(text, st.get());
  d.Initialize(st.get());
  EXPECT_EQ(st.code(), DataCache::kDatInitFailed);
  for (const char* method : {"FileNameGet", "FilePathGet", "NiceDescriptionGet"})
    EXPECT_EQ(Call(d, method).find("response"), std::string::npos) << method;
  EXPECT_EQ(d.niceName(), "");
}

// ---- Model, supported functions, defaults ----

TEST_F(DatDriverTest, LoadModelFillsTheNameMap) {
  ToDriver& d = Open(WriteSample(dir_));
  DataCache::OwnStatus st;
  // The missing output is checked before the form, so a valid form 1 still gives the
  // missing-argument code.
  d.LoadModel(nullptr, 1, st.get());
  EXPECT_EQ(st.code(), DataCache::kMissingArgument);
  DataCache::OwnedHostString tag;
  // A refused form returns before the aliases are added, so "environment" must still count 0 below
  // and become 1 after form 1.
  d.LoadModel(tag.get(), 2, st.get());
  EXPECT_EQ(st.code(), DataCache::kNotSupported);
  EXPECT_EQ(Count(d, "environment"), 0) << "the name map is not filled yet";
  d.LoadModel(tag.get(), 1, st.get());
  EXPECT_EQ(st.code(), 0);
  EXPECT_NE(tag.text().find("<modelfile"), std::string::npos);
  EXPECT_EQ(Count(d, "environment"), 1);
}

TEST_F(DatDriverTest, SupportedFunctionsAreZeroOneAndSix) {
  ToDriver& d = Open(WriteSample(dir_));
  // The loop goes past both ends of the supported set and through the gap from 2 to 5.
  for (int32_t k = -1; k < 10; ++k)
    EXPECT_EQ(d.DetermineSupportedFunctions(k), (k == 0 || k == 1 || k == 6) ? 1u : 0u) << k;
}

TEST_F(DatDriverTest, OnlyADoubleNoValueDefaultSetsTheUndefinedValue) {
  DataCache::OwnStatus st;
  ToDriver d(0, st.get());
  EXPECT_EQ(d.undefined(), 1.1111111e+300);
  DataCache::ToTypedValue unnamed;
  unnamed.SetDouble(1.0);
  DataCache::ToTypedValue named("NOVALUE", 1, 1), lower("novalue", 1, 1), longs("NOVALUE", 1, 1),
      empty("NOVALUE", 1, 1), last("NOVALUE", 1, 1);
  named.SetDouble(-5.0);
  lower.SetDouble(-6.0);
  longs.SetLong(-7);
  empty.SetDoubles(nullptr, 0);
  last.SetDouble(-8.0);
  // Just the second record passes every check in SetDefaults. The unnamed and the lower-case ones
  // fail the exact name comparison, the long one fails the type and the last has no values. The
  // three rejects after it must leave -5 in place.
  TypedValueRecord list[] = {*unnamed.record(), *named.record(), *lower.record(), *longs.record(),
                             *empty.record()};
  d.SetDefaults(list, 5, st.get());
  EXPECT_EQ(d.undefined(), -5.0);
  // SetDefaults walks the whole list and each accepted record overwrites the value, so -8 replaces
  // the -5 of the earlier call and the rejected -6 after it changes nothing.
  TypedValueRecord two[] = {*last.record(), *lower.record()};
  d.SetDefaults(two, 2, st.get());
  EXPECT_EQ(d.undefined(), -8.0) << "a later record of the name wins";
  d.SetDefaults(nullptr, 3, st.get());
  EXPECT_EQ(d.undefined(), -8.0);
}

// ---- Counting and listing ----

TEST_F(DatDriverTest, CountsWhatRemainsBesideWhatIsHeld) {
  ToDriver& d = Open(WriteSample(dir_));
  // The held number goes in through count and the remainder comes out: 3 channels with 1 held
  // leave 2. Holding 5 of 3 is cut off at 0, and a held number of -2 is treated as 0, leaving 3.
  // An entity the driver does not know counts 0.
  struct Case {
    const char* entity;
    int32_t held, count;
  } const kCases[] = {
      {"ZELMatrix", 0, 1},
      {"ZELMatrix", 1, 0},
      {"zelmatrix", 0, 1},
      {"ZELChannel", 0, 3},
      {"ZELChannel", 1, 2},
      {"submatrix", 0, 3},
      {"localcolumn", 0, 3},
      {"double_sequence", 0, 3},
      {"DataSetComment", 0, 2},
      {"DataSetComment", 1, 1},
      {"ZELChannel", 5, 0},
      {"ZELChannel", -2, 3},
      {"dir", 0, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Count(d, c.entity, c.held), c.count) << c.entity << " " << c.held;
}

TEST_F(DatDriverTest, ListsChannelsWithSkipMaximumAndHeldIds) {
  ToDriver& d = Open(WriteSample(dir_));
  const Listing all = List(d, "ZELChannel");
  ASSERT_EQ(all.refs.size(), 3u);
  EXPECT_EQ(all.refs[0].name, "Speed");
  EXPECT_EQ(all.refs[2].name, "Force");
  EXPECT_EQ(all.refs[1].entity, "ZELChannel");

  // Skip 1 passes over channel 0 and is reported back. The other two come with the ids issued by
  // the first listing, because MakeInstance looks up entity and index before it takes a new id.
  const Listing skipped = List(d, "ZELChannel", 1, 5);
  EXPECT_EQ(skipped.skipped, 1);
  EXPECT_EQ(skipped.refs, (std::vector<Ref>{all.refs[1], all.refs[2]})) << "the same ids again";

  // A held instance is dropped before the skip is considered, so it leaves the result without
  // adding to the skipped number.
  const Listing held = List(d, "ZELChannel", 0, 5, {all.refs[0].id});
  EXPECT_EQ(held.skipped, 0);
  EXPECT_EQ(held.refs, (std::vector<Ref>{all.refs[1], all.refs[2]}));

  // The held ids are read before the list is written over them.
  const Listing two = List(d, "ZELChannel", 0, 5, {all.refs[2].id, all.refs[1].id});
  EXPECT_EQ(two.refs, std::vector<Ref>{all.refs[0]});

  EXPECT_EQ(List(d, "ZELChannel", 0, 2).refs.size(), 2u);
  EXPECT_TRUE(List(d, "ZELChannel", 0, 0).refs.empty());
  EXPECT_TRUE(List(d, "ZELChannel", 3, 5).refs.empty());
  // Skipping all three channels gives an empty list, yet the skipped number still reports 3.
  EXPECT_EQ(List(d, "ZELChannel", 3, 5).skipped, 3);
}

TEST_F(DatDriverTest, AHeldIdLeavesOutOnlyTheIndexItWasIssuedFor) {
  ToDriver& d = Open(WriteSample(dir_));
  // Submatrix 0 shares index 0 with channel "Speed", and comment 1 shares index 1 with "Time".
  // Matching held ids by index alone would drop both channels; the listing compares with the id
  // issued for that index under the requested entity.
  const Ref submatrix0 = Nth(d, "submatrix", 0);
  const Ref comment1 = Nth(d, "DataSetComment", 1);
  // Ids of other entities, and ids never issued, exclude no channel.
  const Listing l = List(d, "ZELChannel", 0, 5, {submatrix0.id, comment1.id, 0xFFFFFF00u});
  ASSERT_EQ(l.refs.size(), 3u);
  EXPECT_EQ(l.refs[0].name, "Speed");
  EXPECT_EQ(l.refs[1].name, "Time");
}

TEST_F(DatDriverTest, MatrixIdIsStableAndKeyedByTheNameAsSpelled) {
  ToDriver& d = Open(WriteSample(dir_));
  const Listing first = List(d, "ZELMatrix", 0, 1);
  const Listing again = List(d, "ZELMatrix", 0, 1);
  ASSERT_EQ(first.refs.size(), 1u);
  EXPECT_EQ(first.refs[0], (Ref{"bench", "ZELMatrix", first.refs[0].id}));
  EXPECT_EQ(again.refs, first.refs);
  // The kind of entity is recognised in either case, but ids are stored under the entity text as
  // given. The lower-case spelling therefore gets an id of its own and is handed back as spelled.
  const Listing lower = List(d, "zelmatrix", 0, 1);
  ASSERT_EQ(lower.refs.size(), 1u);
  EXPECT_NE(lower.refs[0].id, first.refs[0].id);
  EXPECT_EQ(lower.refs[0].entity, "zelmatrix");

  EXPECT_TRUE(List(d, "ZELMatrix", 1, 1).refs.empty()) << "skip 1";
  EXPECT_TRUE(List(d, "ZELMatrix", 0, 1, {first.refs[0].id}).refs.empty()) << "held";
  EXPECT_TRUE(List(d, "ZELMatrix", 0, 0).refs.empty()) << "maximum 0";
}

TEST_F(DatDriverTest, IdsComeFromTheProcessCounter) {
  ToDriver& d = Open(WriteSample(dir_));
  // Peeking does not use the id up. Channel 1 receives exactly this one, which also shows that the
  // skipped channel 0 was given none.
  const uint32_t next = DataCache::PeekInstanceId();
  const Ref c = Nth(d, "ZELChannel", 1);
  EXPECT_EQ(c.id, next);
  EXPECT_EQ(DataCache::NextInstanceId(), next + 1) << "the id was taken from the counter";
}

// A listing names a comment by its line in the list read with GetComment. Lookup by key prefers
// the other list, so the same comment is called "Note A" there.
TEST_F(DatDriverTest, CommentsAreListedByTheirFirstListLines) {
  ToDriver& d = Open(WriteSample(dir_));
  const Listing l = List(d, "DataSetComment");
  ASSERT_EQ(l.refs.size(), 2u);
  EXPECT_EQ(l.refs[0].name, "first comment");
  EXPECT_EQ(l.refs[1].name, "second comment");
}

TEST_F(DatDriverTest, AFailedCreationInAListingGivesBackWhatWasMade) {
  ToDriver& d = Open(WriteSample(dir_));
  for (const char* entity : {"ZELChannel", "ZELMatrix", "DataSetComment"}) {
    // MakeInstance sets the no-memory code before it asks the host, so a creation that yields
    // nothing leaves that code standing. InstancesGet zeroes the count at the start and fills it
    // in again only on success.
    VekHostFailNextCreations(1);
    const Listing l = List(d, entity);
    EXPECT_EQ(l.code, DataCache::kNoMemory) << entity;
    EXPECT_TRUE(l.refs.empty()) << entity;
  }
}

// ---- Persistent keys ----

TEST_F(DatDriverTest, KeyOfChannelZeroWithIdFortyTwo) {
  ToDriver& d = Open(WriteSample(dir_));
  DataCache::OwnStatus st;
  // This driver has issued no ids yet, so 42 resolves to index 0. Channel keys count from 1, which
  // makes the last field 1, and 42 is written as 0000002A.
  ToInstExIdDa* r = MakeRef({"Speed", "ZELChannel", 42});
  std::string key = "old";
  d.GetPersistentInstanceKey(r, key, st.get());
  DeleteToInstExIdDa(r);
  EXPECT_EQ(key, "ZELChannel 0000002A 1");
  EXPECT_EQ(st.code(), 0);
}

TEST_F(DatDriverTest, KeysFindTheSameInstances) {
  ToDriver& d = Open(WriteSample(dir_));
  for (const char* entity : {"ZELMatrix", "ZELChannel", "submatrix", "DataSetComment"}) {
    for (const Ref& ref : List(d, entity).refs) {
      DataCache::OwnStatus st;
      ToInstExIdDa* r = MakeRef(ref);
      std::string key;
      d.GetPersistentInstanceKey(r, key, st.get());
      // The reference is gone before the lookup, so the key text and the driver's own tables have
      // to be enough to find the id again.
      DeleteToInstExIdDa(r);
      ToInstExIdDa* found = nullptr;
      d.GetInstanceByPersistentInstanceKey(key, &found, st.get());
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(st.code(), 0) << key;
      const Ref back = Take(found);
      EXPECT_EQ(back.id, ref.id) << key;
      EXPECT_EQ(back.entity, ref.entity) << key;
      // Submatrices and comments found by key are named as the table below shows.
      const std::string e = entity;
      // A listing names a submatrix after its channel, whereas a key lookup gives it the nice name
      // of the file; comments differ in a similar way. Names are therefore compared just for these
      // two entities.
      if (e == "ZELMatrix" || e == "ZELChannel") {
        EXPECT_EQ(back.name, ref.name) << key;
      }
    }
  }
}

TEST_F(DatDriverTest, KeysResolveOnlyNamedIndicesOfKnownEntities) {
  ToDriver& d = Open(WriteSample(dir_));
  // With 3 channels and 2 comments, channel keys run from 1 to 3, submatrix keys from 0 to 2 and
  // comment keys from 1 to 2. The id field is skipped, so any text there will do. 99999999999 has
  // 11 digits and fails the length limit of 10. Entity names must match exactly, and a comment
  // without a first text is named after its key index, as in "Comment2".
  struct Case {
    const char* key;
    const char* name;  // null: code 28 and no reference
    const char* entity;
  } const kCases[] = {
      {"ZELMatrix 00000001 1", "bench", "ZELMatrix"},
      {"ZELMatrix 00000001 2", nullptr, nullptr},
      {"ZELMatrix 00000001 0", nullptr, nullptr},
      {"ZELChannel 42 1", "Speed", "ZELChannel"},
      {"ZELChannel 123456789012345 3", "Force", "ZELChannel"},  // a long decimal id field
      {"ZELChannel 0000002A 0", nullptr, nullptr},
      {"ZELChannel 0000002A 4", nullptr, nullptr},
      {"ZELChannel 0000002A 99999999999", nullptr, nullptr},
      {"ZELChannel 0000002A x", nullptr, nullptr},
      {"ZELChannel", nullptr, nullptr},
      {"submatrix 7 0", "bench", "submatrix"},
      {"submatrix 7 2", "bench", "submatrix"},
      {"submatrix 7 3", nullptr, nullptr},
      {"DataSetComment 5 1", "Note A", "DataSetComment"},
      {"DataSetComment 5 2", "Comment2", "DataSetComment"},
      {"DataSetComment 5 3", nullptr, nullptr},
      {"localcolumn 5 1", nullptr, nullptr},
      {"double_sequence 5 1", nullptr, nullptr},
      {"zelchannel 5 1", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    DataCache::OwnStatus st;
    std::string key = c.key;
    ToInstExIdDa* found = nullptr;
    d.GetInstanceByPersistentInstanceKey(key, &found, st.get());
    // The driver writes the output pointer only when it has a reference, so the null set above
    // must survive a failed lookup.
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr) << c.key;
      EXPECT_EQ(st.code(), DataCache::kUnresolvableKey) << c.key;
      if (found) Take(found);
      continue;
    }
    ASSERT_NE(found, nullptr) << c.key;
    EXPECT_EQ(st.code(), 0) << c.key;
    const Ref r = Take(found);
    EXPECT_EQ(r.name, c.name) << c.key;
    EXPECT_EQ(r.entity, c.entity) << c.key;
  }
  // The channel found by its key is the channel a listing returns.
  std::string key = "ZELChannel 1 2";
  ToInstExIdDa* found = nullptr;
  DataCache::OwnStatus st;
  d.GetInstanceByPersistentInstanceKey(key, &found, st.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Take(found), Nth(d, "ZELChannel", 1));
}

// ---- Refresh ----

TEST_F(DatDriverTest, RefreshTakesANewHeaderAndKeepsTheIds) {
  const std::string path = WriteSample(dir_);
  ToDriver& d = Open(path);
  // Both ids are issued before the header changes. Refresh replaces the reader and the comment
  // pairs but leaves the id tables alone, so index 0 must come back with the same id.
  const Ref speed = Nth(d, "ZELChannel", 0);
  const Ref m = Nth(d, "ZELMatrix", 0);
  WriteSample(dir_, "", false);  // two channels, and no title
  d.Refresh();
  EXPECT_EQ(Count(d, "ZELChannel"), 2);
  EXPECT_EQ(Nth(d, "ZELChannel", 0), speed);
  EXPECT_EQ(Nth(d, "ZELMatrix", 0), m);
  EXPECT_EQ(Get(d, m, "title").strings, std::vector<std::string>{""})
      << "a field the new header leaves out takes its default";
  EXPECT_EQ(Get(d, Nth(d, "double_sequence", 0), "values", 1, 3).doubles,
            (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST_F(DatDriverTest, RefreshKeepsTheLastGoodHeaderWhenTheNewOneFails) {
  const std::string path = WriteSample(dir_);
  ToDriver& d = Open(path);
  const Ref speed = Nth(d, "double_sequence", 0);
  const Ref m = Nth(d, "ZELMatrix", 0);
  // Both rounds use the same driver, so the second also depends on the first having kept the old
  // reader. The broken header fails while being read into the fresh reader; the removed one fails
  // with no file at the path.
  for (const char* what : {"broken", "removed"}) {
    if (std::string(what) == "broken") {
      dir_.Write("bench.dat", "no header at all\r\n");
    } else {
      std::filesystem::remove(path);
    }
    d.Refresh();
    EXPECT_EQ(Count(d, "ZELChannel"), 3) << what;
    EXPECT_EQ(Count(d, "DataSetComment"), 2) << what;
    EXPECT_EQ(Get(d, m, "title").strings, std::vector<std::string>{"Bench run"}) << what;
    // Values must still be readable through the kept reader, not just the counts and the title it
    // already holds.
    EXPECT_EQ(Get(d, speed, "values", 2, 1).doubles, std::vector<double>{0.5}) << what;
  }
}

}  // namespace
}  // namespace zeltest
