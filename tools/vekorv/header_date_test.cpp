/*
 * Checks how an answer text of the driver becomes HeaderDates. A table pairs raw answers with the
 * texts, the WithoutFormat result and the joined text they must give, and one loop parses each
 * answer and compares. The answers are fixed texts, so nothing here calls a driver.
 */
#include "tools/vekorv/header_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vekcli {
namespace {

// Puts a body inside the response element; the case that holds a request spells out its whole text
// instead.
std::string Answer(const std::string& body) {
  return "<method><HeaderDateGetresponse>" + body + "</HeaderDateGetresponse></method>";
}

TEST(HeaderDatesTest, TheAnswerOfTheDriver) {
  struct Case {
    std::string answer;
    bool known, withoutFormat;
    std::string date, time, format, joined;
  };
  // WithoutFormat needs an answer that is known: the last three rows have an empty format too and
  // still expect false.
  const std::vector<Case> cases = {
      {Answer("<date>17.03.2021</date><time>12:34:56</time><format>#dd.mm.yyyy</format>"), true,
       false, "17.03.2021", "12:34:56", "#dd.mm.yyyy", "17.03.2021 12:34:56"},
      {Answer("<date>17.03.2021</date><time></time><format></format>"), true, true, "17.03.2021",
       "", "", "17.03.2021"},
      {Answer("<date></date><time>12:00</time><format></format>"), true, true, "", "12:00", "",
       "12:00"},
      // Entities back to their characters; a Windows-1252 text becomes UTF-8.
      {Answer("<date>&lt;R&amp;D&gt; M\xE4rz</date><time></time><format></format>"), true, true,
       "<R&D> M\xC3\xA4rz", "", "", "<R&D> M\xC3\xA4rz"},
      // No texts (a key of no measurement), a driver without the method, a broken answer.
      {Answer(""), false, false, "", "", "", ""},
      {"<method><HeaderDateGet><instkey>k</instkey></HeaderDateGet></method>", false, false, "", "",
       "", ""},
      {Answer("<date>17.03.2021</date><time>"), false, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // The trace names the raw answer, so a failed check shows its row.
    SCOPED_TRACE(c.answer);
    const HeaderDates d = ParseHeaderDates(c.answer);
    EXPECT_EQ(d.known, c.known);
    EXPECT_EQ(d.WithoutFormat(), c.withoutFormat);
    EXPECT_EQ(d.date, c.date);
    EXPECT_EQ(d.time, c.time);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.Joined(), c.joined);
  }
}

}  // namespace
}  // namespace vekcli
