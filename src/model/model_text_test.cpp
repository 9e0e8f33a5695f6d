// The model text as a table: the lines whose blanks a careless edit would lose.
#include "model/model_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(ModelText, OpensWithTheSchemaAndClosesIt) {
  EXPECT_STREQ(kModelText[0], "SCHEMA SFP_Plugin;");
  EXPECT_STREQ(kModelText[kModelLineCount - 1], "END_SCHEMA;");
}

// Lines (counted from 1) that are one blank, and lines that end in a blank after other text:
// both are part of the text the host reads, and nothing else has such blanks.
TEST(ModelText, BlanksStandOnlyWhereTheyBelong) {
  const std::set<int> kOneBlank = {54, 72, 252, 260};
  const std::set<int> kEndInBlank = {206, 209, 210, 211, 212, 213, 214};
  std::set<int> oneBlank, endInBlank;
  for (int i = 0; i < kModelLineCount; ++i) {
    const char* line = kModelText[i];
    ASSERT_NE(line, nullptr) << "line " << i + 1;
    const size_t n = std::strlen(line);
    EXPECT_EQ(std::strpbrk(line, "\r\n\t"), nullptr) << "line " << i + 1;
    if (n == 1 && line[0] == ' ') {
      oneBlank.insert(i + 1);
    } else if (n > 0 && line[n - 1] == ' ') {
      endInBlank.insert(i + 1);
    }
  }
  EXPECT_EQ(oneBlank, kOneBlank);
  EXPECT_EQ(endInBlank, kEndInBlank);
}

// A few lines from each section, by number: a line lost or doubled shifts all that follow.
TEST(ModelText, LinesStandAtTheirNumbers) {
  struct Case {
    int number;
    const char* line;
  } const kCases[] = {
      {40, "(* meaning: YYYYMMDDhhmmsslllcccnnn...."},
      {53, "(* START OF APPLICATIONMODEL FOR ORV *)"},
      {55, "ENTITY dirabstract SUBTYPE OF (aoany);"},
      {67, " SUBTYPE OF (dirabstract);"},
      {97, "(* END OF APPLICATIONMODEL FOR ORV *)"},
      {139, "ENTITY ZELMatrix SUBTYPE OF (aomeasurement);"},
      {142, "  dataset_comments : LIST [0:?] OF DataSetComment;  (* 102 & 106 *)"},
      {146, "  HdType           : t_string;                (* 1   *)"},
      {183, "ENTITY ZELChannel SUBTYPE OF (aomeasurementquantity);"},
      {188, "  ChnDataFile            : OPTIONAL t_string;"},
      {241, "  measurement         : ZELMatrix FOR measurement_quantities;"},
      {254, "  submatrix            : submatrix for local_columns;"},
      {262, "  ZELMatrix: ZELMatrix FOR dataset_comments;"},
      {265, "(* END OF APPLICATIONMODEL FOR ZELWIN DAT *)"},
      {266, ""},
  };
  for (const Case& c : kCases) EXPECT_STREQ(kModelText[c.number - 1], c.line) << c.number;
}

}  // namespace
