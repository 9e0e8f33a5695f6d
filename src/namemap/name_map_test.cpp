// The alias tables and the answers of the map entities, against the substitute host's services.
#include "namemap/name_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/inprocess.h"
#include "host/services.h"
#include "plugin/host_services.h"
#include "plugin/typed_value.h"

namespace DataCache {
namespace {

// ---- The tables ----

TEST(AliasTable, EntriesTakeTheNextIdOfTheProcess) {
  // The counter runs on through all tests of the process, so the value of a depends on what ran
  // before and only the distances between ids can be checked. Any other Add between these three
  // calls would break the + 1 expectations.
  ToAlias one(1), other(1);
  const uint32_t a = one.Add("x", "y");
  const uint32_t b = other.Add("z", "w");  // another table, the same counter
  const uint32_t c = one.Add("v", "v");
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  // If a is 5, the table holds 5 and 7 while 6 belongs to the other table: the ids of one table
  // ascend but may have gaps, so an id must not be used as a position.
  EXPECT_EQ(one.GetIds(), (std::vector<uint32_t>{a, c}));
  EXPECT_TRUE(one.Contains(c));
  EXPECT_FALSE(one.Contains(b));
  EXPECT_EQ(one.Count(), 2u);
}

TEST(AliasTable, EntryIsTheNameThenItsAliases) {
  ToAlias one(1), none(0), three(3);
  const uint32_t a = one.Add("x", "y");
  const uint32_t n = none.Add("x", "y");
  const uint32_t t = three.Add("x", "y");
  // t is the highest id handed out so far, so an id 1000 above it has no entry in any of the three
  // tables.
  const uint32_t missing = t + 1000;

  EXPECT_EQ(one.GetNames(a), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(none.GetNames(n), (std::vector<std::string>{"x", "y"})) << "0 columns count as 1";
  EXPECT_EQ(three.GetNames(t), (std::vector<std::string>{"x", "y", "", ""}));
  EXPECT_TRUE(one.GetNames(missing).empty());

  // GetName gives "" both for an alias that exists but was left empty (column 3 of three) and for
  // a column that does not exist (column 4 of three, column 2 of one). Only CountAliases tells the
  // two apart.
  struct Case {
    const ToAlias* table;
    uint32_t id, column;
    const char* name;
  } const kCases[] = {
      {&one, a, 0, "x"},  {&one, a, 1, "y"},  {&one, a, 2, ""},
      {&three, t, 3, ""}, {&three, t, 4, ""}, {&one, missing, 0, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.table->GetName(c.id, c.column), c.name) << c.id << " column " << c.column;
  }
  EXPECT_EQ(one.CountAliases(a), 1);
  EXPECT_EQ(three.CountAliases(t), 3);
  EXPECT_EQ(one.CountAliases(missing), 0);
}

TEST(NameMapTables, AttributeTablesGoByEntityId) {
  ToNameMap map(2);
  const uint32_t e1 = map.Add("first", "first");
  const uint32_t e2 = map.Add("second", "second");
  // Made in the other order: every listing still goes by ascending entity id.
  ToAlias& t2 = map.GetAttributeTable(e2);
  const uint32_t a21 = t2.Add("c", "c");
  // Tables are held through unique_ptr in a std::map, so making this one does not move the earlier
  // one and the reference t2 stays usable.
  ToAlias& t1 = map.GetAttributeTable(e1);
  const uint32_t a11 = t1.Add("a", "a");
  const uint32_t a12 = t1.Add("b", "b");

  EXPECT_EQ(&map.GetAttributeTable(e1), &t1) << "a table is made once";
  EXPECT_EQ(t1.columns(), 2u);
  // The order goes by entity id first and not by attribute id. If e1 and e2 are 1 and 2, then a21
  // is 3, a11 is 4 and a12 is 5, and the list reads 4, 5, 3.
  EXPECT_EQ(map.GetAllAttributeIds(), (std::vector<uint32_t>{a11, a12, a21}));
  EXPECT_EQ(map.FindAttributeTableOf(a21), &t2);
  EXPECT_EQ(map.FindAttributeTableOf(a12), &t1);
  EXPECT_EQ(map.FindAttributeTableOf(e1), nullptr) << "an entity id is no attribute";
  EXPECT_EQ(map.CountAttributes(e1), 2u);
  EXPECT_EQ(map.CountAllAttributes(), 3u);

  const uint32_t stranger = a21 + 1000;
  // The lookups that create nothing have to run first: once GetAttributeTable has been asked for
  // this id, it has an empty table and FindAttributeTable no longer returns null.
  EXPECT_EQ(map.FindAttributeTable(stranger), nullptr);
  EXPECT_EQ(map.CountAttributes(stranger), 0u);
  EXPECT_EQ(map.GetAttributeTable(stranger).Count(), 0u);
  EXPECT_NE(map.FindAttributeTable(stranger), nullptr) << "asking for it made and kept one";
  EXPECT_EQ(map.Count(), 2u) << "but no entity entry";
}

// ---- The model's alias table ----

TEST(ModelAliases, TwelveEntitiesWithTheirAttributesInOrder) {
  ToNameMapEntities names(1);
  EXPECT_FALSE(names.enabled);
  AddModelAliases(names);
  EXPECT_TRUE(names.enabled);

  const std::vector<uint32_t> entities = names.map.GetIds();
  ASSERT_EQ(entities.size(), 12u);
  // The attribute numbers in kEntities below add up to this total: 2 + 10 + 10 + 2 + 10 + 10 + 5 +
  // 8 + 3 + 4 + 7 + 1 = 72. A change to the model's table has to keep both in step.
  EXPECT_EQ(names.map.CountAllAttributes(), 72u);
  // One sequence: each entity, then its attributes, then the next entity.
  const uint32_t base = entities[0];
  // The first entity has two attributes, so they take base + 1 and base + 2 and the second entity
  // gets base + 3. This holds only while AddModelAliases adds an entity's attributes before the
  // next entity.
  EXPECT_EQ(names.map.GetAttributeTable(base).GetIds(),
            (std::vector<uint32_t>{base + 1, base + 2}));
  EXPECT_EQ(entities[1], base + 3);

  struct Entity {
    const char* name;
    uint32_t attributes;
    const char* first;
    const char* last;
  } const kEntities[] = {
      {"dirabstract", 2, "id", "name"},
      {"rootdir", 10, "id", "alias"},
      {"dir", 10, "id", "alias"},
      {"fileabstract", 2, "id", "name"},
      {"rootfile", 10, "id", "alias"},
      {"file", 10, "id", "alias"},
      {"ZELMatrix", 5, "id", "submatrices"},
      {"ZELChannel", 8, "id", "local_columns"},
      {"DataSetComment", 3, "id", "description"},
      {"submatrix", 4, "id", "local_columns"},
      {"localcolumn", 7, "name", "generation_parameters"},
      {"double_sequence", 1, "values", "values"},
  };
  // The size check on entities above keeps i inside the twelve rows of kEntities.
  for (size_t i = 0; i < entities.size(); ++i) {
    const Entity& e = kEntities[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(names.map.GetNames(entities[i]), (std::vector<std::string>{e.name, e.name}));
    // A missing table would be made here, empty, and then fail the size check. That check must
    // stay an ASSERT, since front() and back() below are undefined on an empty list.
    const ToAlias& table = names.map.GetAttributeTable(entities[i]);
    const std::vector<uint32_t> ids = table.GetIds();
    ASSERT_EQ(ids.size(), e.attributes);
    EXPECT_EQ(table.GetName(ids.front(), 0), e.first);
    EXPECT_EQ(table.GetName(ids.back(), 0), e.last);
  }
}

TEST(ModelAliases, AliasesThatDifferFromTheirNames) {
  ToNameMapEntities names(1);
  AddModelAliases(names);
  // Each element is entity, name, alias. Comparing whole sets makes the order of the table
  // irrelevant and catches both directions: an alias that was lost and one that differs without
  // being listed.
  std::set<std::vector<std::string>> differing;
  for (uint32_t entity : names.map.GetIds()) {
    const ToAlias& table = names.map.GetAttributeTable(entity);
    for (uint32_t id : table.GetIds()) {
      if (table.GetName(id, 0) != table.GetName(id, 1)) {
        differing.insert(
            {names.map.GetName(entity, 0), table.GetName(id, 0), table.GetName(id, 1)});
      }
    }
  }
  // Seven attributes are listed, so the comparison also requires the other 65 of the 72 to have
  // their own name as alias.
  const std::set<std::vector<std::string>> kExpected = {
      {"ZELMatrix", "measurement_quantities", "Channels"},
      {"ZELChannel", "name", "ChnName"},
      {"ZELChannel", "description", "ChnComment"},
      {"ZELChannel", "minimum", "ChnValMin"},
      {"ZELChannel", "maximum", "ChnValMax"},
      {"DataSetComment", "name", "CommentN"},
      {"DataSetComment", "description", "Comment"},
  };
  EXPECT_EQ(differing, kExpected);
}

TEST(ModelAliases, EveryLoadAddsTheWholeTableUnderNewIds) {
  ToNameMapEntities names(1);
  AddModelAliases(names);
  // Each entity is followed by its attributes, so the last attribute of the last entity has the
  // highest id of the first load. One load uses 12 + 72 = 84 ids: starting at 1, this would be 84
  // and the second load would begin at 85.
  const uint32_t lastOfFirst = names.map.GetAllAttributeIds().back();
  AddModelAliases(names);
  const std::vector<uint32_t> entities = names.map.GetIds();
  ASSERT_EQ(entities.size(), 24u);
  EXPECT_EQ(names.map.CountAllAttributes(), 144u);
  EXPECT_GT(entities[12], lastOfFirst);
  // Positions 7 and 19 are one load of 12 entities apart. Entries with equal names stay side by
  // side; the second load neither replaces nor merges the first.
  EXPECT_EQ(names.map.GetName(entities[7], 0), "ZELChannel");
  EXPECT_EQ(names.map.GetName(entities[19], 0), "ZELChannel");
}

// ---- The answers ----

// A reference the test makes as the host would; deleted with the fixture's other leftovers.
struct Ref {
  explicit Ref(const std::string& entity, uint32_t id) {
    DriverStatus status{};
    r = CreateToInstExIdDa(entity.c_str(), id, entity.c_str(), &status);
  }
  // A Ref local to a test is destroyed before TearDown runs, so it does not count as a leftover
  // there.
  ~Ref() { DeleteToInstExIdDa(r); }
  // Two copies would delete the same host reference twice.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ToInstExIdDa* r;
};

class NameMapAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    vekhost::InstallInProcessHost();
    // Failures are switched off before anything is created, and the counts are taken before the
    // test makes its first reference, so that TearDown compares against a clean baseline of this
    // test alone.
    VekHostFailNextCreations(0);
    VekHostFailNextNews(0);
    VekHostGetCounts(&before_);
    AddModelAliases(names_);
    entities_ = names_.map.GetIds();
    attributes_ = names_.map.GetAllAttributeIds();
    // Position 7 is ZELChannel, and position 1 of its attributes is "name" with the alias
    // "ChnName", one of the few pairs that differ. An answer that mixed up name and alias would
    // therefore be noticed. Ids change from test to test, so they are looked up and not written as
    // numbers.
    channel_ = entities_[7];
    channelName_ = names_.map.GetAttributeTable(channel_).GetIds()[1];
  }
  void TearDown() override {
    VekHostFailNextCreations(0);
    VekHostFailNextNews(0);
    // The locals of the test body are gone by now. A reference a handler made but neither
    // delivered nor deleted shows up as a difference to before_.
    VekHostCounts after;
    VekHostGetCounts(&after);
    EXPECT_EQ(after.references, before_.references) << "references left alive";
    EXPECT_EQ(after.arrays, before_.arrays) << "arrays left alive";
    EXPECT_EQ(after.strings, before_.strings) << "strings left alive";
    EXPECT_EQ(after.misuses, before_.misuses);
  }

  // The references of a slot list as (entity, id), each deleted; a null slot as ("", 0).
  static std::vector<std::pair<std::string, uint32_t>> Take(ToInstExIdDa* const* refs, int32_t n) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (int32_t i = 0; i < n; ++i) {
      ToInstExIdDa* r = refs[i];
      // The null keeps its place in the result, so a list with a gap differs from a list that is
      // merely shorter.
      if (r == nullptr) {
        out.emplace_back("", 0);
        continue;
      }
      EXPECT_EQ(Text(&r->name), Text(&r->entity)) << "instance name is the entity name";
      out.emplace_back(Text(&r->entity), r->id);
      // The list is used up by this: its slots point to deleted references afterwards, so Take may
      // be called only once for each answer.
      DeleteToInstExIdDa(r);
    }
    return out;
  }
  // The expected counterpart of Take: plain pairs, with no host reference made and nothing to
  // delete.
  static std::vector<std::pair<std::string, uint32_t>> Refs(const std::string& entity,
                                                            std::vector<uint32_t> ids) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (uint32_t id : ids) out.emplace_back(entity, id);
    return out;
  }

