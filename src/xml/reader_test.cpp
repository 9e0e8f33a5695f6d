/*
 * Pins down the narrow syntax of ToXMLReader and ParseAttributes, largely through tables that pair
 * a text with its exact result. Walk and Parse turn a whole text into a vector, so a single
 * comparison covers values, order and number of entries. Malformed texts have rows too, because
 * the reader reports no error and just yields fewer elements or unusual tokens. Other tests follow
 * one reader through Init and Next, which move its position, and Find, which does not.
 */
#include "xml/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Element {
  std::string name;
  std::string attribute_text;
  std::string content;
  bool operator==(const Element&) const = default;
};

// GoogleTest finds this overload through the namespace of Element. PrintToString quotes and
// escapes the texts, so blanks and line breaks stay visible in a failure message.
void PrintTo(const Element& e, std::ostream* os) {
  *os << "{" << testing::PrintToString(e.name) << ", " << testing::PrintToString(e.attribute_text)
      << ", " << testing::PrintToString(e.content) << "}";
}

std::vector<Element> Walk(const std::string& text) {
  std::vector<Element> out;
  // The flag is false so that the first Next reads the first element; with true the loop would
  // start at the second.
  ToXMLReader reader(text, false);
  while (reader.Next()) out.push_back({reader.Name(), reader.AttributeText(), reader.Content()});
  return out;
}

struct WalkCase {
  const char* label;
  std::string text;
  std::vector<Element> expected;
};

// An element counts only if "</name>" follows, and its name runs up to a blank, line break or ">".
// So "<b/>" is named "b/" and ends the walk, because no "</b/>" comes. In the nested case the
// inner "</a>" closes the outer element; the left-over "</a>" is then read as a start tag named
// "/a", which has no end tag, and b is not reached.
TEST(XmlReaderTest, WalksTheTopLevel) {
  const std::vector<WalkCase> cases = {
      {"two elements", "<a>1</a><b x=\"2\">3</b>", {{"a", "", "1"}, {"b", "x=\"2\"", "3"}}},
      {"blanks trimmed", "<a>  v\t </a>", {{"a", "", "v"}}},
      {"line breaks kept", "<a> \nv\r\n\t</a>", {{"a", "", "\nv\r\n"}}},
      {"blanks only", "<a> \t  </a>", {{"a", "", ""}}},
      {"empty", "<a></a>", {{"a", "", ""}}},
      {"nested same name ends at the inner end tag",
       "<a><a>x</a></a><b>2</b>",
       {{"a", "", "<a>x"}}},
      {"children are skipped", "<p><c>1</c></p><q>2</q>", {{"p", "", "<c>1</c>"}, {"q", "", "2"}}},
      {"declaration ends the walk", "<?xml version=\"1.0\"?><a>1</a>", {}},
      {"comment ends the walk", "<!-- note --><a>1</a>", {}},
      {"empty-element tag ends the walk", "<a>1</a><b/><c>3</c>", {{"a", "", "1"}}},
      {"empty-element tag with blank", "<a>1</a><b /><c>3</c>", {{"a", "", "1"}}},
      {"stray > between elements", "<a>1</a> > <b>2</b>", {{"a", "", "1"}, {"b", "", "2"}}},
      {"text between elements", "<a>1</a>junk<b>2</b>tail", {{"a", "", "1"}, {"b", "", "2"}}},
      {"tab before attributes", "<a\tk=1>x</a>", {{"a", "k=1", "x"}}},
      {"line break before attributes", "<a\r\nk=\"1\">x</a>", {{"a", "", "x"}}},
      {"blank before >", "<a >x</a>", {{"a", "", "x"}}},
      {"end tag case matters", "<A>1</a>", {}},
      {"no end tag", "<a>1</a><b>2", {{"a", "", "1"}}},
      {"no closing >", "<a", {}},
      {"> before <", "a>b<", {}},
      {"empty text", "", {}},
      {"content holds < and &", "<a>x < y & z</a>", {{"a", "", "x < y & z"}}},
      {"entities are not decoded", "<a>&lt;b&gt;</a>", {{"a", "", "&lt;b&gt;"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Walk(c.text), c.expected) << c.label;
  }
}

TEST(XmlReaderTest, FirstElementFlagStandsOnTheFirstElement) {
  ToXMLReader reader("<a>1</a><b x=\"2\">3</b>", true);
  EXPECT_EQ(reader.Name(), "a");
  EXPECT_EQ(reader.Content(), "1");
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Name(), "b");
  EXPECT_EQ(reader.AttributeText(), "x=\"2\"");
  EXPECT_EQ(reader.Content(), "3");
  EXPECT_FALSE(reader.Next());
}

// For "<a>1" the start tag is already recorded when the end tag turns out to be missing. Init then
// moves all positions to the end of the text, which empties the accessors and leaves Next no "<"
// to find.
TEST(XmlReaderTest, FirstElementFlagWithoutElementGivesEmptyStrings) {
  for (const std::string text : {"", "plain", "<a>1", "<a k=\"v\">no end", "<?xml?>"}) {
    ToXMLReader reader(text, true);
    EXPECT_EQ(reader.Name(), "") << text;
    EXPECT_EQ(reader.AttributeText(), "") << text;
    EXPECT_EQ(reader.Content(), "") << text;
    EXPECT_FALSE(reader.Next()) << text;
  }
}

// Init also replaces the flag given to the constructor: with false, the first Next answers b and
// not c.
TEST(XmlReaderTest, InitStartsOver) {
  ToXMLReader reader("<a>1</a>", true);
  reader.Init("<b>2</b><c>3</c>", false);
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Name(), "b");
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Name(), "c");
  EXPECT_FALSE(reader.Next());
}

