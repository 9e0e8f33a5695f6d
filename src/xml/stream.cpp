/*
 * Turns XML-like text into a map of elements sorted by name and writes that map back as text.
 * Assign and Append hand the text to ToXMLReader and pass each element it yields to Add, which
 * parses the attributes; ToString walks the map and leaves attributes to AttributesToText.
 * NextName reads through an iterator into the same map, so Clear and Assign must reset it.
 */
#include "xml/stream.h"

#include <utility>

// During construction the virtual Assign resolves to this class's own; its answer is dropped, so a
// refused text just leaves an empty collection.
ToXMLStream::ToXMLStream(const std::string& text) { Assign(text); }

ToXMLStream::~ToXMLStream() = default;

bool ToXMLStream::Append(const std::string& text) {
  if (text.empty()) return true;
  if (!LooksLikeXml(text)) return false;
  ToXMLReader reader(text, false);
  while (reader.Next()) Add(reader.Name(), reader.Content(), reader.AttributeText());
  return true;
}

bool ToXMLStream::Assign(const std::string& text) {
  Clear();
  const bool result = Append(text);
  // Clear left the position at the end and inserting does not move it; without this NextName would
  // answer empty.
  Rewind();
  return result;
}

bool ToXMLStream::Assign(const char* text) {
  return Assign(text != nullptr ? std::string(text) : std::string());
}

bool ToXMLStream::Add(const std::string& name, const std::string& content,
                      const std::string& attribute_text) {
  if (entries_.find(name) != entries_.end()) return true;
  Entry entry;
  entry.content = content;
  if (!attribute_text.empty()) {
    entry.attributes = std::make_unique<AttributeMap>(ParseAttributes(attribute_text));
  }
  // Inserting into the map keeps the iteration position valid.
  entries_.emplace(name, std::move(entry));
  return true;
}

bool ToXMLStream::Add(const char* name, const char* content, const char* attribute_text) {
  return Add(std::string(name != nullptr ? name : ""),
             std::string(content != nullptr ? content : ""),
             std::string(attribute_text != nullptr ? attribute_text : ""));
}

void ToXMLStream::Clear() {
  entries_.clear();
  // Clearing invalidates iterators to elements, so the old position must not be kept.
  position_ = entries_.end();
}

std::string ToXMLStream::GetContent(const std::string& name) const {
  const auto it = entries_.find(name);
  return it != entries_.end() ? it->second.content : std::string();
}

std::string ToXMLStream::NextName() {
  if (position_ == entries_.end()) return std::string();
  // The iterator moves on first; the name is copied from its old place.
  return (position_++)->first;
}

void ToXMLStream::Rewind() { position_ = entries_.begin(); }

std::string ToXMLStream::ToString() const {
  std::string out;
  for (const auto& [name, entry] : entries_) {
    out += '<';
    out += name;
    if (entry.attributes != nullptr) {
      out += ' ';
      out += AttributesToText(*entry.attributes);
    }
    out += '>';
    out += entry.content;
    out += "</";
    out += name;
    out += '>';
  }
  return out;
}

std::string AttributesToText(const AttributeMap& attributes) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : attributes) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += "=\"";
    out += value;
    out += '"';
  }
  return out;
}

bool LooksLikeXml(const std::string& text) {
  const std::size_t open = text.find('<');
  const std::size_t close = text.find('>');
  return open != std::string::npos && close != std::string::npos && open < close;
}
