// The attributes of the measurement, its channels and its comments.
#include <gtest/gtest.h>

#include "datdriver/driver.h"
#include "plugin/typed_value.h"
#include "tests/datdriver_fixture.h"

namespace zeltest {
namespace {

using ZelDriv::ToDriver;
using Strings = std::vector<std::string>;
using Ints = std::vector<int64_t>;
using Doubles = std::vector<double>;

class DatValues : public DatDriverTest {
 protected:
  // The base set-up runs first because dir_ and Open come from the base fixture. The listings then
  // give the instances their ids, and the tests compare later answers with the references kept
  // here.
  void SetUp() override {
    DatDriverTest::SetUp();
    path_ = WriteSample(dir_);
    d_ = &Open(path_);
    // Fetching the instance also registers its id; MatrixIdIsZeroBeforeTheMatrixIsListed shows the
    // answer of a driver that skipped this.
    matrix_ = Nth(*d_, "ZELMatrix", 0);
    const Listing channels = List(*d_, "ZELChannel");
    channels_ = channels.refs;
    comments_ = List(*d_, "DataSetComment").refs;
  }
  std::string path_;
  // Points to the driver that Open returned by reference; the fixture does not delete it.
  ToDriver* d_ = nullptr;
  Ref matrix_;
  std::vector<Ref> channels_;
  std::vector<Ref> comments_;
};

// ---- ZELMatrix ----

TEST_F(DatValues, MatrixTextsAndNumbers) {
  // An attribute fills either strings or ints. The other list is expected empty, so a value
  // delivered under the wrong type is noticed as well.
  struct Case {
    const char* attribute;
    int32_t type;
    Strings strings;
    Ints ints;
  } const kCases[] = {
      {"name", kDtString, {"bench"}, {}},
      {"description", kDtString, {"Bench run"}, {}},
      {"HdTitle", kDtString, {"Bench run"}, {}},
      {"TITLE", kDtString, {"Bench run"}, {}},  // names in any case
      {"filename", kDtString, {path_}, {}},
      {"author", kDtString, {"Ann"}, {}},
      {"origin_keyword", kDtString, {"DOS"}, {}},
      {"revision_number", kDtLong, {}, {3}},
      {"HdDTFormat", kDtString, {"#dd.mm.yyyy hh:nn:ss"}, {}},
      {"font_name", kDtString, {"Arial"}, {}},
      {"HdFontSize", kDtLong, {}, {9}},
      {"prop_font_size", kDtLong, {}, {0}},
      {"addtxt2", kDtString, {"second add text"}, {}},
      {"HdAddTxt1", kDtString, {""}, {}},
  };
  for (const Case& c : kCases) {
    const Got g = Get(*d_, matrix_, c.attribute);
    EXPECT_EQ(g.code, 0) << c.attribute;
    EXPECT_EQ(g.type, c.type) << c.attribute;
    EXPECT_EQ(g.strings, c.strings) << c.attribute;
    EXPECT_EQ(g.ints, c.ints) << c.attribute;
    // The count is 1 even for "HdAddTxt1", whose text is empty: an empty string is still a value.
    EXPECT_EQ(CountValues(*d_, matrix_, c.attribute), 1) << c.attribute;
    // A single value has no second position, and asking for one is no error but delivers nothing.
    EXPECT_EQ(Get(*d_, matrix_, c.attribute, 2).count, 0) << c.attribute << " at position 2";
  }
  // The largest finite double has to come through exactly, so the comparison allows no tolerance.
  EXPECT_EQ(Get(*d_, matrix_, "HdNov").doubles, Doubles{1.7976931348623157e308});
  EXPECT_EQ(Get(*d_, matrix_, "id").ints, Ints{matrix_.id});
  EXPECT_EQ(Get(*d_, matrix_, "id").type, kDtLongLong);
  // An unknown name is not reported as an error for the measurement: code 0, type 0 and no value.
  // CommentAttributes expects kNotAvailable in the same situation.
  const Got none = Get(*d_, matrix_, "no_such_thing");
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.type, 0);
  EXPECT_EQ(CountValues(*d_, matrix_, "no_such_thing"), 0);
}

TEST_F(DatValues, MatrixDateAndTimeFollowTheFormat) {
  const Got date = Get(*d_, matrix_, "date");
  ASSERT_EQ(date.dates.size(), 1u);
  // The expected moment is built from plain fields, so the test checks the reading of the text by
  // the format and leaves the calendar arithmetic to ToDate.
  const DateValue want = DataCache::ToDate::FromFields(2021, 3, 17, 0, 0, 0).value();
  EXPECT_EQ(date.dates[0].seconds, want.seconds);
  EXPECT_EQ(date.dates[0].fraction, 0.0);
  const Got time = Get(*d_, matrix_, "HdTime");
  ASSERT_EQ(time.dates.size(), 1u);
  // The time text reaches no date token, so year 0, month 1 and day 1 remain in the expected
  // value.
  EXPECT_EQ(time.dates[0].seconds, DataCache::ToDate::FromFields(0, 1, 1, 12, 34, 56).seconds());
}

TEST_F(DatValues, MatrixIdIsZeroBeforeTheMatrixIsListed) {
  // A second driver on its own sample is needed, because SetUp has already listed the measurement
  // in d_ and so given it an id.
  testsupport::TempDir other;
  ToDriver& d = Open(WriteSample(other));
  // The reference is written by hand with id 1, yet the answer is 0: the id comes from what the
  // driver has listed, not from the reference passed in.
  const Ref unlisted{"bench", "ZELMatrix", 1};
  EXPECT_EQ(Get(d, unlisted, "id").ints, Ints{0});
}

// Start counts from 1 and the expected channels from 0. Start 2 with count 5 therefore gives
// channels 1 and 2, cut off at the end of the three. A start below 1 is taken as 1 without
// shortening the count: start 0 with count 2 still gives two channels. The rows with 2147483647
// make sure that start plus count doesn't overflow 32 bits.
TEST_F(DatValues, ChannelListWindowOfTheMatrix) {
  struct Case {
    int32_t start, count;
    std::vector<int> channels;
  } const kCases[] = {
      {1, 3, {0, 1, 2}},
      {2, 5, {1, 2}},
      {4, 1, {}},
      {3, 1, {2}},
      {0, 2, {0, 1}},
      {-7, 1, {0}},
      {1, 0, {}},
      {1, -1, {}},
      {1, 2147483647, {0, 1, 2}},
      {2147483647, 2147483647, {}},
  };
  for (const char* attribute : {"measurement_quantities", "submatrices"}) {
    // Both attributes walk the same channels and differ in the entity of the references they
    // deliver.
    const std::string entity = std::string(attribute) == "submatrices" ? "submatrix" : "ZELChannel";
    EXPECT_EQ(CountValues(*d_, matrix_, attribute), 3);
    for (const Case& c : kCases) {
      const Got g = Get(*d_, matrix_, attribute, c.start, c.count);
      EXPECT_EQ(g.code, 0) << attribute << " " << c.start << " " << c.count;
      // Must be an ASSERT: the loop below indexes c.channels by the number of references
      // delivered, and would read past its end if there were too many.
      ASSERT_EQ(g.refs.size(), c.channels.size()) << attribute << " " << c.start << " " << c.count;
      for (size_t k = 0; k < g.refs.size(); ++k) {
        EXPECT_EQ(g.refs[k].entity, entity);
        EXPECT_EQ(g.refs[k].name, channels_[c.channels[k]].name);
        // channels_ holds the ids of the ZELChannel listing, so only references of that entity can
        // be compared with them; a submatrix is checked by its name.
        if (entity == "ZELChannel") {
          EXPECT_EQ(g.refs[k].id, channels_[c.channels[k]].id);
        }
      }
    }
  }
}

TEST_F(DatValues, CommentListOfTheMatrix) {
  EXPECT_EQ(CountValues(*d_, matrix_, "dataset_comments"), 2);
  const Got all = Get(*d_, matrix_, "DataSetComment", 1, 5);
  ASSERT_EQ(all.refs.size(), 2u);
  // Named by the key-106 line, or "Comment" and the position when there is none.
  EXPECT_EQ(all.refs[0], (Ref{"Note A", "DataSetComment", comments_[0].id}));
  // "Comment2" is the name made for the reference. The name attribute of the same comment stays
  // empty, as CommentAttributes checks.
  EXPECT_EQ(all.refs[1], (Ref{"Comment2", "DataSetComment", comments_[1].id}));
  EXPECT_EQ(Get(*d_, matrix_, "dataset_comments", 2, 5).refs.size(), 1u);
  // Start 0 is taken as 1 here too, start 3 lies behind the last of the two comments, and a count
  // of 0 asks for nothing.
  EXPECT_EQ(Get(*d_, matrix_, "dataset_comments", 0, 1).refs.size(), 1u);
  EXPECT_TRUE(Get(*d_, matrix_, "dataset_comments", 3, 5).refs.empty());
  EXPECT_TRUE(Get(*d_, matrix_, "dataset_comments", 1, 0).refs.empty());
}

TEST_F(DatValues, FailedReferencesInAListAreAllGivenBack) {
  // A reference fails, or the host has no array for the list.
  for (int news : {0, 1}) {
    for (const char* attribute : {"measurement_quantities", "submatrices", "dataset_comments"}) {
      // Exactly one of the two failures is set in each round: the first member for news 0, the
      // second for news 1.
      const HostFailures fail{news ? 0 : 1, news ? 1 : 0};
      // A count of 5 is more than the three channels or two comments, so the whole list is under
      // way when the failure strikes.
      const Got g = Get(*d_, matrix_, attribute, 1, 5, fail);
      EXPECT_EQ(g.code, DataCache::kNoMemory) << attribute;
      // No part of the list may be delivered after a failure. References made before it would
      // otherwise be left with the host.
      EXPECT_TRUE(g.refs.empty()) << attribute;
      EXPECT_EQ(g.count, 0) << attribute;
    }
  }
}

// ---- ZELChannel ----

TEST_F(DatValues, ChannelAttributes) {
  // The first channel of the sample has most optional keys set, so it serves the table; the other
  // two channels cover the differing answers after the loop.
  const Ref& speed = channels_[0];
  struct Case {
    const char* attribute;
    int32_t type;
    Strings strings;
    Ints ints;
    Doubles doubles;
  } const kCases[] = {
      {"name", kDtString, {"Speed"}, {}, {}},
      {"description", kDtString, {"engine speed"}, {}, {}},
      {"ChnDim", kDtString, {"1/min"}, {}, {}},
      {"unit_string", kDtString, {"1/min"}, {}, {}},
      {"storage_mode", kDtString, {"CHANNEL"}, {}, {}},
      {"ChnLength", kDtLong, {}, {1000}, {}},
      {"pointer_1st_val", kDtLong, {}, {0}, {}},
      {"ChnOffs", kDtLong, {}, {0}, {}},  // no stride in the CHANNEL layout
      {"separator_char", kDtByte, {}, {59}, {}},
      {"novalues", kDtString, {"yes"}, {}, {}},
      {"ChnMomoKey", kDtString, {"increasing"}, {}, {}},
      {"novalue", kDtDouble, {}, {}, {-1000.0}},
      {"display", kDtString, {"time"}, {}, {}},
      {"minimum", kDtDouble, {}, {}, {0.0}},
      {"maximum", kDtDouble, {}, {}, {499.5}},
      {"rank", kDtLong, {}, {0}, {}},
      {"datatype", kDtString, {"DT_DOUBLE"}, {}, {}},
      {"channelnumber", kDtLong, {}, {1}, {}},
      {"ChnDataStyle", kDtString, {"REAL64"}, {}, {}},
      {"ChnAttrInt1", kDtLong, {}, {7}, {}},
      {"ChnAttrInt5", kDtLong, {}, {-3}, {}},
      {"ChnAttrTxt1", kDtString, {"first text"}, {}, {}},
      {"ChnAttrTxt2", kDtString, {""}, {}, {}},
      // Equal to the channel NoValue: the undefined value.
      {"ChnAttrVal1", kDtDouble, {}, {}, {1.1111111e+300}},
      {"ChnAttrVal2", kDtDouble, {}, {}, {2.5}},
      {"id", kDtLongLong, {}, {speed.id}, {}},
      {"Name", kDtString, {"Speed"}, {}, {}},
  };
  for (const Case& c : kCases) {
    const Got g = Get(*d_, speed, c.attribute);
    EXPECT_EQ(g.code, 0) << c.attribute;
    EXPECT_EQ(g.type, c.type) << c.attribute;
    EXPECT_EQ(g.strings, c.strings) << c.attribute;
    EXPECT_EQ(g.ints, c.ints) << c.attribute;
    // Doubles are compared exactly, since they are passed on without arithmetic. ChnAttrVal1
    // equals the channel's NoValue of -1000 and so has to arrive as the undefined value, while
    // ChnAttrVal2 keeps its 2.5.
    EXPECT_EQ(g.doubles, c.doubles) << c.attribute;
  }
  // Kept out of the table because the expected path depends on the test's directory: the data file
  // is answered with that directory in front.
  EXPECT_EQ(Get(*d_, speed, "filename").strings, Strings{dir_.Join("speed.r64")});
  EXPECT_EQ(Get(*d_, channels_[1], "display").strings, Strings{"numeric"});
  EXPECT_EQ(Get(*d_, channels_[2], "channelnumber").ints, Ints{3});
  // The stored type differs from channel to channel, while "datatype" below stays "DT_DOUBLE" even
  // for this INT16 channel.
  EXPECT_EQ(Get(*d_, channels_[2], "ChnDataStyle").strings, Strings{"INT16"});
  EXPECT_EQ(Get(*d_, channels_[2], "monotone").strings, Strings{"not_calculated"});
  EXPECT_EQ(Get(*d_, channels_[2], "rank").ints, Ints{0});
  EXPECT_EQ(Get(*d_, channels_[2], "datatype").strings, Strings{"DT_DOUBLE"});
}

TEST_F(DatValues, ChannelCountsTakeNamesAsWritten) {
  const Ref& speed = channels_[0];
  struct Case {
    const char* attribute;
    // Expected counts for the first and the third channel. They differ only for the separator,
    // which the third channel lacks; "Name" counts 0 for both although the value answers to it.
    int32_t speed, force;
  } const kCases[] = {
      {"name", 1, 1},          {"Name", 0, 0},           {"ChnLength", 1, 1},
      {"chnlength", 0, 0},     {"separator_char", 1, 0}, {"HdASCIISep", 1, 0},
      {"decimal_char", 0, 0},  {"exponent_char", 0, 0},  {"ChnAttrVal6", 1, 1},
      {"local_columns", 1, 1}, {"no_such", 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CountValues(*d_, speed, c.attribute), c.speed) << c.attribute;
    EXPECT_EQ(CountValues(*d_, channels_[2], c.attribute), c.force) << c.attribute;
  }
  // Without key 230 there is nothing to deliver.
  const Got g = Get(*d_, channels_[2], "separator_char");
  // An absent separator is no error: the code stays 0 and just the value is missing, in step with
  // the count of 0 above.
  EXPECT_EQ(g.code, 0);
  EXPECT_EQ(g.count, 0);
}

TEST_F(DatValues, SomeChannelAttributesAnswerAtAnyPosition) {
  const Ref& speed = channels_[0];
  // Positions such as 0, 3 and 5 lie outside a single value on purpose; these five attributes are
  // answered before the start position is looked at. The loop at the end holds the counterpart,
  // attributes that deliver nothing at position 2.
  EXPECT_EQ(Get(*d_, speed, "storage_mode", 3).strings, Strings{"CHANNEL"});
  EXPECT_EQ(Get(*d_, speed, "ChnBeginIdx", 0).ints, Ints{0});
  EXPECT_EQ(Get(*d_, speed, "offset_for_block", 2).ints, Ints{0});
  EXPECT_EQ(Get(*d_, speed, "HdASCIIPtr", 5).ints, Ints{0});
  EXPECT_EQ(Get(*d_, speed, "ChnNovKey", 2).strings, Strings{"yes"});
  for (const char* attribute : {"name", "ChnLength", "measurement", "ChnAttrVal1"})
    EXPECT_EQ(Get(*d_, speed, attribute, 2).count, 0) << attribute;
}

TEST_F(DatValues, ChannelReferences) {
  const Ref& time = channels_[1];
  const Got column = Get(*d_, time, "local_columns");
  ASSERT_EQ(column.refs.size(), 1u);
  EXPECT_EQ(column.refs[0].name, "Time");
  EXPECT_EQ(column.refs[0].entity, "localcolumn");
  // The reference must equal the one from the driver's own listing of local columns, id included,
  // not just carry the right name.
  EXPECT_EQ(column.refs[0], Nth(*d_, "localcolumn", 1));
  // The way back from a channel leads to the same measurement that SetUp listed, with the same id.
  EXPECT_EQ(Get(*d_, time, "measurement").refs, std::vector<Ref>{matrix_});
}

TEST_F(DatValues, ASingleReferenceThatCannotBeMadeOrHandedOverIsNotDelivered) {
  // Each row is an attribute whose value is a single reference. The rows with submatrix and
  // localcolumn instances go through other methods than the channel and comment rows but have to
  // fail in the same way.
  struct Case {
    Ref ref;
    const char* attribute;
  } const kCases[] = {
      {channels_[0], "measurement"},
      {channels_[0], "local_columns"},
      {comments_[0], "ZELMatrix"},
      {Nth(*d_, "submatrix", 0), "local_columns"},
      {Nth(*d_, "submatrix", 0), "measurement"},
      {Nth(*d_, "localcolumn", 0), "values"},
      {Nth(*d_, "localcolumn", 0), "submatrix"},
      {Nth(*d_, "localcolumn", 0), "measurement_quantity"},
  };
  for (const Case& c : kCases) {
    for (int news : {0, 1}) {
      // As for the lists, one failure is set per round, so both the making and the handing over of
      // the reference are tried for each row.
      const Got g = Get(*d_, c.ref, c.attribute, 1, 1, {news ? 0 : 1, news ? 1 : 0});
      EXPECT_EQ(g.code, DataCache::kNoMemory) << c.ref << " " << c.attribute << " " << news;
      EXPECT_EQ(g.count, 0) << c.ref << " " << c.attribute;
      EXPECT_TRUE(g.refs.empty()) << c.ref << " " << c.attribute;
    }
  }
}

// ---- DataSetComment ----

TEST_F(DatValues, CommentAttributes) {
  const Ref& first = comments_[0];
  const Ref& second = comments_[1];
  EXPECT_EQ(Get(*d_, first, "name").strings, Strings{"Note A"});
  EXPECT_EQ(Get(*d_, first, "description").strings, Strings{"first comment"});
  // This comment has no name line, so its name is an empty string that is delivered, not a missing
  // value.
  EXPECT_EQ(Get(*d_, second, "name").strings, Strings{""});
  EXPECT_EQ(Get(*d_, second, "description").strings, Strings{"second comment"});
  EXPECT_EQ(Get(*d_, first, "CommentIndex").ints, Ints{1});
  EXPECT_EQ(Get(*d_, second, "commentindex").ints, Ints{2});
  EXPECT_EQ(Get(*d_, first, "ZELMatrix").refs, std::vector<Ref>{matrix_});
  // The id is the one comment attribute that ignores the start position; the name at position 2,
  // below, delivers nothing.
  EXPECT_EQ(Get(*d_, second, "id", 4).ints, Ints{second.id}) << "any position";
  EXPECT_EQ(Get(*d_, first, "name", 2).count, 0);
  EXPECT_EQ(CountValues(*d_, first, "name"), 1);
  // Starts at -1 so that the check for 0 proves CountValues has written the code.
  int32_t code = -1;
  EXPECT_EQ(CountValues(*d_, first, "no_such", &code), 0);
  EXPECT_EQ(code, 0);
  const Got unknown = Get(*d_, first, "no_such");
  // The count of an unknown name reports no error, but asking for its value does; for comments the
  // two differ.
  EXPECT_EQ(unknown.code, DataCache::kNotAvailable);
  EXPECT_EQ(unknown.count, 0);
}

// ---- Nothing left behind ----

TEST_F(DatValues, WalkingEveryInstanceAndAttributeLeavesNothingBehind) {
  // The fixture's end checks the live counts; here every attribute of every instance is asked.
  const char* const kEntities[] = {"ZELMatrix",   "ZELChannel",      "submatrix",
                                   "localcolumn", "double_sequence", "DataSetComment"};
  // The list mixes the attributes of all entities and one unknown name, so each instance is also
  // asked for names that belong to others.
  const char* const kAttributes[] = {"id",
                                     "name",
                                     "description",
                                     "filename",
                                     "measurement_quantities",
                                     "submatrices",
                                     "dataset_comments",
                                     "date",
                                     "time",
                                     "HdNov",
                                     "storage_mode",
                                     "separator_char",
                                     "local_columns",
                                     "measurement",
                                     "ChnAttrVal1",
                                     "ChnDataStyle",
                                     "CommentIndex",
                                     "ZELMatrix",
                                     "number_of_rows",
                                     "independent",
                                     "sequence_representation",
                                     "generation_parameters",
                                     "values",
                                     "submatrix",
                                     "measurement_quantity",
                                     "no_such"};
  int delivered = 0;
  for (const char* entity : kEntities) {
    // The references come from a fresh listing for each entity, so their making and release is
    // part of what the fixture checks at the end.
    for (const Ref& r : List(*d_, entity).refs) {
      for (const char* attribute : kAttributes) {
        const int32_t n = CountValues(*d_, r, attribute);
        // Lists are fetched whole by asking for as many values as were counted. With a count of 0
        // one value is still asked for, so unknown names and missing values run through the value
        // path too.
        const Got g = Get(*d_, r, attribute, 1, n > 0 ? n : 1);
        delivered += g.count;
        // Holds for each answer, with or without a value, so an attribute that doesn't apply to
        // the instance is checked as well.
        EXPECT_FALSE(g.reserved) << r << " " << attribute;
      }
    }
  }
  // Guards against an empty walk: if the listings or the attributes delivered nothing, the other
  // checks would pass without having tested much.
  EXPECT_GT(delivered, 1000);
}

}  // namespace
}  // namespace zeltest