struct FindCase {
  const char* label;
  std::string text;
  std::string name;
  bool found;
  std::string content;
  std::string attribute_text;
};

// The search moves from element to element with Next, so b without its end tag stops it and the c
// inside stays unfound.
TEST(XmlReaderTest, FindLooksAtTheTopLevelOnly) {
  const std::vector<FindCase> cases = {
      {"plain", "<a>1</a><b k=\"v\">2</b>", "b", true, "2", "k=\"v\""},
      {"only inside another element", "<x><inner>1</inner></x>", "inner", false, "", ""},
      {"twice: the first", "<a>1</a><a>2</a>", "a", true, "1", ""},
      {"case matters", "<Name>1</Name>", "name", false, "", ""},
      {"after an element without end tag", "<a>1</a><b>2<c>3</c>", "c", false, "", ""},
      {"empty text", "", "a", false, "", ""},
      {"empty name is never found", "<>1</>", "", false, "", ""},
  };
  for (const auto& c : cases) {
    const ToXMLReader reader(c.text, false);
    // No row expects "unset", so an output that a match left unfilled would show even where the
    // expected text is empty.
    std::string content = "unset";
    std::string attributes = "unset";
    EXPECT_EQ(reader.Find(c.name, &content, &attributes), c.found) << c.label;
    if (c.found) {
      EXPECT_EQ(content, c.content) << c.label;
      EXPECT_EQ(attributes, c.attribute_text) << c.label;
    }
    EXPECT_EQ(reader.FindContent(c.name), c.content) << c.label;
  }
}

// Find walks a second reader over the same text. It can therefore reach a, which this reader has
// passed, while this one stays on b.
TEST(XmlReaderTest, FindLeavesTheReaderWhereItStands) {
  ToXMLReader reader("<a>1</a><b>2</b><c>3</c>", false);
  ASSERT_TRUE(reader.Next());
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.FindContent("a"), "1");
  EXPECT_EQ(reader.Name(), "b");
  EXPECT_EQ(reader.Content(), "2");
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.Name(), "c");
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries come out in the map's order, which ignores case: "flag" precedes "id" although the
// text names it last.
Entries Parse(const std::string& text) {
  const AttributeMap map = ParseAttributes(text);
  return Entries(map.begin(), map.end());
}

struct AttributeCase {
  std::string text;
  Entries expected;  // in map order
};

// Blanks are trimmed before quotes, which makes the two ends of a value differ. For k="v  " the
// pieces join to a quote, v and two blanks, and the blanks now stand at the outer end and go. For
// alias="  My Documents" the opening quote still shields the blanks when they would be trimmed,
// and only then is it stripped.
TEST(XmlReaderTest, ParseAttributesFollowsItsTokenRules) {
  const std::vector<AttributeCase> cases = {
      {"alias=\"my files\"  id=7 flag", {{"alias", "my files"}, {"flag", ""}, {"id", "7"}}},
      {"a='x'  a=\"y\"", {{"a", "y"}}},
      {"Alias=x alias=y", {{"Alias", "y"}}},
      {"b=1 A=2 a=3 c=4", {{"A", "3"}, {"b", "1"}, {"c", "4"}}},
      {"", {}},
      {" \t ", {}},
      {"k=\"v\"", {{"k", "v"}}},
      {"k = \"v\"", {{"k", "v"}}},
      {"k='it is'", {{"k", "it is"}}},
      // Blanks just inside the opening quote are kept (the documents folder's alias has two).
      {"alias=\"  My Documents\"", {{"alias", "  My Documents"}}},
      {"k=\"a\tb\"", {{"k", "a b"}}},           // the tab comes back as one space
      {"k=\"v  \"", {{"k", "v"}}},              // blanks inside the closing quote are lost
      {"k=\"two words", {{"k", "two words"}}},  // no closing quote: to the end
      {"k=\"unclosed", {{"k", "unclosed"}}},
      {"k=\"", {{"k", ""}}},
      {"k=\"\" j=1", {{"j", "1"}, {"k", ""}}},
      {"a b=1", {{"a b", "1"}}},  // no "=" between two names: one name
      {"k=", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"k=a\nj=b", {{"j", "b"}, {"k", "a"}}},
      // The value stops at the CR; the LF then ends an empty name, whose value is "j=b".
      {"k=a\r\nj=b", {{"", "j=b"}, {"k", "a"}}},
      {"k=x\"y", {{"k", "x\"y"}}},  // quotes stripped at the ends only
      {"k==v", {{"k", "v"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(XmlReaderTest, AttributesOfTheCurrentElement) {
  ToXMLReader reader("<root alias=\"my files\" Path='C:\\data'>x</root>", true);
  const AttributeMap map = reader.Attributes();
  ASSERT_EQ(map.size(), 2u);
  // Lookups ignore case, while the stored key keeps the spelling of the text.
  EXPECT_EQ(map.at("ALIAS"), "my files");
  EXPECT_EQ(map.at("path"), "C:\\data");
  EXPECT_EQ(map.begin()->first, "alias");
}

TEST(XmlReaderTest, AttributeNamesCompareWithoutCase) {
  const AttributeNameLess less;
  // False in both directions is what makes two spellings one key of the map.
  EXPECT_FALSE(less("Alias", "aLIAS"));
  EXPECT_FALSE(less("aLIAS", "Alias"));
  EXPECT_TRUE(less("a", "ab"));
  EXPECT_TRUE(less("b", "C"));  // byte-wise "C" would come first
  EXPECT_TRUE(less("_", "A"));  // "_" (0x5F) before "a" (0x61); byte-wise "A" (0x41) first
  EXPECT_FALSE(less("a", "A"));
}

}  // namespace
