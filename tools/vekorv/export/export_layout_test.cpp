/*
 * Checks the names and the layout that channels get on export. The naming tests hand literal texts
 * to the name functions; the layout tests build lists of ChannelShape, run LayOut and compare its
 * places and dimensions with the expected ones. Table rows carry a text that a failure prints, so
 * the row at fault can be told. Nothing is shared between tests, but where a test passes a list of
 * taken names, each result depends on the names already in it, so the order of those calls
 * matters.
 */
#include "tools/vekorv/export/export_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace vekcli {
namespace {

TEST(ExportLayoutTest, MatlabNames) {
  // Some literals are split after a hex escape: a letter such as e or b is itself a hex digit and
  // would otherwise be read as part of the escape.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"Speed", "Speed"},
      {"Pressure A", "Pressure_A"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Groesse"},
      {"\xC3\x84nderung \xC3\x9C"
       "ber",
       "Aenderung_Ueber"},
      {"2nd stage", "x2nd_stage"},
      {"_hidden", "x_hidden"},
      {"", "x"},
      {"\xC2\xB5m/s", "x_m_s"},  // a character without a rule is one "_"
      {"a\xE2\x82\xAC"
       "b",
       "a_b"},  // three bytes, one character
      {"sub/deeper/c", "sub_deeper_c"},
      {"\xFF"
       "x",
       "x_x"},  // a byte that is no UTF-8
  };
  // MatlabName returns a std::string, so contents are compared here, not pointers.
  for (const auto& c : cases) EXPECT_EQ(MatlabName(c.text), c.name) << c.text;
  EXPECT_EQ(MatlabName(std::string(70, 'a')), std::string(63, 'a'));
}

TEST(ExportLayoutTest, UniqueMatlabNames) {
  // The list grows with every call: the first "units" leaves "units_2" in it, which is why the
  // second has to go on to "units_3".
  std::vector<std::string> taken = {"units", "names"};
  EXPECT_EQ(UniqueMatlabName("units", &taken), "units_2");
  EXPECT_EQ(UniqueMatlabName("units", &taken), "units_3");
  EXPECT_EQ(UniqueMatlabName("end", &taken), "end_2");  // a keyword is no field name
  EXPECT_EQ(UniqueMatlabName("Speed", &taken), "Speed");
  std::string longName(63, 'b');
  EXPECT_EQ(UniqueMatlabName(longName, &taken), longName);
  // The name is now taken at its full 63 characters, so two of them make room for "_2": 61 + 2 =
  // 63.
  EXPECT_EQ(UniqueMatlabName(longName, &taken), std::string(61, 'b') + "_2");
}

TEST(ExportLayoutTest, NetcdfNames) {
  const struct {
    const char* name;
    const char* netcdf;
  } cases[] = {
      {"Speed", "Speed"},
      {"Pressure A", "Pressure A"},
      {"Druck/Kanal", "Druck_Kanal"},
      {"tab\there", "tab_here"},
      {"trailing  ", "trailing__"},
      {" leading", "_ leading"},
      {"-minus", "_-minus"},
      {"2nd", "2nd"},
      {"\xC2\xB5m", "\xC2\xB5m"},
      {"", "channel_7"},
  };
  // The number 7 shows only in the row of the empty name; the other rows must come out without it.
  for (const auto& c : cases) EXPECT_EQ(NetcdfName(c.name, 7), c.netcdf) << c.name;
  // Cut to 255 bytes without splitting a character: a name of 256 bytes does not read back.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA4";
  // 200 characters of two bytes are 400 bytes. 255 is odd, so 127 whole characters fit, 254 bytes;
  // with the one-byte "a" in front the same 127 fill 255 exactly.
  EXPECT_EQ(NetcdfName(umlauts, 1).size(), 254u);
  EXPECT_EQ(NetcdfName("a" + umlauts, 1).size(), 255u);
  EXPECT_EQ(NetcdfName(std::string(256, 'x'), 1), std::string(255, 'x'));
  EXPECT_EQ(NetcdfName(std::string(255, 'x'), 1), std::string(255, 'x'));
}

TEST(ExportLayoutTest, NamesStayUniqueAndShortAfterCutting) {
  // Two channels that differ only past byte 255, and a third of the cut name: each suffix
  // takes the place of the name's end, and no name passes 255 bytes.
  const std::string base(255, 'B');
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";
  // Each channel is implicit and strict, so each is a coordinate and its variable also names a
  // dimension. The lengths differ to keep the channels from sharing one. The suffix is the
  // channel's number counted from 1, hence "_2" for places[1].
  Layout l = LayOut({{base + "1", true, false, false, 3},
                     {base + "2", true, false, false, 4},
                     {base, true, false, false, 5},
                     {umlauts + "1", true, false, false, 6},
                     {umlauts + "2", true, false, false, 7}});
  ASSERT_EQ(l.places.size(), 5u);
  EXPECT_EQ(l.places[0].variable, base);
  EXPECT_EQ(l.places[1].variable, std::string(253, 'B') + "_2");
  EXPECT_EQ(l.places[2].variable, std::string(253, 'B') + "_3");
  std::string cut;
  // The suffix "_5" leaves 255 - 2 = 253 bytes for the name, and 126 characters take 252 of them.
  // Without a suffix a 127th character fits, as in places[3].
  for (int i = 0; i < 126; ++i) cut += "\xC3\xA4";  // 252 bytes: another character would pass
  EXPECT_EQ(l.places[3].variable, cut + "\xC3\xA4");
  EXPECT_EQ(l.places[4].variable, cut + "_5");
  for (const ChannelPlace& p : l.places) EXPECT_LE(p.variable.size(), kNetcdfNameBytes);

  // A suffix that comes again and again ends in a count instead of growing without end.
  std::vector<std::string> taken;
  // "x" with k suffixes takes 1 + 2k bytes, so 127 suffixes reach 255. The 200 calls go well past
  // that, to where appending alone gives no new name.
  for (int i = 0; i < 200; ++i) taken.push_back(UniqueNetcdfName("x", "_1", taken));
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());
  for (const std::string& t : taken) EXPECT_LE(t.size(), kNetcdfNameBytes);
  EXPECT_EQ(taken[1], "x_1");
  EXPECT_EQ(taken[2], "x_1_1");
}

