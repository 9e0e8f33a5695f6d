// DAT files in the file system, through the loaded library: from a root to every value of every
// channel, one DAT driver per file instance, the way back from a measurement to its file, the
// failures of a file that cannot be opened, refresh, and what a request must never route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/services.h"
#include "tests/bridge_fixture.h"

namespace vekhost {
namespace {

// Two different failures share this text, code 157 for a file that is not a DAT file and code 62
// for a broken header, so the tests compare the code as well as the message.
constexpr const char* kCannotCreate = "ORV ERROR: Unable to create ZelDriv interface.";

// The walk compares by position, so the expected list must keep the order in which the writer
// added its channels: ten CHANNEL columns, four BLOCK columns, then the implicit one, 15 in all. A
// failed ASSERT leaves only WalkMeasurement, and the calling test goes on with whatever met holds
// by then.
class BridgeWalk : public BridgeFixture {
 protected:
  // Walks sub/<title>.dat to every value; every instance met is added to met.
  void WalkMeasurement(const Reference& root, const std::string& title,
                       const std::vector<ExpectedChannel>& expected, std::vector<Reference>* met) {
    Reference sub = Named(root, "children", "sub");
    Reference file = Named(sub, "files", title + ".dat");
    ASSERT_TRUE(file);

    // Starting at -1 keeps an untouched count from looking like an answer.
    int32_t count = -1;
    ASSERT_EQ(client().CountValues(file, "measurements", &count).code, 0);
    EXPECT_EQ(count, 1);
    Result result;
    Reference matrix = One(file, "measurements", &result);
    ASSERT_TRUE(matrix) << result.message;
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(matrix.entity(), "ZELMatrix");
    EXPECT_EQ(matrix.name(), title);
    EXPECT_EQ(Text(matrix, "HdTitle"), title);

    // The same file instance keeps its one DAT driver, and the matrix leads back to the file.
    EXPECT_EQ(One(file, "measurements").id(), matrix.id());
    ASSERT_EQ(client().CountValues(matrix, "file", &count).code, 0);
    EXPECT_EQ(count, 1);
    Reference back = One(matrix, "file");
    ASSERT_TRUE(back);
    EXPECT_EQ(back.id(), file.id());
    EXPECT_EQ(back.entity(), "file");
    EXPECT_EQ(back.name(), title + ".dat");

    std::vector<Reference> channels = All(matrix, "measurement_quantities");
    ASSERT_EQ(channels.size(), expected.size());
    for (size_t c = 0; c < channels.size(); ++c) {
      const ExpectedChannel& e = expected[c];
      SCOPED_TRACE(title + ": " + e.name);
      EXPECT_EQ(channels[c].entity(), "ZELChannel");
      EXPECT_EQ(Text(channels[c], "name"), e.name);
      // Each request hands back a Reference of its own, so sameness is judged by id and not by
      // object.
      EXPECT_EQ(One(channels[c], "measurement").id(), matrix.id());
      Reference column = One(channels[c], "local_columns");
      ASSERT_TRUE(column);
      EXPECT_EQ(column.entity(), "localcolumn");
      // An implicit channel stores no numbers: its column reports zero values and gives start and
      // increment instead, here 10.0 and 0.5. It has no sequence to follow, hence the early
      // continue.
      if (e.implicit) {
        ASSERT_EQ(client().CountValues(column, "values", &count).code, 0);
        EXPECT_EQ(count, 0);
        Values generation;
        ASSERT_EQ(client().GetValues(column, "generation_parameters", 1, 2, &generation).code, 0);
        EXPECT_EQ(generation.reals, (std::vector<double>{e.start, e.increment}));
        met->push_back(std::move(column));
        continue;
      }
      // For an explicit channel the column's "values" is a relation to a sequence, and the numbers
      // are the "values" of that sequence.
      Reference sequence = One(column, "values");
      ASSERT_TRUE(sequence);
      EXPECT_EQ(sequence.entity(), "double_sequence");
      ASSERT_EQ(client().CountValues(sequence, "values", &count).code, 0);
      ASSERT_EQ(count, e.length);
      Values values;
      ASSERT_EQ(client().GetValues(sequence, "values", 1, count, &values).code, 0);
      // Whatever type the file stores, the numbers arrive as doubles. Exact comparison works
      // because the writer picks values that survive storage, such as 19 * 3 + 1 + 0.5 = 58.5. The
      // WORD16 block column starts at 60000, which would come back as -5536 if it were read as
      // signed.
      EXPECT_EQ(values.type, kDtDouble);
      EXPECT_EQ(values.reals, e.values);
      met->push_back(std::move(column));
      met->push_back(std::move(sequence));
    }
    std::vector<Reference> comments = All(matrix, "dataset_comments");
    EXPECT_EQ(comments.size(), 2u);
    // References are moved into met, which empties the source, so channels, matrix, file and sub
    // are handed over only after their last use above.
    for (Reference& r : comments) met->push_back(std::move(r));
    for (Reference& r : All(matrix, "submatrices")) met->push_back(std::move(r));
    for (Reference& r : channels) met->push_back(std::move(r));
    met->push_back(std::move(matrix));
    met->push_back(std::move(file));
    met->push_back(std::move(sub));
  }
};

TEST_F(BridgeWalk, FromTheRootToEveryValueOfEveryChannel) {
  // Two separate trees become two roots, and the root index follows their order in the parameter:
  // 0 is the tree in normal byte order, 1 the swapped one.
  testsupport::TempDir plain, swapped;
  const std::vector<ExpectedChannel> little = WriteEveryLayout(plain, "sub", "run");
  const std::vector<ExpectedChannel> big = WriteEveryLayout(swapped, "sub", "swapped", "", true);
  Configure(plain.path() + "|" + swapped.path());
  std::vector<Reference> met;
  WalkMeasurement(Root("rootdir", 0), "run", little, &met);
  WalkMeasurement(Root("rootdir", 1), "swapped", big, &met);
  met.push_back(Root("rootdir", 0));

  // A key made of every instance met, and every key that names a resolvable instance resolved.
  size_t resolved = 0;
  for (const Reference& r : met) {
    SCOPED_TRACE(r.entity() + " " + r.name());
    Result made;
    const std::string key = Key(r, &made);
    // Three outcomes are expected. A sequence gets no key at all, a submatrix or localcolumn gets
    // a key that cannot be looked up again, and the remaining instances come back under the same
    // id.
    if (r.entity() == "double_sequence") {
      EXPECT_EQ(made.code, 16);
      continue;
    }
    EXPECT_EQ(made.code, 0);
    Result result;
    Reference found = Find(key, &result);
    if (r.entity() == "submatrix" || r.entity() == "localcolumn") {
      EXPECT_EQ(result.code, 16) << key;
      continue;
    }
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(found.id(), r.id()) << key;
    ++resolved;
  }
  // Guards against a walk that ended early and left little to check. One full measurement gives 20
  // resolvable instances (15 channels, 2 comments, matrix, file, folder), so two of them and the
  // root give 41, while a single one stays below the limit.
  EXPECT_GT(resolved, 30u);

  // Everything the walk received is given back; the driver holds no reference of its own.
  met.clear();
  // The references in met count as live in the host, so they must be released before the
  // comparison with the starting count.
  EXPECT_EQ(HostCounts().references, before_.references);
}

TEST_F(BridgeWalk, EachFileInstanceHasItsOwnDriverAndChannelIdsStayRouted) {
  WriteEveryLayout(dir_, "", "one");
  WriteEveryLayout(dir_, "", "two");
  // The same header once more as a root file: another file instance, another driver.
  Configure(dir_.path() + "|" + dir_.Join("one.dat"));
  Reference root = Root();
  Reference one = Named(root, "files", "one.dat");
  Reference two = Named(root, "files", "two.dat");
  // The index counts within one entity, so the root file is entry 0 of "rootfile" although it
  // stands second in the parameter.
  Reference rootFile = Root("rootfile");
  ASSERT_TRUE(one && two && rootFile);

  Reference m1 = One(one, "measurements");
  Reference m2 = One(two, "measurements");
  Reference m3 = One(rootFile, "measurements");
  ASSERT_TRUE(m1 && m2 && m3);
  EXPECT_NE(m1.id(), m2.id());
  // m1 and m3 come from the same header on disk, yet their ids differ because they were reached
  // through different file instances.
  EXPECT_NE(m1.id(), m3.id());
  EXPECT_EQ(One(m2, "file").id(), two.id());
  EXPECT_EQ(One(m3, "file").id(), rootFile.id());
  EXPECT_EQ(One(m3, "file").entity(), "rootfile");

  // A channel id received earlier still reaches the driver that issued it.
  std::vector<Reference> first = All(m1, "measurement_quantities");
  ASSERT_FALSE(first.empty());
  // The result is dropped on purpose. The request only makes the second driver issue its channel
  // ids before the older ones from m1 are used again.
  All(m2, "measurement_quantities");
  EXPECT_EQ(Text(first[0], "name"), "ch INT16");
  EXPECT_EQ(One(first[0], "measurement").id(), m1.id());
}

TEST_F(BridgeWalk, FileThatIsNoDatFileHasNoMeasurement) {
  dir_.Write("notes.txt", "just text\n");
  WriteEveryLayout(dir_, "", "run");
  // The wildcard has to list *.txt too, so that notes.txt shows up among the files and can be
  // asked for measurements.
  Configure(dir_.path() + "|FileWldCrd<*.dat;*.txt>");
  Reference notes = Named(Root(), "files", "notes.txt");
  ASSERT_TRUE(notes);
  Result result;
  Reference none = One(notes, "measurements", &result);
  EXPECT_FALSE(none);
  EXPECT_EQ(result.code, 157);
  EXPECT_EQ(result.message, kCannotCreate);
  // Asked twice, the same answer: nothing was remembered.
  One(notes, "measurements", &result);
  EXPECT_EQ(result.code, 157);
}

TEST_F(BridgeWalk, BrokenHeaderIsReportedAndTriedAgainLater) {
  const std::string header = dir_.Write("bad.dat", "this is no header\r\n#BEGINCHANNELHEADER\r\n");
  Configure(dir_.path());
  Reference bad = Named(Root(), "files", "bad.dat");
  ASSERT_TRUE(bad);
  Result result;
  EXPECT_FALSE(One(bad, "measurements", &result));
  EXPECT_EQ(result.code, 62);
  EXPECT_EQ(result.message, kCannotCreate);

  // Mended on the disk, the same file instance opens on the next request.
  WriteEveryLayout(dir_, "", "bad");
  // No Refresh comes before this request, so it succeeds only if the failed attempt was not kept
  // for this file instance.
  Reference matrix = One(bad, "measurements", &result);
  ASSERT_TRUE(matrix) << result.code << " " << result.message;
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(All(matrix, "measurement_quantities").size(), 15u);
}

TEST_F(BridgeWalk, RefreshReadsChangedHeadersAndKeepsTheIds) {
  // The header title is set apart from the file title, so it can change while the file is still
  // named run.dat.
  WriteEveryLayout(dir_, "", "run", "before");
  Configure(dir_.path());
  Reference file = Named(Root(), "files", "run.dat");
  Reference matrix = One(file, "measurements");
  ASSERT_TRUE(matrix);
  EXPECT_EQ(Text(matrix, "HdTitle"), "before");
  std::vector<Reference> channels = All(matrix, "measurement_quantities");

  WriteEveryLayout(dir_, "", "run", "after");
  EXPECT_EQ(Text(matrix, "HdTitle"), "before") << "read again before the refresh";
  client().Refresh();
  EXPECT_EQ(Text(matrix, "HdTitle"), "after");
  EXPECT_EQ(One(file, "measurements").id(), matrix.id());
  std::vector<Reference> again = All(matrix, "measurement_quantities");
  ASSERT_EQ(again.size(), channels.size());
  // Both versions of the header list the same channels in the same order, so ids can be compared
  // position by position.
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].id(), channels[i].id());
}

