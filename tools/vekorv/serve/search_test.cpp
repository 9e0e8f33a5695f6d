/*
 * Runs FindIn over a small archive built in memory and ParseSearchDate over a table of texts. The
 * archive mixes dated, undated and broken records, so the words, the date range and the narrowing
 * of channels can each be seen in which paths and channel names come back.
 */
#include "tools/vekorv/serve/search.h"

#include <gtest/gtest.h>

namespace vekserve {
namespace {

// The expected paths follow the order of these records, since FindIn keeps the order it is given.
std::vector<SearchRecord> Archive() {
  std::vector<SearchRecord> all(4);
  all[0].path = "bench1/run_A.dat";
  all[0].title = "Cold start";
  all[0].clock = 1793529000;  // 2026-11-01 10:30
  // The fields are name, unit, type, key, number and length, in the order of their declaration.
  all[0].channels = {{"Time", "s", "", "t0", 1, 10}, {"EngineSpeed", "1/min", "REAL32", "s0", 2, 10},
                     {"Torque", "Nm", "INT16", "q0", 3, 10}};
  all[1].path = "bench2/run_b.dat";
  all[1].title = "Warm run";
  all[1].channels = {{"Speed", "km/h", "REAL64", "s1", 1, 5}};
  all[2].path = "bench2/broken.dat";
  all[2].error = "no measurement";
  all[3].path = "bench3/late.dat";
  all[3].clock = 1796000000;  // 2026-11-30
  all[3].channels = {{"Pressure", "bar", "REAL64", "p3", 1, 5}};
  return all;
}

// Leaves the limit at its default of 200, far above the four records, so *more has to come back
// false unless a test lowers it.
SearchQuery Q(std::string text, std::optional<double> from = {}, std::optional<double> to = {}) {
  SearchQuery q;
  q.text = std::move(text);
  q.from = from;
  q.to = to;
  return q;
}

TEST(Search, WordsDatesAndTheChannelsKept) {
  const std::vector<SearchRecord> all = Archive();
  struct Case {
    const char* what;
    SearchQuery q;
    std::vector<std::string> paths;
    // Compared with the first hit only: for "speed" that is run_A.dat, narrowed to EngineSpeed,
    // while the channels of the second hit are not looked at.
    std::vector<std::string> channelsOfFirst;
  } cases[] = {
      {"a channel name, any case", Q("speed"), {"bench1/run_A.dat", "bench2/run_b.dat"},
       {"EngineSpeed"}},
      {"every word must be found", Q("speed warm"), {"bench2/run_b.dat"}, {"Speed"}},
      {"a word of the path keeps every channel", Q("RUN_a"), {"bench1/run_A.dat"},
       {"Time", "EngineSpeed", "Torque"}},
      {"a word of the title", Q("cold torque"), {"bench1/run_A.dat"}, {"Torque"}},
      {"a broken file is found by its name", Q("broken"), {"bench2/broken.dat"}, {}},
      {"nothing", Q("nowhere"), {}, {}},
      {"a date range leaves out the undated", Q("", 1793491200, 1793577599),
       {"bench1/run_A.dat"}, {"Time", "EngineSpeed", "Torque"}},
      {"from alone", Q("", 1793577600, std::nullopt), {"bench3/late.dat"}, {"Pressure"}},
      {"words and dates", Q("pressure", std::nullopt, 1793577599), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as true so that the check below fails if FindIn does not reset it; the limit test
    // starts from false for the same reason.
    bool more = true;
    std::vector<SearchRecord> hits = FindIn(all, c.q, &more);
    EXPECT_FALSE(more);
    std::vector<std::string> paths, channels;
    for (const SearchRecord& h : hits) paths.push_back(h.path);
    EXPECT_EQ(paths, c.paths);
    if (!hits.empty())
      for (const auto& ch : hits[0].channels) channels.push_back(ch.name);
    EXPECT_EQ(channels, c.channelsOfFirst);
  }
  // The limit stops the list and says that there is more.
  SearchQuery q = Q("bench");
  // All four paths hold "bench", so the third match meets a full list and sets more.
  q.limit = 2;
  bool more = false;
  EXPECT_EQ(FindIn(all, q, &more).size(), 2u);
  EXPECT_TRUE(more);
}

TEST(Search, Dates) {
  // The seconds count only where ok is true. The 10:30 case sets endOfDay and still expects
  // 1793529000, since a given time is not moved to the end of its day.
  struct Case {
    const char* text;
    bool endOfDay;
    bool ok;
    double seconds;
  } cases[] = {
      {"1970-01-01", false, true, 0},
      {"1970-01-01", true, true, 86399.999},
      {"2026-11-01 10:30", true, true, 1793529000},
      {"2026-11-01T10:30:15", false, true, 1793529015},
      {"2024-02-29", false, true, 1709164800},
      {"2026-02-29", false, false, 0},
      {"2026-04-31", false, false, 0},
      {"2026-13-01", false, false, 0},
      {"2026-11-01 24:00", false, false, 0},
      {"2026-11-1", false, false, 0},
      {"2026-11-01 10:3", false, false, 0},
      {"2026-11-01 10:30:1", false, false, 0},
      {"2026-11-01x", false, false, 0},
      {"", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double s = -1;
    EXPECT_EQ(ParseSearchDate(c.text, c.endOfDay, &s), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(s, c.seconds);
    }
  }
}

}  // namespace
}  // namespace vekserve
