// Feeds arbitrary bytes to the XML reader and the element collection. Besides finding crashes
// and reads outside the text, it checks that a collection's written text reads back into the
// same names and contents. Attributes are not compared: values are written without escaping,
// so a value holding quotes and blanks may read back split differently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/reader.h"
#include "xml/stream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void WalkReader(const std::string& text) {
  ToXMLReader reader(text, true);
  std::string first = reader.Name();
  (void)reader.AttributeText();
  (void)reader.Content();
  ToXMLReader walk(text, false);
  std::size_t steps = 0;
  while (walk.Next()) {
    const std::string name = walk.Name();
    const std::string attributes = walk.AttributeText();
    const AttributeMap map = walk.Attributes();
    const std::string content = walk.Content();
    Check(name.size() + attributes.size() + content.size() <= text.size());
    // Every element takes at least "<>" and "</>" of the text, so the walk ends.
    Check(++steps <= text.size() / 5);
    // Children are walked by a reader of the content.
    ToXMLReader inner(content, false);
    while (inner.Next()) (void)inner.Attributes();
  }
  // After the end of the walk the reader stays at its end.
  Check(!walk.Next());
  std::string content;
  std::string attributes;
  if (reader.Find(first, &content, &attributes)) Check(content == reader.Content());
  (void)reader.FindContent("method");
  (void)ParseAttributes(text);
}

void RoundTrip(const std::string& text) {
  ToXMLStream stream(text);
  const std::string written = stream.ToString();
  ToXMLStream again(written);
  // The written text holds the same names with the same contents.
  stream.Rewind();
  again.Rewind();
  for (;;) {
    const std::string a = stream.NextName();
    const std::string b = again.NextName();
    Check(a == b);
    if (a.empty()) break;
    Check(stream.GetContent(a) == again.GetContent(b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WalkReader(text);
  RoundTrip(text);
  return 0;
}
