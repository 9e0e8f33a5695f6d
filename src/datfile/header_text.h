// The loaded text of a DAT header file: the whole file in memory, its line breaks turned into
// NUL bytes, read line by line and entry by entry in one forward pass.
#ifndef VEKORV_DATFILE_HEADER_TEXT_H_
#define VEKORV_DATFILE_HEADER_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace ZelFile {

// Kinds of header entries.
enum EntryKind : int32_t {
  kPlainLine = 0,     // no marker and no comma
  kBeginChannel = 1,  // "#BEGINCHANNELHEADER"
  kEndChannel = 2,    // "#ENDCHANNELHEADER"
  kKeyLine = 3,       // "key,value"
  kBeginGlobal = 4,   // "#BEGINGLOBALHEADER"
  kEndGlobal = 5,     // "#ENDGLOBALHEADER"
};

// The leading decimal integer of a text: optional blanks, optional sign, digits; 0 when there
// are none; clamped to the 32-bit range. Never fails.
int32_t LeadingInteger(const char* text);

class TOHeaderText {
 public:
  // Header files larger than this are refused with code -8 before any buffer is sized, so a
  // huge file cannot exhaust the address space of the 32-bit build.
  static constexpr int64_t kMaxBytes = int64_t{1} << 30;

  // Reads the whole file (code -2 when it cannot be opened or read, is empty, or its UTF-16
  // conversion gives nothing; -8 when it is too large to hold).
  void Load(const std::string& path);
  // The next non-empty line (NUL-terminated, valid while this object lives), or null at the end.
  const char* NextLine();
  // The same, with the line's length (up to its NUL byte) in *length.
  const char* NextLine(size_t* length);
  // The next line as an entry; false at the end of the text.
  bool NextEntry(int32_t* kind, int32_t* key, std::string* value);
  // Converts the whole text once from the OEM to the ANSI code page and moves back to the first
  // line. Does nothing the second time.
  void ConvertOem();

  // True when the text is in the ANSI code page already and needs no OEM conversion: after
  // ConvertOem, and from the start for a header read from UTF-16.
  bool IsAnsi() const { return oemConverted_; }
  // The number in the file (from 1) of the line NextLine gave last. Counted only when asked,
  // for the message of a line that cannot be read; a text whose first line break is CR LF is
  // taken to break every line so.
  int32_t LineNumber() const;

 private:
  void Rewind();

  std::vector<char> text_;  // the lines, NUL-separated, with one NUL at the end
  size_t cursor_ = 0;       // index of the next line
  size_t line_ = 0;         // index of the line NextLine gave last
  bool crlf_ = false;       // the first line break is CR LF
  bool oemConverted_ = false;
};

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_HEADER_TEXT_H_
