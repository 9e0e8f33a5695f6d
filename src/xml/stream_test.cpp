/*
 * Checks the element collection by comparing exact written texts, names and contents. Table-driven
 * tests feed Add calls or whole texts through a stream and compare ToString with the expected
 * bytes; others drive the iteration position through Rewind, NextName, Add and Clear. Expected
 * outputs follow the map's byte order rather than input order, so a changed ordering or quoting
 * rule shows up in several cases at once.
 */
#include "xml/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Rewinds first, so the result does not depend on earlier NextName calls, and leaves the position
// at the end. An empty name would end the loop early, as it reads the same as the end.
std::vector<std::string> Names(ToXMLStream& stream) {
  std::vector<std::string> names;
  stream.Rewind();
  for (std::string name = stream.NextName(); !name.empty(); name = stream.NextName()) {
    names.push_back(name);
  }
  return names;
}

// Fields are plain pointers so that a case can pass null, which goes to the const char* overload
// of Add.
struct AddCase {
  const char* name;
  const char* content;
  const char* attribute_text;
};

struct WriteCase {
  const char* label;
  std::vector<AddCase> adds;
  std::string expected;
};

TEST(XmlStreamTest, WritesElementsInByteOrder) {
  const std::vector<WriteCase> cases = {
      {"one element",
       {{"filename", "C:\\data\\x.dat", ""}},
       "<filename>C:\\data\\x.dat</filename>"},
      {"b then a", {{"b", "2", ""}, {"a", "1", ""}}, "<a>1</a><b>2</b>"},
      {"upper case first",
       {{"a", "1", ""}, {"B", "2", ""}, {"A", "3", ""}},
       "<A>3</A><B>2</B><a>1</a>"},
      {"shorter name first", {{"ab", "2", ""}, {"a", "1", ""}}, "<a>1</a><ab>2</ab>"},
      {"byte above 0x7F last", {{"\xE4", "2", ""}, {"z", "1", ""}}, "<z>1</z><\xE4>2</\xE4>"},
      {"first entry wins", {{"x", "1", ""}, {"x", "2", "k=v"}}, "<x>1</x>"},
      {"content unchanged", {{"e", "a<b & c>d\r\n", ""}}, "<e>a<b & c>d\r\n</e>"},
      {"child elements unchanged", {{"a", "<b>1</b>", ""}}, "<a><b>1</b></a>"},
      {"attributes", {{"e", "x", "k=v"}}, "<e k=\"v\">x</e>"},
      {"attributes in name order", {{"e", "x", "b=2 A=1"}}, "<e A=\"1\" b=\"2\">x</e>"},
      {"blanks-only attribute text", {{"e", "x", "  "}}, "<e >x</e>"},
      {"empty content", {{"WldCrdGetresponse", "", ""}}, "<WldCrdGetresponse></WldCrdGetresponse>"},
      {"null texts are empty", {{"n", nullptr, nullptr}}, "<n></n>"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    ToXMLStream stream;
    for (const auto& add : c.adds) {
      // A repeated name still answers true; that the second x was dropped shows only in the
      // written text.
      EXPECT_TRUE(stream.Add(add.name, add.content, add.attribute_text)) << c.label;
    }
    EXPECT_EQ(stream.ToString(), c.expected) << c.label;
  }
}

struct ReadCase {
  const char* label;
  std::string text;
  bool result;
  std::string written;  // ToString afterwards
};

TEST(XmlStreamTest, AssignTakesInTopLevelElements) {
  const std::vector<ReadCase> cases = {
      {"empty text", "", true, ""},
      {"no <", "plain text", false, ""},
      {"no >", "a < b", false, ""},
      {"> before <", "a>b<c>d</c>", false, ""},
      {"first of a name wins", "<x>1</x><x>2</x>", true, "<x>1</x>"},
      {"nested content kept", "<a><b>1</b></a>", true, "<a><b>1</b></a>"},
      {"attributes read and written", "<e k=\"v\">x</e>", true, "<e k=\"v\">x</e>"},
      {"unquoted attributes written quoted", "<e k=v  j='w x'>1</e>", true,
       "<e j=\"w x\" k=\"v\">1</e>"},
      {"blank after the name", "<e >x</e>", true, "<e>x</e>"},
      {"sorted on writing", "<b>2</b><a>1</a>", true, "<a>1</a><b>2</b>"},
      {"walk ends at an element without end tag", "<b>1</b><c>2<a>3</a>", true, "<b>1</b>"},
      {"looks like xml but holds none", "<>", true, ""},
      {"declaration first", "<?xml version=\"1.0\"?><a>1</a>", true, ""},
  };
  for (const auto& c : cases) {
    // The old element must vanish in the refused cases too: Assign clears before Append looks at
    // the text.
    ToXMLStream stream("<old>1</old>");
    EXPECT_EQ(stream.Assign(c.text), c.result) << c.label;
    EXPECT_EQ(stream.ToString(), c.written) << c.label;
  }
}

TEST(XmlStreamTest, AppendKeepsWhatIsThere) {
  ToXMLStream stream("<b>1</b>");
  EXPECT_TRUE(stream.Append("<a>2</a><b>3</b>"));
  EXPECT_EQ(stream.GetContent("a"), "2");
  EXPECT_EQ(stream.GetContent("b"), "1");
  // Unlike Assign, a refused Append leaves the earlier elements in place.
  EXPECT_FALSE(stream.Append("no xml"));
  EXPECT_EQ(stream.ToString(), "<a>2</a><b>1</b>");
}

TEST(XmlStreamTest, GetContent) {
  const ToXMLStream stream("<instkey>K</instkey><other> v </other>");
  EXPECT_EQ(stream.GetContent("instkey"), "K");
  // Blanks around the content are dropped on reading, though WrittenTextReadsBackTheSame expects
  // line breaks to stay.
  EXPECT_EQ(stream.GetContent("other"), "v");
  EXPECT_EQ(stream.GetContent("InstKey"), "");
  EXPECT_EQ(stream.GetContent("missing"), "");
}

TEST(XmlStreamTest, NextNameGivesNamesInOrderThenEmpty) {
  ToXMLStream stream("<c>3</c><a>1</a><B>2</B>");
  EXPECT_EQ(stream.NextName(), "B");
  EXPECT_EQ(stream.NextName(), "a");
  EXPECT_EQ(stream.NextName(), "c");
  EXPECT_EQ(stream.NextName(), "");
  // A second call at the end must not step the iterator past it.
  EXPECT_EQ(stream.NextName(), "");
  stream.Rewind();
  EXPECT_EQ(stream.NextName(), "B");
}

TEST(XmlStreamTest, AddDoesNotMoveTheIterationPosition) {
  ToXMLStream stream("<a>1</a><c>3</c>");
  // After this call the position already stands on c, so b lands before it and d after it.
  EXPECT_EQ(stream.NextName(), "a");
  stream.Add("b", "2", "");  // inserted behind the position: not visited
  stream.Add("d", "4", "");  // ahead of it: visited
  EXPECT_EQ(stream.NextName(), "c");
  EXPECT_EQ(stream.NextName(), "d");
  EXPECT_EQ(stream.NextName(), "");
  EXPECT_EQ(Names(stream), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(XmlStreamTest, ClearEmptiesAndEndsTheIteration) {
  ToXMLStream stream("<a>1</a><b>2</b>");
  stream.Clear();
  EXPECT_EQ(stream.NextName(), "");
  EXPECT_EQ(stream.ToString(), "");
  stream.Add("x", "1", "");
  EXPECT_EQ(stream.NextName(), "");  // Clear left the position at the end
  stream.Rewind();
  EXPECT_EQ(stream.NextName(), "x");
}

TEST(XmlStreamTest, AssignOfNullIsEmpty) {
  ToXMLStream stream("<a>1</a>");
  EXPECT_TRUE(stream.Assign(static_cast<const char*>(nullptr)));
  EXPECT_EQ(stream.ToString(), "");
  // A literal also picks the const char* overload, since that needs no conversion to a class.
  EXPECT_TRUE(stream.Assign("<z>9</z>"));
  EXPECT_EQ(stream.ToString(), "<z>9</z>");
}

TEST(XmlStreamTest, WrittenTextReadsBackTheSame) {
  // Two things change on the first writing: A sorts before m, and its single quotes become double.
  // So the second stream is compared with the first written text, not with this input; the entity
  // stays undecoded.
  ToXMLStream first("<m><x>1</x></m> <A k='a b'>&amp;</A><z>\n2\n</z>");
  const std::string text = first.ToString();
  const ToXMLStream second(text);
  EXPECT_EQ(second.ToString(), text);
  EXPECT_EQ(second.GetContent("m"), "<x>1</x>");
  EXPECT_EQ(second.GetContent("z"), "\n2\n");
}

TEST(XmlStreamTest, AttributesToText) {
  EXPECT_EQ(AttributesToText({}), "");
  EXPECT_EQ(AttributesToText({{"b", "2"}, {"A", "x y"}}), "A=\"x y\" b=\"2\"");
}

TEST(XmlStreamTest, LooksLikeXml) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<a>", true}, {"x<y>z", true}, {"", false},       {"<", false},
      {">", false},  {"><", false},   {"a>b<c>", false},
  };
  // In the last case the first closing bracket is at index 1 and the first opening one at 3, so
  // the later pair does not count.
  for (const auto& [text, expected] : cases) EXPECT_EQ(LooksLikeXml(text), expected) << text;
}

}  // namespace