  VekHostCounts before_{};
  ToNameMapEntities names_{1};
  std::vector<uint32_t> entities_, attributes_;
  // An entity id and an attribute id of the same sequence, so they never coincide. Tests use the
  // entity id on "attribute_map" to ask for an attribute that does not exist.
  uint32_t channel_ = 0, channelName_ = 0;
};

TEST_F(NameMapAnswers, DeclinedRequestsWriteNothing) {
  ToNameMapEntities disabled(1);
  // The first three rows decline because that map was never enabled, although the names are exact.
  // The others decline by name alone: different case, a trailing blank, empty text, and
  // ZELChannel, which is an entry of the map but not one of the three entities it answers for.
  struct Case {
    ToNameMapEntities* names;
    const char* entity;
  } const kCases[] = {
      {&disabled, "environment"},   {&disabled, "name_map"},
      {&disabled, "attribute_map"}, {&names_, "Name_Map"},
      {&names_, "ENVIRONMENT"},     {&names_, "attribute_Map"},
      {&names_, "name_map "},       {&names_, ""},
      {&names_, "ZELChannel"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entity);
    // The odd starting values here and below are ones no answer would produce, so any write by a
    // declining handler becomes visible.
    DriverStatus status{12345, {}};
    int32_t count = -7, skipped = -7;
    uintptr_t refs[2] = {77, 77};
    Ref ref(c.entity, 1);
    ToTypedValue request("entity_name", 1, 1);
    EXPECT_FALSE(c.names->InstancesCount(c.entity, &count, &status));
    EXPECT_FALSE(c.names->InstancesGet(c.entity, 0, 1, &skipped, refs, &count, &status));
    EXPECT_FALSE(c.names->CountValues(ref.r, "entity_name", &count, &status));
    EXPECT_FALSE(c.names->GetValues(ref.r, request.record(), &status));
    EXPECT_EQ(status.code, 12345);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(skipped, -7);
    EXPECT_EQ(refs[0], 77u);
    EXPECT_EQ(request.type(), 0);
    EXPECT_EQ(request.data(), nullptr);
  }
  // This map is enabled, so it is the null reference that declines. The null outputs show that the
  // decision falls before any of them is written to.
  EXPECT_FALSE(names_.CountValues(nullptr, "entity_name", nullptr, nullptr));
  EXPECT_FALSE(names_.GetValues(nullptr, nullptr, nullptr));
}