TEST(ExportLayoutTest, CoordinatesAndDimensions) {
  // A row that leaves out the last value expects no auxiliary coordinates, so it checks their
  // absence too.
  struct Expected {
    const char* variable;
    const char* dimension;
    bool coordinate;
    const char* coordinates = "";  // its auxiliary coordinates, blank between
  };
  // The values of a channel follow the order of ChannelShape: name, implicit, time, monotone,
  // length, strict; a row without the last one means strict. In the row of taken names the
  // dimension keeps "length_2" and the third channel, which has the same name, yields and becomes
  // "length_2_3".
  const struct {
    const char* what;
    std::vector<ChannelShape> channels;
    std::vector<Expected> places;
    std::vector<std::pair<std::string, int64_t>> dimensions;
  } cases[] = {
      {"an implicit time channel carries the others",
       {{"Time", true, false, false, 200}, {"Speed", false, false, false, 200}},
       {{"Time", "Time", true}, {"Speed", "Time", false}},
       {{"Time", 200}}},
      {"no coordinate: a dimension per length",
       {{"A", false, false, false, 5},
        {"B", false, false, false, 3},
        {"C", false, false, false, 5}},
       {{"A", "length_5", false}, {"B", "length_3", false}, {"C", "length_5", false}},
       {{"length_5", 5}, {"length_3", 3}}},
      {"a monotone time channel wins over an earlier implicit one",
       {{"n", true, false, false, 4}, {"t", false, true, true, 4}, {"x", false, false, false, 4}},
       {{"n", "n", true}, {"t", "t", true}, {"x", "t", false}},
       {{"n", 4}, {"t", 4}}},
      {"a time channel not marked monotone is an auxiliary coordinate",
       {{"t", false, true, false, 4}, {"x", false, false, false, 4}},
       {{"t", "length_4", false}, {"x", "length_4", false, "t"}},
       {{"length_4", 4}}},
      // Values that repeat or go back, or an undefined value, keep a channel from being a
      // coordinate whatever the header says; the others of its length still name it.
      {"a time channel marked monotone whose values are not",
       {{"t", false, true, true, 3, false}, {"x", false, false, false, 3}},
       {{"t", "length_3", false}, {"x", "length_3", false, "t"}},
       {{"length_3", 3}}},
      {"an implicit channel of increment 0 beside a coordinate of its length",
       {{"n", true, false, false, 3, false},
        {"t", false, true, true, 3},
        {"x", false, false, false, 3},
        {"y", false, false, false, 2}},
       {{"n", "t", false}, {"t", "t", true}, {"x", "t", false, "n"}, {"y", "length_2", false}},
       {{"t", 3}, {"length_2", 2}}},
      {"two auxiliary coordinates of one length",
       {{"a", true, false, false, 2, false},
        {"b", false, true, true, 2, false},
        {"x", false, false, false, 2}},
       {{"a", "length_2", false}, {"b", "length_2", false}, {"x", "length_2", false, "a b"}},
       {{"length_2", 2}}},
      {"names taken by another channel or by a dimension",
       {{"Same", false, false, false, 2},
        {"Same", false, false, false, 2},
        {"length_2", false, false, false, 2}},
       {{"Same", "length_2", false},
        {"Same_2", "length_2", false},
        {"length_2_3", "length_2", false}},
       {{"length_2", 2}}},
      {"an empty channel",
       {{"", false, false, false, 0}},
       {{"channel_1", "length_0", false}},
       {{"length_0", 0}}},
  };
  for (const auto& c : cases) {
    Layout l = LayOut(c.channels);
    // An assertion that ends the test, since the loop below indexes both lists by the same i.
    ASSERT_EQ(l.places.size(), c.places.size()) << c.what;
    for (size_t i = 0; i < c.places.size(); ++i) {
      EXPECT_EQ(l.places[i].variable, c.places[i].variable) << c.what;
      EXPECT_EQ(l.places[i].dimension, c.places[i].dimension) << c.what;
      EXPECT_EQ(l.places[i].coordinate, c.places[i].coordinate) << c.what;
      std::string named;
      // Joined in the order given, so "a b" also checks that auxiliary coordinates come in channel
      // order.
      for (const std::string& a : l.places[i].coordinates) named += (named.empty() ? "" : " ") + a;
      EXPECT_EQ(named, c.places[i].coordinates) << c.what << ": " << c.places[i].variable;
    }
    // Compares the whole list, so the order in which dimensions are defined counts as well as
    // their lengths.
    EXPECT_EQ(l.dimensions, c.dimensions) << c.what;
  }
}

}  // namespace
}  // namespace vekcli