TEST_F(BridgeWalk, RequestOnAnIdNoDriverIssuedDeliversNothing) {
  WriteEveryLayout(dir_, "", "run");
  Configure(dir_.path());
  // Opens a real measurement first, so that a DAT driver exists to which the made-up ids could
  // wrongly be sent.
  ASSERT_TRUE(One(Named(Root(), "files", "run.dat"), "measurements"));
  for (const char* entity : {"ZELChannel", "ZELMatrix", "double_sequence"}) {
    Reference ghost = Reference::Make("ghost", 0x7FFFFF00u, entity);
    // A value other than 0, so that the 0 expected below proves the call wrote the count.
    int32_t count = 5;
    Result counted = client().CountValues(ghost, "file", &count);
    EXPECT_EQ(counted.code, 0) << entity;
    EXPECT_EQ(count, 0) << entity;
    Values values;
    Result got = client().GetValues(ghost, "name", 1, 1, &values);
    EXPECT_EQ(got.code, 0) << entity;
    EXPECT_EQ(values.count, 0) << entity;
    got = client().GetValues(ghost, "file", 1, 1, &values);
    EXPECT_EQ(values.count, 0) << entity;
  }
}

// A request that still holds a reference the host left in it: the call delivers nothing, and
// the old reference must not be taken for one the DAT driver issued.
TEST_F(BridgeWalk, ReferenceLeftInARequestIsNotRouted) {
  WriteEveryLayout(dir_, "", "aa");
  WriteEveryLayout(dir_, "", "bb");
  Configure(dir_.path());
  Reference root = Root();
  Reference a = Named(root, "files", "aa.dat");
  Reference b = Named(root, "files", "bb.dat");
  // Only aa.dat is opened here. bb.dat stays unopened until after the loop, where its first
  // request shows whether its id was wrongly tied to the driver of aa.dat.
  Reference ma = One(a, "measurements");
  ASSERT_TRUE(ma);

  for (const char* attribute : {"no_such_attribute", "file"}) {
    // A second reference object carrying the id of bb.dat. The request array only borrows its
    // pointer, and stale remains the owner.
    Reference stale = Reference::Make("bb.dat", b.id(), "file");
    TypedValueRecord request{};
    request.data = DaNew(kDtReference, 1);
    static_cast<ToInstExIdDa**>(request.data)[0] = stale.get();
    request.type = kDtReference;
    request.count = 1;
    request.start = 1;
    request.requested = 1;
    DaSetString(&request.name, attribute);
    Status status;
    // Calls the export directly, because the request has to go in with its data slot already
    // filled.
    exports().IndGetValues(driver(), ma.get(), &request, status.get());
    if (request.type == kDtReference && request.data != nullptr)
      for (int32_t i = 0; i < request.count; ++i) {
        ToInstExIdDa* r = static_cast<ToInstExIdDa**>(request.data)[i];
        // Frees only references the call put into the array. Deleting stale here as well would
        // release it twice.
        if (r != stale.get()) DeleteToInstExIdDa(r);
      }
    // Uses the type found in the record after the call, since the call may have replaced both type
    // and data.
    DaDelete(request.type, request.data);
    DaClearString(&request.name);
  }

  Reference mb = One(b, "measurements");
  ASSERT_TRUE(mb);
  EXPECT_NE(mb.id(), ma.id());
  EXPECT_EQ(mb.name(), "bb");
  EXPECT_EQ(One(mb, "file").id(), b.id());
}