TEST_F(NameMapAnswers, InstanceCountsIgnoreTheCountOnEntry) {
  struct Case {
    const char* entity;
    int32_t count;
  } const kCases[] = {{"environment", 1}, {"name_map", 12}, {"attribute_map", 72}};
  for (const Case& c : kCases) {
    DriverStatus status{99, {}};
    // A handler that added to the count on entry would give 1012 for "name_map" where 12 is
    // expected.
    int32_t count = 1000;
    EXPECT_TRUE(names_.InstancesCount(c.entity, &count, &status));
    EXPECT_EQ(count, c.count) << c.entity;
    EXPECT_EQ(status.code, 0);
  }
}

TEST_F(NameMapAnswers, ListingSkipsAndStopsAtTheEnd) {
  // A number skipped is zero or more, so this value can only mean that the handler left the output
  // alone.
  const int32_t kUntouched = -7;
  // With 12 entities, skip 10 and max 5 leave two references. Skip 40 reports 12 skipped, the
  // number there really was, and not 40. A negative skip acts as 0 and a negative max lists
  // nothing.
  struct Case {
    const char* entity;
    int32_t skip, max;
    int32_t skipped;  // kUntouched when the number skipped is not written
    size_t first, n;  // positions in the entity's id list; for "environment" n refs of id 0
  } const kCases[] = {
      {"name_map", 0, 12, 0, 0, 12},
      {"name_map", 0, 100, 0, 0, 12},
      {"name_map", 10, 5, 10, 10, 2},
      {"name_map", 12, 5, 12, 0, 0},
      {"name_map", 40, 5, 12, 0, 0},
      {"name_map", 3, 0, 3, 0, 0},
      {"name_map", -4, 2, 0, 0, 2},  // nothing lies before the first instance
      {"name_map", 2, -1, 2, 0, 0},
      {"attribute_map", 70, 5, 70, 70, 2},
      {"attribute_map", 0, 72, 0, 0, 72},
      {"environment", 0, 1, kUntouched, 0, 1},
      {"environment", 0, 2, kUntouched, 0, 0},
      {"environment", 1, 1, kUntouched, 0, 0},
      {"environment", 0, 0, kUntouched, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.entity) + " skip " + std::to_string(c.skip) + " max " +
                 std::to_string(c.max));
    DriverStatus status{99, {}};
    int32_t skipped = kUntouched, count = -1;
    // The largest listing has 72 references, so 100 slots hold every case, including the one whose
    // max is 100.
    std::vector<uintptr_t> slots(100, 0);
    ASSERT_TRUE(
        names_.InstancesGet(c.entity, c.skip, c.max, &skipped, slots.data(), &count, &status));
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(skipped, c.skipped);
    // Has to stop the case on a mismatch, because count then drives the loop in Take over the
    // slots.
    ASSERT_EQ(count, static_cast<int32_t>(c.n));
    const std::string entity = c.entity;
    std::vector<uint32_t> ids;
    if (entity == "environment") {
      ids.assign(c.n, 0);
    } else {
      const std::vector<uint32_t>& all = entity == "name_map" ? entities_ : attributes_;
      ids.assign(all.begin() + c.first, all.begin() + c.first + c.n);
    }
    EXPECT_EQ(Take(reinterpret_cast<ToInstExIdDa* const*>(slots.data()), count), Refs(entity, ids));
  }
}

