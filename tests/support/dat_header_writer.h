// Our own writer of DAT header files, for tests, benchmarks and samples.
//
// A header is described by its first line, its global key lines and its channel blocks, each a
// list of lines in the order they are to stand (so keys can come in any order, twice, or be
// malformed on purpose). Texts are given in the ANSI code page (Windows-1252) and written as
// they are, in the OEM code page, or as UTF-16 with its byte-order mark. Channel blocks name
// their data files by key 211 exactly as written; a plain file name is found in the header's
// folder, which is where the data writer's files are meant to go.
#ifndef VEKORV_TESTS_SUPPORT_DAT_HEADER_WRITER_H_
#define VEKORV_TESTS_SUPPORT_DAT_HEADER_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class DatEncoding {
  kAnsi,    // the bytes as given
  kOem850,  // code page 850; the letters used by tests (a umlauts, sharp s, e acute, micro,
            // degree) have the same bytes in code page 437. Other non-ASCII bytes become "?".
  kUtf16,   // UTF-16, low byte first, with the byte-order mark FF FE
};

// Header words in English or in German (IMPLIZIT, KANAL, ...), for the keys that take words.
enum class DatWords { kEnglish, kGerman };

// The first line: "ZELEXTENDED", then "{@R:<revision>}" when revision >= 0, then
// "{@:ENGLISH}" when english.
std::string DatFirstLine(int revision = -1, bool english = false);

// The type name key 214 takes for a ZelFile::DataType code ("REAL64" for 7); "?" when unknown.
const char* DatTypeName(int32_t type);

// One channel block: its lines between "#BEGINCHANNELHEADER" and "#ENDCHANNELHEADER".
struct DatChannelBlock {
  std::vector<std::string> lines;
  bool terminated = true;  // false: the end marker is left out (a block cut off at the end)

  // Adds "key,value".
  DatChannelBlock& Key(int key, const std::string& value);
  // Adds a line as it is.
  DatChannelBlock& Line(const std::string& line);
};

// An implicit channel: keys 200, 210, 220, 240, 241, in this order.
DatChannelBlock DatImplicitChannel(const std::string& name, int64_t length, double start,
                                   double increment, DatWords words = DatWords::kEnglish);

// An explicit channel that reads from a data file.
struct DatFileChannel {
  std::string name;
  int32_t type = 7;           // ZelFile::DataType code
  std::string dataFile;       // key 211 as written, e.g. the file name of a data file beside
                              // the header
  int64_t length = 0;         // key 220
  bool block = false;         // key 213: BLOCK instead of CHANNEL
  int64_t begin = 1;          // key 221, 1-based; written when not 1
  int64_t strideValues = 0;   // key 222 in values of the type's width; written when not 0
  DatWords words = DatWords::kEnglish;
};
// Keys 200, 210, 211, 213, 214, 220, then 221 and 222 when given.
DatChannelBlock DatExplicitChannel(const DatFileChannel& channel);

struct DatHeader {
  std::string firstLine = DatFirstLine();
  std::vector<std::string> beforeGlobal;  // lines between the first line and the begin marker
  bool beginGlobal = true;                // write "#BEGINGLOBALHEADER"
  std::vector<std::string> global;        // lines inside the global header
  bool endGlobal = true;                  // write "#ENDGLOBALHEADER"
  std::vector<DatChannelBlock> channels;
  std::string lineBreak = "\r\n";

  // Adds "key,value" to the global header.
  DatHeader& Global(int key, const std::string& value);
  DatHeader& Channel(const DatChannelBlock& block);

  // The whole header in the ANSI code page.
  std::string Text() const;
  // The bytes of the file in an encoding.
  std::string Bytes(DatEncoding encoding = DatEncoding::kAnsi) const;
  // Writes the file; returns path, or "" when it could not be written.
  std::string Write(const std::string& path, DatEncoding encoding = DatEncoding::kAnsi) const;
};

// ANSI (Windows-1252) text to code page 850 and to UTF-16 bytes (low byte first, no mark).
std::string AnsiToOem850(const std::string& text);
std::string AnsiToUtf16Bytes(const std::string& text);

}  // namespace testsupport

#endif  // VEKORV_TESTS_SUPPORT_DAT_HEADER_WRITER_H_