TEST_F(BridgeWalk, MatrixThatCannotBeMadeIsAFailure) {
  WriteEveryLayout(dir_, "", "run");
  Configure(dir_.path());
  Reference file = Named(Root(), "files", "run.dat");
  // Opens the file beforehand, so that the forced failure below hits the creation of the matrix
  // reference and not the opening.
  ASSERT_TRUE(One(file, "measurements"));
  VekHostFailNextCreations(1);
  Result result;
  EXPECT_FALSE(One(file, "measurements", &result));
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.message, "ORV ERROR: Did not get zelmatrix.");
  // Takes the forced failure back, so that the last request shows the file instance still works
  // after the error.
  VekHostFailNextCreations(0);
  EXPECT_TRUE(One(file, "measurements"));
}

#if !defined(_WIN32)
// Linux allows "<", ">" and "&" in a name; the header still opens as exactly that path.
TEST_F(BridgeWalk, HeaderWhoseNameHoldsMarkupCharactersOpens) {
  WriteEveryLayout(dir_, "", "a<b>&c");
  // The two names test opposite mistakes. The first breaks if its characters are taken as markup,
  // the second if its literal "&lt;" is decoded, which would look for "x<y.dat".
  WriteEveryLayout(dir_, "", "x&lt;y");
  Configure(dir_.path());
  Reference root = Root();
  for (const char* title : {"a<b>&c", "x&lt;y"}) {
    Result result;
    Reference matrix =
        One(Named(root, "files", std::string(title) + ".dat"), "measurements", &result);
    ASSERT_TRUE(matrix) << title << ": " << result.code << " " << result.message;
    EXPECT_EQ(matrix.name(), title);
    EXPECT_EQ(All(matrix, "measurement_quantities").size(), 15u);
  }
}
#endif

}  // namespace
}  // namespace vekhost