TEST_F(NameMapAnswers, ListingKeepsTheSlotOfAReferenceTheHostFailedToMake) {
  DriverStatus status{};
  int32_t skipped = 0, count = 0;
  uintptr_t slots[3] = {};
  // Only the first creation fails, so the gap is in slot 0 and the count stays 3.
  VekHostFailNextCreations(1);
  ASSERT_TRUE(names_.InstancesGet("name_map", 0, 3, &skipped, slots, &count, &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(Take(reinterpret_cast<ToInstExIdDa* const*>(slots), count),
            (std::vector<std::pair<std::string, uint32_t>>{
                {"", 0}, {"name_map", entities_[1]}, {"name_map", entities_[2]}}));

  // "environment" treats the failure differently: no null slot is listed and the count becomes 0.
  // The 5 set before the call proves that the 0 was written.
  VekHostFailNextCreations(1);
  count = 5;
  ASSERT_TRUE(names_.InstancesGet("environment", 0, 1, &skipped, slots, &count, &status));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status.code, 0);
}

TEST_F(NameMapAnswers, ValueCounts) {
  // The last attribute id is the highest in names_, so this id is neither an entity nor an
  // attribute there.
  const uint32_t kStranger = attributes_.back() + 1000;
  // An unknown attribute is handled with count 0 and not declined. "entity_name" counts 1 even for
  // an id without entry, matching the single empty string that GetValues delivers for it, while
  // "alias_names" and "attribute_mapping" count 0 there.
  struct Case {
    const char* entity;
    uint32_t id;
    const char* attribute;
    int32_t count;
  } const kCases[] = {
      {"name_map", channel_, "entity_name", 1},
      {"name_map", channel_, "alias_names", 1},
      {"name_map", channel_, "attribute_mapping", 8},
      {"name_map", channel_, "Alias_Names", 0},
      {"name_map", channel_, "attribute_name", 0},
      {"name_map", kStranger, "entity_name", 1},
      {"name_map", kStranger, "alias_names", 0},
      {"name_map", kStranger, "attribute_mapping", 0},
      {"attribute_map", channelName_, "attribute_name", 1},
      {"attribute_map", channelName_, "alias_names", 1},
      {"attribute_map", channel_, "alias_names", 0},
      {"attribute_map", channelName_, "entity_name", 0},
      {"environment", 0, "entity_mapping", 12},
      {"environment", 0, "alias_names", 0},
      {"environment", 0, "attribute_mapping", 0},
  };
  for (const Case& c : kCases) {
    Ref ref(c.entity, c.id);
    DriverStatus status{99, {}};
    int32_t count = -1;
    ASSERT_TRUE(names_.CountValues(ref.r, c.attribute, &count, &status));
    EXPECT_EQ(count, c.count) << c.entity << " " << c.id << " " << c.attribute;
    EXPECT_EQ(status.code, 0);
  }
}

// What a value request brought back: nothing (record as it came), strings or references.
struct Answer {
  // kStrings or kReferences with an empty list is not the same as kNothing: in the first case the
  // record received its type with no values, in the second it was not touched.
  enum Kind { kNothing, kStrings, kReferences } kind = kNothing;
  std::vector<std::string> strings;
  std::vector<std::pair<std::string, uint32_t>> references;
  bool operator==(const Answer&) const = default;
};

// GoogleTest finds this function by argument lookup and uses it to print both sides when a
// comparison fails.
void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.kind == Answer::kNothing ? "nothing" : a.kind == Answer::kStrings ? "strings" : "refs");
  for (const auto& s : a.strings) *os << " \"" << s << "\"";
  for (const auto& [e, id] : a.references) *os << " " << e << ":" << id;
}

