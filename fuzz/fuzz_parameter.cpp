// The parameter text of the file-system driver, in both forms: arbitrary bytes go through the
// conversion into the roots text and into the tree, and the methods that report the roots and
// the wildcards answer afterwards.
//
// What is checked besides crashes: an XML text stands unchanged at the end of its roots text;
// a plain text gives one element per entry, in entry order, and the tree reads back exactly the
// roots the entries name, each with its path (as the XML reader gives contents: without blanks
// and tabs at the ends). Entries name paths on this machine; looking them up only reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fsdriver/driver.h"
#include "fuzz/fuzz_support.h"
#include "host/inprocess.h"
#include "host/services.h"
#include "plugin/host_services.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_parameter: %s\n", what);
  std::abort();
}

bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

std::string Trim(const std::string& s, const char* set) {
  const size_t first = s.find_first_not_of(set);
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// The paths of the root entries of a plain text, in entry order.
std::vector<std::string> PlainRoots(const std::string& text) {
  std::vector<std::string> roots;
  size_t begin = 0;
  for (;;) {
    const size_t bar = text.find('|', begin);
    const std::string entry =
        Trim(text.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin),
             " \t\r\n\f\v");
    const std::string path = entry.substr(0, entry.find('<'));
    if (!EqualNoCase(path, "FileWldCrd") && !EqualNoCase(path, "DirWldCrd"))
      roots.push_back(Trim(path, " \t"));
    if (bar == std::string::npos) break;
    begin = bar + 1;
  }
  return roots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (vekhost::InstallInProcessHost(), true);
  (void)ready;
  // Through the boundary a parameter text ends at its first zero byte.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  VekHostCounts before{};
  VekHostGetCounts(&before);
  {
    DriverStatus status{};
    ToDriver driver(0, &status);
    const std::string roots = driver.RootsText(text);
    ToXMLReader probe(text, false);
    const bool xml = probe.Next();
    if (xml) {
      Check(roots.size() >= text.size() &&
                roots.compare(roots.size() - text.size(), text.size(), text) == 0,
            "an XML parameter text is not at the end of its roots text");
    } else {
      size_t entries = 1;
      for (char c : text) entries += c == '|';
      ToXMLReader walk(roots, false);
      size_t elements = 0;
      while (walk.Next()) ++elements;
      Check(elements == entries, "a plain text gives other than one element per entry");
    }

    std::string copy = text;
    driver.SetParameter(copy, &status);
    Check(status.code == 0, "SetParameter reports an error");
    if (!xml) {
      const std::vector<std::string> expected = PlainRoots(text);
      std::vector<std::string> got;
      for (const auto& r : driver.tree().RootDirs()) got.push_back(r->PathText());
      for (const auto& r : driver.tree().RootFiles()) got.push_back(r->PathText());
      Check(got.size() == expected.size(), "the tree holds other roots than the entries name");
      // Directories come before files in the tree; each kind keeps entry order.
      std::vector<bool> used(expected.size(), false);
      for (const std::string& g : got) {
        bool found = false;
        for (size_t i = 0; i < expected.size() && !found; ++i)
          if (!used[i] && expected[i] == g) used[i] = found = true;
        Check(found, "a root's path differs from its entry");
      }
    }
    for (int32_t i = 0; i < driver.tree().RootCount(RootKind::kDir); ++i)
      (void)driver.tree().RootInstance(RootKind::kDir, i);
    for (int32_t i = 0; i < driver.tree().RootCount(RootKind::kFile); ++i)
      (void)driver.tree().RootInstance(RootKind::kFile, i);
    std::string answer;
    driver.NiceDescriptionGet(answer);
    answer.clear();
    driver.WldCrdGet(answer);
    DaClearString(&status.message);
  }
  Check(fuzzsupport::HostCountsBack(before), "host records leaked");
  return 0;
}
