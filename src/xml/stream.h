// The element collection: the driver's writer of XML-like texts and its reader of flat records.
//
// A collection holds elements keyed by name, each with a content text and optional attributes.
// It takes in the top-level elements of a text and writes all its elements back as one text, in
// the byte-wise order of their names ("A" before "a", a name before its longer extensions).
// Contents are kept and written byte for byte, child elements included; nothing is escaped.
// No operation throws.
#ifndef VEKORV_XML_STREAM_H_
#define VEKORV_XML_STREAM_H_

#include <map>
#include <memory>
#include <string>

#include "xml/reader.h"

class ToXMLStream {
 public:
  // Filled as by Assign(text).
  explicit ToXMLStream(const std::string& text = std::string());
  ToXMLStream(const ToXMLStream&) = delete;
  ToXMLStream& operator=(const ToXMLStream&) = delete;

  // Adds the top-level elements of the text (an element whose name is already held is
  // dropped). An empty text adds nothing and answers true; a text that does not look like XML
  // adds nothing and answers false. An element without an end tag ends the walk; the elements
  // before it stay.
  virtual bool Append(const std::string& text);
  // Clear, Append, Rewind; answers what Append answers.
  virtual bool Assign(const std::string& text);
  virtual ~ToXMLStream();
  // As Assign of the text; a null text is the empty text.
  bool Assign(const char* text);

  // Adds one element unless one of that name is held already (the first entry of a name wins).
  // A non-empty attribute text is split into attributes, even when that gives none; an empty
  // one gives an element without attributes. Always answers true; the iteration position stays.
  bool Add(const std::string& name, const std::string& content, const std::string& attribute_text);
  // As above; null texts are empty texts.
  bool Add(const char* name, const char* content, const char* attribute_text);
  // Removes every element; the iteration position stands at the end.
  void Clear();

  // The content of the element of that name; empty when there is none.
  std::string GetContent(const std::string& name) const;
  // The name at the iteration position, then moves on; empty at the end.
  std::string NextName();
  // Sets the iteration position to the first name.
  void Rewind();
  // All elements in name order, each as <name attributes>content</name>: one space before the
  // attributes when the element has them (even none), no line breaks, nothing escaped. An empty
  // collection gives an empty string.
  std::string ToString() const;

 private:
  struct Entry {
    std::string content;
    std::unique_ptr<AttributeMap> attributes;  // null: the element was given no attribute text
  };
  using Entries = std::map<std::string, Entry>;  // std::string orders byte by byte, unsigned

  Entries entries_;
  Entries::const_iterator position_ = entries_.end();
};

// The attributes in name order as name="value", separated by single spaces; nothing escaped.
std::string AttributesToText(const AttributeMap& attributes);

// True when the text holds "<" and ">" and the first "<" comes before the first ">".
bool LooksLikeXml(const std::string& text);

#endif  // VEKORV_XML_STREAM_H_