TEST_F(NameMapAnswers, ValuesDeliverOnlyPositionsThatExist) {
  const ToAlias& channelTable = names_.map.GetAttributeTable(channel_);
  const std::vector<uint32_t> channelAttributes = channelTable.GetIds();
  const uint32_t kStranger = attributes_.back() + 1000;
  auto strings = [](std::vector<std::string> s) {
    return Answer{Answer::kStrings, std::move(s), {}};
  };
  auto refs = [](const std::string& entity, std::vector<uint32_t> ids) {
    return Answer{Answer::kReferences, {}, Refs(entity, std::move(ids))};
  };
  const Answer nothing;
  // Positions count from 1 and are cut to those that exist. Start 7 with 5 requested means 7 to
  // 11; ZELChannel has 8 attributes, so indexes 6 and 7 arrive. Start -1 with 3 requested covers
  // -1, 0 and 1, which leaves the first entity. "entity_name" ignores the range and delivers even
  // for 0 and 0.
  struct Case {
    const char* entity;
    uint32_t id;
    const char* attribute;
    int32_t start, requested;
    Answer expected;
  } const kCases[] = {
      {"name_map", channel_, "entity_name", 0, 0, strings({"ZELChannel"})},
      {"name_map", kStranger, "entity_name", 1, 1, strings({""})},
      {"name_map", channel_, "alias_names", 1, 1, strings({"ZELChannel"})},
      {"name_map", channel_, "alias_names", 1, 5, strings({"ZELChannel"})},
      {"name_map", channel_, "alias_names", 0, 2, strings({"ZELChannel"})},
      {"name_map", channel_, "alias_names", 2, 1, strings({})},
      {"name_map", kStranger, "alias_names", 1, 1, nothing},
      {"name_map", channel_, "attribute_mapping", 1, 8, refs("attribute_map", channelAttributes)},
      {"name_map", channel_, "attribute_mapping", 7, 5,
       refs("attribute_map", {channelAttributes[6], channelAttributes[7]})},
      {"name_map", channel_, "attribute_mapping", 9, 1, refs("attribute_map", {})},
      {"name_map", kStranger, "attribute_mapping", 1, 1, nothing},
      {"name_map", channel_, "description", 1, 1, nothing},
      {"attribute_map", channelName_, "attribute_name", 1, 1, strings({"name"})},
      {"attribute_map", channelName_, "alias_names", 1, 1, strings({"ChnName"})},
      {"attribute_map", channel_, "attribute_name", 1, 1, nothing},
      {"attribute_map", kStranger, "alias_names", 1, 1, nothing},
      {"environment", 0, "entity_mapping", 1, 12, refs("name_map", entities_)},
      {"environment", 0, "entity_mapping", 11, 5, refs("name_map", {entities_[10], entities_[11]})},
      {"environment", 0, "entity_mapping", -1, 3, refs("name_map", {entities_[0]})},
      {"environment", 0, "alias_names", 1, 1, nothing},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.entity) + " " + std::to_string(c.id) + " " + c.attribute + " " +
                 std::to_string(c.start) + "+" + std::to_string(c.requested));
    Ref ref(c.entity, c.id);
    DriverStatus status{99, {}};
    ToTypedValue request(c.attribute, c.start, c.requested);
    ASSERT_TRUE(names_.GetValues(ref.r, request.record(), &status));
    EXPECT_EQ(status.code, 0);
    Answer got;
    // The type written by the handler decides how the array may be read, so data() is cast only
    // after it has been checked.
    if (request.type() == kDtString) {
      got.kind = Answer::kStrings;
      const auto* texts = static_cast<const HostString*>(request.data());
      for (int32_t i = 0; i < request.count(); ++i) got.strings.push_back(Text(&texts[i]));
    } else if (request.type() == kDtReference) {
      got.kind = Answer::kReferences;
      got.references = Take(static_cast<ToInstExIdDa* const*>(request.data()), request.count());
    } else {
      EXPECT_EQ(request.type(), 0);
      EXPECT_EQ(request.data(), nullptr);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(NameMapAnswers, ExtraAliasColumnsAreDeliveredEmpty) {
  ToNameMapEntities wide(3);
  const uint32_t id = wide.AddEntity("thing", "other");
  Ref ref("name_map", id);
  DriverStatus status{};
  int32_t count = 0;
  ASSERT_TRUE(wide.CountValues(ref.r, "alias_names", &count, &status));
  EXPECT_EQ(count, 3);
  // The aliases are "other", "" and "". Positions 2 to 6 are asked for and 2 and 3 exist, so two
  // empty strings come back and "other" is not among them.
  ToTypedValue request("alias_names", 2, 5);
  ASSERT_TRUE(wide.GetValues(ref.r, request.record(), &status));
  ASSERT_EQ(request.type(), kDtString);
  ASSERT_EQ(request.count(), 2);
  const auto* texts = static_cast<const HostString*>(request.data());
  EXPECT_EQ(Text(&texts[0]), "");
  EXPECT_EQ(Text(&texts[1]), "");
}

TEST_F(NameMapAnswers, ReferencesTheHostFailsToMake) {
  // Both references are made before any failure is set; otherwise the failure would hit them and
  // not the creations inside the handler.
  Ref map(std::string("name_map"), channel_);
  Ref environment(std::string("environment"), 0);
  DriverStatus status{};

  // "attribute_mapping" passes a failed reference on as an empty one ...
  ToTypedValue mapping("attribute_mapping", 1, 3);
  VekHostFailNextCreations(1);
  ASSERT_TRUE(names_.GetValues(map.r, mapping.record(), &status));
  EXPECT_EQ(status.code, 0);
  ASSERT_EQ(mapping.type(), kDtReference);
  const auto got = Take(static_cast<ToInstExIdDa* const*>(mapping.data()), mapping.count());
  const std::vector<uint32_t> ids = names_.map.GetAttributeTable(channel_).GetIds();
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                     {"", 0}, {"attribute_map", ids[1]}, {"attribute_map", ids[2]}}));

  // ... "entity_mapping" leaves it out.
  ToTypedValue entityMapping("entity_mapping", 1, 3);
  // Entities 1 to 3 are asked for and the first two creations fail, so the answer shrinks to one
  // reference, the third entity. The caller cannot tell from the list which positions are absent.
  VekHostFailNextCreations(2);
  ASSERT_TRUE(names_.GetValues(environment.r, entityMapping.record(), &status));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(Take(static_cast<ToInstExIdDa* const*>(entityMapping.data()), entityMapping.count()),
            Refs("name_map", {entities_[2]}));
}

