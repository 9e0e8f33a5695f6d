/*
 * Tests the path by which a stored integer channel keeps its type. ParseStoredScaling turns an
 * answer text into a StoredScaling, PlanRaw derives a RawPlan from that, and StoredOf and
 * FillChooser both work from the plan: one takes a scaled double back to its stored integer, the
 * other finds a fill value among the unused integers. The tests after the first build their
 * scalings directly instead of parsing them.
 */
#include "tools/vekorv/export/export_raw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vekcli {
namespace {

// With raw set, noValue is compared with the stored integer; otherwise it is compared with the
// scaled value.
StoredScaling Scaling(const std::string& type, double factor, double offset, double noValue,
                      bool raw = false) {
  StoredScaling s;
  s.known = true;
  s.type = type;
  s.factor = factor;
  s.offset = offset;
  s.noValue = noValue;
  s.rawNoValue = raw;
  return s;
}

TEST(ExportRawTest, TheAnswerOfTheDriver) {
  StoredScaling s = ParseStoredScaling(
      "<method><ChannelScalingGetresponse><factor>0.001</factor><offset>-5</offset><novalue>"
      "1.7976931348623157e+308</novalue><rawnovalue>1</rawnovalue><type>INT16</type>"
      "</ChannelScalingGetresponse></method>");
  EXPECT_TRUE(s.known);
  EXPECT_EQ(s.type, "INT16");
  EXPECT_EQ(s.factor, 0.001);
  EXPECT_EQ(s.offset, -5);
  EXPECT_EQ(s.noValue, 1.7976931348623157e+308);
  EXPECT_TRUE(s.rawNoValue);
  // An implicit channel, an unknown method (the text comes back as it was), a bad number.
  for (const char* answer :
       {"<method><ChannelScalingGetresponse></ChannelScalingGetresponse></method>",
        "<method><ChannelScalingGet><instkey>k</instkey></ChannelScalingGet></method>",
        "<factor>1,5</factor><offset>0</offset><novalue>0</novalue><rawnovalue>0</rawnovalue>"
        "<type>INT16</type>"})
    EXPECT_FALSE(ParseStoredScaling(answer).known) << answer;
}

TEST(ExportRawTest, PlansOfStoredTypes) {
  // The largest double marks a channel that has no NoValue, so these rows expect a fill only where
  // the type itself leaves one free.
  const double kMax = 1.7976931348623157e+308;
  const struct {
    const char* what;
    StoredScaling s;
    bool integer, scaled, hasFill;
    // The stored integer behind the NoValue: -37.768 is -32768 * 0.001 - 5, so the fill is -32768.
    // For 7.1 it would be (7.1 - 100) / 0.25 = -371.6, which is no integer, hence no fill.
    int64_t fill;
  } cases[] = {
      {"scaled, NoValue in the band of -32768", Scaling("INT16", 0.001, -5, -37.768), true, true,
       true, -32768},
      {"NoValue of the stored value", Scaling("INT16", 0.25, 100, 7, true), true, true, true, 7},
      {"the same NoValue tested on scaled values is none", Scaling("INT16", 0.25, 100, 7.1), true,
       true, false, 0},
      {"a NoValue beyond the type", Scaling("WORD8", 1, 0, 256), true, false, false, 0},
      {"a NoValue between two stored values", Scaling("WORD16", 1, 0, 65533.5), true, false, false,
       0},
      {"no NoValue", Scaling("INT32", 1, 0, kMax), true, false, false, 0},
      {"a factor within the last bit of 1 is no scaling",
       Scaling("INT16", 1.0000000000000002, 0, -1), true, false, true, -1},
      {"an offset alone scales", Scaling("INT16", 1, 0.5, kMax), true, true, false, 0},
      {"TWOC12 never gives 65535", Scaling("TWOC12", 0.01, -20.48, kMax), true, true, true, 65535},
      {"WORD32 at its top", Scaling("WORD32", 1, 0, 4294967295.0), true, false, true, 4294967295},
      {"float channels stay float", Scaling("REAL32", 2, 0, 0), false, false, false, 0},
      {"unknown", StoredScaling(), false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RawPlan p = PlanRaw(c.s);
    EXPECT_EQ(p.integer, c.integer);
    // For float and unknown rows the remaining columns are placeholders that are not compared.
    if (!p.integer) continue;
    EXPECT_EQ(p.scaled, c.scaled);
    EXPECT_EQ(p.hasFill, c.hasFill);
    if (c.hasFill) {
      EXPECT_EQ(p.fill, c.fill);
    }
  }
}

TEST(ExportRawTest, StoredIntegersComeBackOnlyWhenExact) {
  const RawPlan scaled = PlanRaw(Scaling("INT16", 0.001, -5, 0));
  int64_t k = 0;
  ASSERT_TRUE(StoredOf(scaled, 1234 * 0.001 + -5, &k));
  EXPECT_EQ(k, 1234);
  ASSERT_TRUE(StoredOf(scaled, -32768 * 0.001 + -5, &k));
  EXPECT_EQ(k, -32768);
  EXPECT_FALSE(StoredOf(scaled, 1234.5 * 0.001 - 5, &k));        // between two stored values
  EXPECT_FALSE(StoredOf(scaled, 32768 * 0.001 - 5, &k));         // beyond the type
  // Rounding to the nearest integer would still give 1234 here, so the match has to be on the
  // rescaled double, far closer than 1e-12.
  EXPECT_FALSE(StoredOf(scaled, 1234 * 0.001 - 5 + 1e-12, &k));  // not what the reader makes
  const RawPlan twoc = PlanRaw(Scaling("TWOC12", 1, 0, 0));
  // TWOC12 ends at 4095, which leaves 65535 free as its fill in the plan test.
  EXPECT_TRUE(StoredOf(twoc, 4095, &k));
  EXPECT_FALSE(StoredOf(twoc, 4096, &k));
  EXPECT_FALSE(StoredOf(twoc, -1, &k));
  EXPECT_FALSE(StoredOf(twoc, 2.5, &k));
}

TEST(ExportRawTest, TheFillValueIsOneNoStoredValueTakes) {
  // 1e300 lies outside WORD8, so the plan brings no fill of its own.
  const RawPlan word8 = PlanRaw(Scaling("WORD8", 1, 0, 1e300));
  int64_t fill = 0;
  FillChooser none(word8);
  ASSERT_TRUE(none.Choose(&fill));
  EXPECT_EQ(fill, 255);
  FillChooser top(word8);
  // The search goes down from the top: 255 and 254 are taken, so 253 is next.
  for (int64_t v : {255, 254, 0, 3}) top.Use(v);
  ASSERT_TRUE(top.Choose(&fill));
  EXPECT_EQ(fill, 253);
  // Every candidate at the top taken: the lowest unused one.
  FillChooser full(word8);
  for (int64_t v = 0; v <= 255; ++v)
    if (v != 2) full.Use(v);
  ASSERT_TRUE(full.Choose(&fill));
  EXPECT_EQ(fill, 2);
  // Now all 256 values are taken and Choose has to report failure.
  full.Use(2);
  EXPECT_FALSE(full.Choose(&fill));
  const RawPlan int32 = PlanRaw(Scaling("INT32", 1, 0, 1e300));
  FillChooser wide(int32);
  wide.Use(INT32_MAX);
  wide.Use(0);
  ASSERT_TRUE(wide.Choose(&fill));
  EXPECT_EQ(fill, INT32_MAX - 1);
}

}  // namespace
}  // namespace vekcli
