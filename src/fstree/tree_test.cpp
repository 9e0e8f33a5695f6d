#include "fstree/tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Builds an unregistered node; Register takes over its ownership. The parent defaults to 0, the
// value roots have.
std::unique_ptr<ToOrvNode> Node(const std::string& entity, const std::string& path,
                                const std::string& link, const std::string& name,
                                uint32_t parent = 0) {
  auto n = std::make_unique<ToOrvNode>();
  n->entity = entity;
  n->fullPath = path;
  n->link = link;
  n->name = name;
  n->parentId = parent;
  return n;
}

TEST(InstanceStoreTest, OneObjectOneIdAndTheFirstNodeStays) {
  ToOrvInstanceStore store;
  const uint32_t dir = store.Register(Node("dir", "C:\\d\\sub", "", "sub", 7));
  // Id 0 means "no instance", so a registered node must not get it.
  EXPECT_NE(dir, 0u);
  const ToOrvNode* held = nullptr;
  // The same directory under another parent, the entity in another case: the same instance.
  EXPECT_EQ(store.Register(Node("DIR", "C:\\d\\sub", "", "sub", 9), &held), dir);
  ASSERT_NE(held, nullptr);
  // The second node, with parent 9, was dropped: the parent of the first registration stays.
  EXPECT_EQ(held->parentId, 7u);
  EXPECT_EQ(store.NodeOfId(dir), held);
  // Another entity, another link or another name is another instance.
  EXPECT_NE(store.Register(Node("rootdir", "C:\\d\\sub", "", "sub")), dir);
  EXPECT_NE(store.Register(Node("file", "C:\\d\\x.dat", "C:\\d\\r.lnk", "x.dat")),
            store.Register(Node("file", "C:\\d\\x.dat", "", "x.dat")));
  // Joined without separator, yet "ab"+"c" as entity and key stays apart from "a"+"bc".
  EXPECT_NE(store.Register(Node("ab", "c", "", "")), store.Register(Node("a", "bc", "", "")));
  EXPECT_EQ(store.NodeOfId(0xFFFFFFF0u), nullptr);
  // A null node is refused with id 0 instead of being stored.
  EXPECT_EQ(store.Register(nullptr), 0u);
}

// The store finds each of many nodes again, after its index grew many times, and a key is the
// joined path, link and name however the three split it.
TEST(InstanceStoreTest, ManyNodesEachFoundAgainAndTheKeyIsTheJoinedText) {
  ToOrvInstanceStore store;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 20000; ++i)
    ids.push_back(store.Register(Node(i % 2 ? "file" : "dir", "/d/" + std::to_string(i % 97) + "/",
                                      "", std::to_string(i))));
  for (int i = 19999; i >= 0; --i) {
    const ToOrvNode* held = nullptr;
    ASSERT_EQ(store.Register(Node(i % 2 ? "FILE" : "Dir", "/d/" + std::to_string(i % 97) + "/", "",
                                  std::to_string(i)),
                             &held),
              ids[static_cast<size_t>(i)]);
    EXPECT_EQ(held, store.NodeOfId(ids[static_cast<size_t>(i)]));
  }
  EXPECT_EQ(store.NodeCount(), 20000u);
  const uint32_t joined = store.Register(Node("file", "/e/ab", "", "c"));
  EXPECT_EQ(store.Register(Node("file", "/e/a", "", "bc")), joined);
  EXPECT_EQ(store.Register(Node("file", "/e/", "ab", "c")), joined);
  EXPECT_NE(store.Register(Node("file", "/e/ab", "", "cd")), joined);
}

// Linux can hold "a.dat" and "A.dat" side by side, so they need two ids there; elsewhere both
// spellings mean one file.
TEST(InstanceStoreTest, CaseOfTheKeyCountsOnlyOnLinux) {
  ToOrvInstanceStore store;
  const uint32_t lower = store.Register(Node("file", "/d/a.dat", "", "a.dat"));
  const uint32_t upper = store.Register(Node("file", "/d/A.dat", "", "A.dat"));
  if (platform::kSeparator == '/')
    EXPECT_NE(lower, upper);
  else
    EXPECT_EQ(lower, upper);
}

TEST(InstanceStoreTest, IdsComeFromTheProcessCounterInOrder) {
  ToOrvInstanceStore one;
  ToOrvInstanceStore two;
  const uint32_t a = one.Register(Node("dir", "x", "", "x"));
  const uint32_t b = two.Register(Node("dir", "x", "", "x"));
  // Holds only while nothing else in the process takes an id between the two calls.
  EXPECT_EQ(b, a + 1);  // two stores never hand out one id twice
}

