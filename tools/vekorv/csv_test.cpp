/*
 * Checks the text that CsvWriter produces: quoting, the forms of an undefined value, rows of one
 * empty field, and output larger than the buffer. The short cases fill a writer through Write and
 * compare the complete result.
 */
#include "tools/vekorv/csv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/vekorv/core/text.h"

namespace vekcli {
namespace {

std::string Write(UndefinedAs undefined, void (*fill)(CsvWriter&)) {
  std::ostringstream out;
  {
    // The inner block ends the writer's life, and its destructor flushes, before the text is taken
    // from the stream.
    CsvWriter csv(out, undefined);
    fill(csv);
  }
  return out.str();
}

TEST(CsvWriterTest, QuotesOnlyFieldsThatNeedIt) {
  std::string text = Write(UndefinedAs::kEmpty, [](CsvWriter& csv) {
    csv.Text("Time");
    csv.Text("a,b");
    csv.Text("say \"hi\"");
    csv.Text("two\nlines");
    csv.Text("");
    csv.EndRow();
  });
  EXPECT_EQ(text, "Time,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\n");
}

TEST(CsvWriterTest, UndefinedValueInEachForm) {
  auto fill = [](CsvWriter& csv) {
    csv.Number(1.5);
    csv.Number(kUndefined);
    csv.Empty();
    csv.Number(-0.25);
    csv.EndRow();
  };
  // Only the undefined number changes with the mode; the field from Empty stays empty in all
  // three.
  EXPECT_EQ(Write(UndefinedAs::kEmpty, fill), "1.5,,,-0.25\n");
  EXPECT_EQ(Write(UndefinedAs::kNan, fill), "1.5,nan,,-0.25\n");
  EXPECT_EQ(Write(UndefinedAs::kRaw, fill), "1.5,1.1111111e+300,,-0.25\n");
}

// A row of one empty field would read back as no field at all.
TEST(CsvWriterTest, RowOfOneEmptyFieldIsQuoted) {
  EXPECT_EQ(Write(UndefinedAs::kEmpty,
                  [](CsvWriter& csv) {
                    csv.Number(kUndefined);
                    csv.EndRow();
                    csv.Text("");
                    csv.EndRow();
                    csv.Number(2);
                    csv.EndRow();
                    // Two empty fields already show as a comma, so this row gets no quotes.
                    csv.Empty();
                    csv.Empty();
                    csv.EndRow();
                  }),
            "\"\"\n\"\"\n2\n,\n");
}

// Rows beyond the writer's buffer reach the stream whole and in order.
TEST(CsvWriterTest, LongOutputArrivesInOrder) {
  std::ostringstream out;
  {
    CsvWriter csv(out);
    // These rows come to a few megabytes, so the buffer is flushed several times along the way.
    for (int i = 0; i < 300000; ++i) {
      csv.Number(i);
      csv.Number(i * 0.5);
      csv.EndRow();
    }
  }
  std::istringstream in(out.str());
  std::string line;
  int i = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line, Shortest(i) + "," + Shortest(i * 0.5));
    ++i;
  }
  // Rows missing at the end would pass the comparison in the loop; only the count reveals them.
  EXPECT_EQ(i, 300000);
}

}  // namespace
}  // namespace vekcli