TEST_F(NameMapAnswers, NoArrayFromTheHostIsNoMemory) {
  Ref map(std::string("name_map"), channel_);
  struct Case {
    const char* attribute;
  } const kCases[] = {{"entity_name"}, {"alias_names"}, {"attribute_mapping"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.attribute);
    DriverStatus status{};
    ToTypedValue request(c.attribute, 1, 3);
    // Set directly before the call, so that it falls on the array the handler asks for. The
    // request still counts as handled: the failure is reported by the code, not by declining.
    VekHostFailNextNews(1);
    ASSERT_TRUE(names_.GetValues(map.r, request.record(), &status));
    EXPECT_EQ(status.code, 81);
    EXPECT_EQ(request.count(), 0);
    // No reference was made that could not be handed on: TearDown counts them.
  }
}

TEST_F(NameMapAnswers, MissingOutputsAreAnsweredWithCode65) {
  Ref ref(std::string("name_map"), channel_);
  DriverStatus status{};
  int32_t count = 0, skipped = 0;
  // Nothing in this test deletes a reference placed here, so a handler that made one before
  // finding another output null would be caught by the counts in TearDown.
  uintptr_t slot = 0;
  struct Case {
    const char* what;
    bool handled;
  };
  // The elements of a braced list are evaluated from left to right, so each row reads the status
  // of its own call before the next call writes to it.
  const Case kCases[] = {
      {"count of instances",
       names_.InstancesCount("name_map", nullptr, &status) && status.code == 65},
      {"count of a listing",
       names_.InstancesGet("name_map", 0, 1, &skipped, &slot, nullptr, &status) &&
           status.code == 65},
      {"number skipped",
       names_.InstancesGet("name_map", 0, 1, nullptr, &slot, &count, &status) && status.code == 65},
      {"slots", names_.InstancesGet("attribute_map", 0, 1, &skipped, nullptr, &count, &status) &&
                    status.code == 65},
      {"environment slots",
       names_.InstancesGet("environment", 0, 1, &skipped, nullptr, &count, &status) &&
           status.code == 65},
      {"value count",
       names_.CountValues(ref.r, "alias_names", nullptr, &status) && status.code == 65},
      {"value request", names_.GetValues(ref.r, nullptr, &status) && status.code == 65},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.handled) << c.what;
  // No slots are needed where nothing is listed.
  EXPECT_TRUE(names_.InstancesGet("name_map", 12, 1, &skipped, nullptr, &count, &status));
  // The status still held 65 from the last row above, so this 0 was written by the call. Skip 12
  // passes all 12 entities and leaves nothing to store, which is why the null slots are accepted.
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace DataCache