struct WildcardCase {
  const char* text;
  std::vector<std::string> list;
};

// Semicolons, blanks, tabs and line ends all separate tokens, and empty tokens vanish. Of tokens
// that differ only in case the first stays: "*.dat; *.DAT;*.txt" gives two entries. A token with a
// path in it is kept in the list.
TEST(InstanceStoreTest, SetWildcardsTable) {
  const std::vector<WildcardCase> cases = {
      {"*.dat; *.DAT;*.txt", {"*.dat", "*.txt"}},
      {"", {}},
      {" ;;\t\r\n ", {}},
      {"a\tb\nc\rd e", {"a", "b", "c", "d", "e"}},
      {"..\\*.dat", {"..\\*.dat"}},
  };
  for (const WildcardCase& c : cases) {
    // The old entry shows that the list is replaced, not extended, even when the text holds no
    // token.
    std::vector<std::string> list = {"old"};
    ToOrvInstanceStore::SetWildcards(list, c.text);
    EXPECT_EQ(list, c.list) << c.text;
  }
}

TEST(TreeTest, UnescapeInItsOrder) {
  EXPECT_EQ(Unescape("&lt;a&gt; &amp;"), "<a> &");
  // "&amp;lt;" is the text "&lt;" written once escaped: it becomes "&lt;", not "<".
  EXPECT_EQ(Unescape("&amp;lt;"), "&lt;");
}

TEST(RootsTest, SetRootsReadsRootsAndWildcards) {
  ToOrv tree;
  tree.SetRoots(
      "<rootdir alias=\"Data\">C:\\data\\</rootdir><rootfile>C:\\x.dat</rootfile>"
      "<other>y</other><rootdir ALIAS=\"\">C:\\e</rootdir>");
  // The second call adds a third directory root behind the two of the first call, and replaces the
  // directory wildcards alone.
  tree.SetRoots("<rootdir>A &amp; B</rootdir><DirWldCrd>*</DirWldCrd>");
  ASSERT_EQ(tree.RootDirs().size(), 3u);
  ASSERT_EQ(tree.RootFiles().size(), 1u);
  EXPECT_EQ(tree.RootDirs()[0]->RootName(), "Data");
  EXPECT_EQ(tree.RootDirs()[0]->RootPath(), "C:\\data");
  EXPECT_EQ(tree.RootDirs()[1]->RootName(), "");  // an alias present but empty
  EXPECT_EQ(tree.RootDirs()[2]->RootName(), "A & B");
  EXPECT_EQ(tree.RootFiles()[0]->RootName(), "C:\\x.dat");
  // Neither text names file wildcards, so "*.dat" is what a new tree starts with.
  EXPECT_EQ(tree.WildcardsText(), "<FileWldCrd>*.dat</FileWldCrd><DirWldCrd>*</DirWldCrd>");
  EXPECT_EQ(tree.CountRoots("rootdir"), std::make_pair(true, 3));
  EXPECT_EQ(tree.CountRoots("dir"), std::make_pair(false, 0));
  // A text that cannot be read must leave the roots of earlier calls in place.
  tree.SetRoots("not xml");
  EXPECT_EQ(tree.RootDirs().size(), 3u);
}

TEST(RootsTest, RootInstanceKeepsItsIdAndEndsAtTheLastRoot) {
  ToOrv tree;
  tree.SetRoots("<rootdir alias=\"A\">C:\\a</rootdir>");
  const RootRef first = tree.RootInstance(RootKind::kDir, 0);
  EXPECT_EQ(first.name, "A");
  // Asking twice registers an equal node twice, and the store answers with the first id.
  EXPECT_EQ(tree.RootInstance(RootKind::kDir, 0).id, first.id);
  // Index 1 is one past the only directory root; callers can walk the roots until id 0 comes back.
  EXPECT_EQ(tree.RootInstance(RootKind::kDir, 1).id, 0u);
  EXPECT_EQ(tree.RootInstance(RootKind::kDir, -1).id, 0u);
  EXPECT_EQ(tree.RootInstance(RootKind::kFile, 0).id, 0u);
  // An id the store does not know counts as having no children.
  EXPECT_EQ(tree.CountChildren(0xFFFFFFF0u), 0u);
}

}  // namespace
