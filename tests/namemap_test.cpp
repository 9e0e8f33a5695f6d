// The name map as a host reads it: the entities "environment", "name_map" and "attribute_map"
// through the exports of the loaded library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/client.h"
#include "host/services.h"
#include "tests/host_fixture.h"

namespace vekhost {
namespace {

// Reads the name map back through the client of the fixture's driver, after a model load has
// filled it. Load comes first in a test, except where the unloaded state is itself checked. Count
// and List then ask for whole entities, while Strings and ValueCount read the attributes of one
// reference that a listing or a reference attribute delivered. The tests build on a fixed table
// order, so positions such as entities[7] hold only while the loaded table keeps its sequence.
class NameMapTest : public HostFixture {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which runs on with an unfilled
  // map. Form 1 is the one the load accepts; the tag itself is not needed here.
  void Load() {
    std::string tag;
    Result r = client().LoadModel(&tag, 1);
    ASSERT_EQ(r.code, 0) << r.message;
  }
  int32_t Count(const std::string& entity) {
    // Starting at -1 keeps a count that was never written from passing as 0, a value several tests
    // expect.
    int32_t count = -1;
    Result r = client().CountInstances(entity, &count);
    EXPECT_EQ(r.code, 0) << entity;
    return count;
  }
  // The instances of a map entity, all of them.
  std::vector<Reference> List(const std::string& entity) {
    std::vector<Reference> refs;
    int32_t skipped = -1;
    // The limit of 1000 must stay above the longest listing, or the result is cut short; two loads
    // give 144 attribute entries at most.
    Result r = client().GetInstances(entity, 0, 1000, &refs, &skipped);
    EXPECT_EQ(r.code, 0);
    return refs;
  }
  // start counts from 1, so the defaults read just the first value.
  std::vector<std::string> Strings(const Reference& r, const std::string& attribute,
                                   int32_t start = 1, int32_t requested = 1) {
    Values v;
    Result res = client().GetValues(r, attribute, start, requested, &v);
    EXPECT_EQ(res.code, 0) << attribute;
    EXPECT_EQ(v.type, kDtString) << attribute;
    return v.strings;
  }
  int32_t ValueCount(const Reference& r, const std::string& attribute) {
    int32_t count = -1;
    Result res = client().CountValues(r, attribute, &count);
    EXPECT_EQ(res.code, 0) << attribute;
    return count;
  }
};

TEST_F(NameMapTest, OneLoadGivesTwelveEntitiesAndSeventyTwoAttributes) {
  Load();
  EXPECT_EQ(Count("name_map"), 12);
  EXPECT_EQ(Count("attribute_map"), 72);
  EXPECT_EQ(Count("environment"), 1);

  std::vector<Reference> environment;
  ASSERT_EQ(client().GetInstances("environment", 0, 1, &environment).code, 0);
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(environment[0].entity(), "environment");
  EXPECT_EQ(environment[0].name(), "environment");
  EXPECT_EQ(environment[0].id(), 0u);
  EXPECT_EQ(ValueCount(environment[0], "entity_mapping"), 12);
  EXPECT_EQ(ValueCount(environment[0], "alias_names"), 0);
}

TEST_F(NameMapTest, ChannelEntityWithItsAliases) {
  Load();
  std::vector<Reference> entities = List("name_map");
  ASSERT_EQ(entities.size(), 12u);
  // Index 7 is the eighth entity, since the vector counts from 0.
  const Reference& channel = entities[7];
  EXPECT_EQ(channel.entity(), "name_map");
  EXPECT_EQ(Strings(channel, "entity_name"), std::vector<std::string>{"ZELChannel"});
  EXPECT_EQ(ValueCount(channel, "alias_names"), 1);
  EXPECT_EQ(Strings(channel, "alias_names", 1, 1), std::vector<std::string>{"ZELChannel"});
  ASSERT_EQ(ValueCount(channel, "attribute_mapping"), 8);

  Values mapping;
  ASSERT_EQ(client().GetValues(channel, "attribute_mapping", 1, 8, &mapping).code, 0);
  ASSERT_EQ(mapping.type, kDtReference);
  ASSERT_EQ(mapping.references.size(), 8u);
  const Reference& name = mapping.references[1];
  EXPECT_EQ(name.entity(), "attribute_map");
  // The entity takes id n and its eight attributes n + 1 to n + 8, so the attribute at index 1 has
  // n + 2.
  EXPECT_EQ(name.id(), channel.id() + 2) << "ids run on from the entity to its attributes";
  EXPECT_EQ(Strings(name, "attribute_name"), std::vector<std::string>{"name"});
  EXPECT_EQ(ValueCount(name, "alias_names"), 1);
  EXPECT_EQ(Strings(name, "alias_names"), std::vector<std::string>{"ChnName"});

  // The environment lists the same entities.
  std::vector<Reference> environment;
  ASSERT_EQ(client().GetInstances("environment", 0, 1, &environment).code, 0);
  ASSERT_EQ(environment.size(), 1u);
  Values all;
  // Value positions count from 1, so start 8 names the same entity as entities[7] above.
  ASSERT_EQ(client().GetValues(environment[0], "entity_mapping", 8, 1, &all).code, 0);
  ASSERT_EQ(all.references.size(), 1u);
  EXPECT_EQ(all.references[0].id(), channel.id());
}

TEST_F(NameMapTest, SecondLoadAddsTheTableAgainUnderNewIds) {
  Load();
  Load();
  EXPECT_EQ(Count("name_map"), 24);
  EXPECT_EQ(Count("attribute_map"), 144);
  std::vector<Reference> entities = List("name_map");
  ASSERT_EQ(entities.size(), 24u);
  EXPECT_EQ(Strings(entities[7], "entity_name"), std::vector<std::string>{"ZELChannel"});
  // The second copy follows the first 12 entities, which puts its channel entity at 12 + 7 = 19.
  EXPECT_EQ(Strings(entities[19], "entity_name"), std::vector<std::string>{"ZELChannel"});
  EXPECT_LT(entities[7].id(), entities[19].id());
}

TEST_F(NameMapTest, ListingSkipsAndStops) {
  Load();
  // Skipping stops at the end of the list: of 12 entities, a skip of 30 reports 12 skipped and
  // lists none, and a skip of 10 leaves 2 although 5 were asked for. The environment gives its
  // instance for skip 0 and max 1; the two other windows tried here list nothing, answer code 0
  // and leave skipped unwritten.
  struct Case {
    const char* entity;
    int32_t skip, max;
    int32_t skipped;  // -1: not written
    size_t count;
  } const kCases[] = {
      {"name_map", 12, 5, 12, 0},      {"name_map", 30, 5, 12, 0},   {"name_map", 10, 5, 10, 2},
      {"attribute_map", 70, 5, 70, 2}, {"environment", 0, 2, -1, 0}, {"environment", 1, 1, -1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.entity) + " skip " + std::to_string(c.skip) + " max " +
                 std::to_string(c.max));
    std::vector<Reference> refs;
    int32_t skipped = -1;
    Result r = client().GetInstances(c.entity, c.skip, c.max, &refs, &skipped);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(refs.size(), c.count);
    for (const Reference& ref : refs) EXPECT_EQ(ref.entity(), c.entity);
  }
}

TEST_F(NameMapTest, OtherCaseIsDeclinedAndNeverLoadedDeclinesAll) {
  // Not loaded: the driver answers the three as entities it does not know.
  for (const char* entity : {"environment", "name_map", "attribute_map"}) {
    EXPECT_EQ(Count(entity), 0) << entity;
    std::vector<Reference> refs;
    // Skip 0 and max 1 is the request that does list the environment once loaded, so an empty
    // answer here comes from the missing load and not from the window.
    ASSERT_EQ(client().GetInstances(entity, 0, 1, &refs).code, 0);
    EXPECT_TRUE(refs.empty()) << entity;
  }
  Load();
  // Entity names are matched with regard to case; a name in other case gets count 0 and code 0,
  // not an error.
  EXPECT_EQ(Count("Name_Map"), 0);
  EXPECT_EQ(Count("Environment"), 0);
  EXPECT_EQ(Count("name_map"), 12);
}

TEST_F(NameMapTest, ReferencesTheHostFailsToMake) {
  Load();
  // A listing keeps the slot of a reference that was not made.
  std::vector<Reference> refs;
  // Armed right before the listing, so the one failure hits its first reference: slot 0 is empty
  // and slots 1 and 2 are filled.
  VekHostFailNextCreations(1);
  ASSERT_EQ(client().GetInstances("name_map", 0, 3, &refs).code, 0);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_FALSE(refs[0]);
  EXPECT_TRUE(refs[1]);
  EXPECT_TRUE(refs[2]);

  // The environment's one instance is not listed when it cannot be made.
  std::vector<Reference> environment;
  VekHostFailNextCreations(1);
  ASSERT_EQ(client().GetInstances("environment", 0, 1, &environment).code, 0);
  EXPECT_TRUE(environment.empty());

  // Its entity mapping leaves a failed reference out.
  ASSERT_EQ(client().GetInstances("environment", 0, 1, &environment).code, 0);
  ASSERT_EQ(environment.size(), 1u);
  Values mapping;
  VekHostFailNextCreations(1);
  ASSERT_EQ(client().GetValues(environment[0], "entity_mapping", 1, 3, &mapping).code, 0);
  // Three values were requested and one creation failed, which leaves 2 with no empty slot, unlike
  // the name_map listing above.
  EXPECT_EQ(mapping.references.size(), 2u);
}

}  // namespace
}  // namespace vekhost
