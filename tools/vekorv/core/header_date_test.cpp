/*
 * Table-driven tests for the two parsers of header dates, which run on literal texts and need no
 * driver. The first table feeds whole answers to ParseHeaderDates and compares each field, the
 * joined text and the two flags. The second feeds date and time pairs to ReadCommonForm, where a
 * row says either which fields come out or that nothing does.
 */
#include "tools/vekorv/core/header_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vekcli {
namespace {

std::string Answer(const std::string& body) {
  return "<method><HeaderDateGetresponse>" + body + "</HeaderDateGetresponse></method>";
}

TEST(HeaderDatesTest, TheAnswerOfTheDriver) {
  struct Case {
    std::string answer;
    bool known, withoutFormat;
    std::string date, time, format, joined;
  };
  // An empty element still counts as present: the rows with an empty format are known but without
  // a format. In the last row the time is never closed, so the date already found must come back
  // empty too.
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
    // Names the row's input in a failure message, since all rows share the same checks.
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

TEST(HeaderDatesTest, TheCommonFormOfAHeaderWithoutFormat) {
  struct Case {
    std::string date, time;
    bool read;
    int year, month, day, hour, minute;
    double second;
  };
  // Rejected rows leave out the numbers, which are then zero and not compared. 29.02. passes in
  // 2024 and fails in 2023, which tests the leap year rule.
  const std::vector<Case> cases = {
      {"22.12.2026", "09:30:00", true, 2026, 12, 22, 9, 30, 0},
      {"1.2.2027", "7:05", true, 2027, 2, 1, 7, 5, 0},
      {" 29.02.2024 ", "23:59:59.25", true, 2024, 2, 29, 23, 59, 59.25},
      {"22.12.2026", "", true, 2026, 12, 22, 0, 0, 0},
      // Not the common form, or out of range: no date rather than a wrong one.
      {"29.02.2023", "", false},
      {"31.04.2026", "", false},
      {"22.13.2026", "", false},
      {"22.12.26", "", false},
      {"2026-12-22", "", false},
      {"22.12.2026", "24:00:00", false},
      {"22.12.2026", "09:60", false},
      {"22.12.2026", "09:30:61", false},
      {"22.12.2026", "9.30", false},
      {"22.12.2026", "09:30:00 PM", false},
      {"", "09:30:00", false},
      {"22/12/2026", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + " | " + c.time);
    const std::optional<CivilTime> t = ReadCommonForm(c.date, c.time);
    // The assertion ends the whole test on a mismatch, so the checks below never read an empty
    // result for a row that expects a date.
    ASSERT_EQ(t.has_value(), c.read);
    if (!t) continue;
    EXPECT_EQ(t->year, c.year);
    EXPECT_EQ(t->month, c.month);
    EXPECT_EQ(t->day, c.day);
    EXPECT_EQ(t->hour, c.hour);
    EXPECT_EQ(t->minute, c.minute);
    // The seconds are a sum of whole and fraction in floating point, so they are compared with a
    // tolerance of a few units in the last place.
    EXPECT_DOUBLE_EQ(t->second, c.second);
  }
}

}  // namespace
}  // namespace vekcli
