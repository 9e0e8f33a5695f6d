// The minimal reader of the XML-like texts the driver exchanges with the host: parameter
// strings, stored roots, persistent keys, method calls and their answers.
//
// The reader walks the elements of one nesting level, one after the other; the children of an
// element are reached by starting a second reader on that element's content. The syntax is
// narrow: every element has a start tag and a matching end tag. Empty-element tags, XML
// declarations, comments, processing instructions, CDATA sections and document type
// declarations are not understood (they end the walk), and no entity or character reference is
// decoded. No operation throws, and no operation reads outside the text it was given, whatever
// that text holds.
#ifndef VEKORV_XML_READER_H_
#define VEKORV_XML_READER_H_

#include <cstddef>
#include <map>
#include <string>

// Orders attribute names character by character after lower-casing each character (ASCII
// letters only, so both builds agree); the shorter of two names that agree up to its length
// comes first. Names that differ only in case are therefore one key.
struct AttributeNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Attribute name -> value. A name given twice keeps the spelling of its first occurrence and
// the value of its last one.
using AttributeMap = std::map<std::string, std::string, AttributeNameLess>;

// Splits the raw attribute text of a start tag (the part after the element name) into its
// entries. Quotes around values are optional; a name without "=" gets the empty value; a
// malformed text gives whatever entries its tokens yield.
AttributeMap ParseAttributes(const std::string& text);

class ToXMLReader {
 public:
  // An empty reader: Next answers false.
  ToXMLReader() = default;
  // As Init(text, first_element).
  ToXMLReader(const std::string& text, bool first_element);

  // Takes a copy of the text and starts before its first element. With first_element set the
  // reader moves to the first element at once; when there is none, Name and Content answer
  // empty strings.
  void Init(const std::string& text, bool first_element);

  // Moves to the next element of this nesting level; true when the reader stands on one. A
  // missing "<", ">" or end tag answers false. After a false answer the tag fields may describe
  // a start tag without an end tag: use Name, AttributeText and Content only after a true
  // answer (or after Init with first_element set).
  bool Next();

  // The element name: the start tag up to its first blank, line break or ">".
  std::string Name() const;
  // The start tag after the name and its blank, up to the closing ">". Attributes must be
  // separated from the name by a space or a tab; after a line break there is no attribute text.
  std::string AttributeText() const;
  // ParseAttributes(AttributeText()).
  AttributeMap Attributes() const;
  // The content between the start and the end tag, without leading and trailing blanks (space
  // and tab only; line breaks stay part of it).
  std::string Content() const;

  // Looks for the first top-level element of this exact name (case matters), from the
  // beginning of the text whatever the position of this reader, which is not changed. On a
  // match fills *content and *attribute_text (either may be null) and answers true. The search
  // ends at the first element that cannot be read or that has an empty name.
  bool Find(const std::string& name, std::string* content, std::string* attribute_text) const;
  // The content of Find, or an empty string when there is no such element.
  std::string FindContent(const std::string& name) const;

 private:
  // Positions are byte indices into text_ (size_t: a text never wraps an index).
  std::string text_;
  std::size_t scan_ = 0;            // where the search for the next element starts
  std::size_t tag_start_ = 0;       // just after the "<" of the current start tag
  std::size_t tag_length_ = 0;      // bytes from tag_start_ to the ">" closing the start tag
  std::size_t content_start_ = 0;   // first content byte after leading blanks
  std::size_t content_length_ = 0;  // content without leading and trailing blanks
  bool first_element_ = false;
};

#endif  // VEKORV_XML_READER_H_
