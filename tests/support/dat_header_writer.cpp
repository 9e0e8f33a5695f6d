// Writing DAT header files from a description.
#include "tests/support/dat_header_writer.h"

#include <cstdio>
#include <fstream>

namespace testsupport {
namespace {

// Seventeen significant digits are enough to read back the same double. The text can look longer
// than the source: 0.2 becomes 0.20000000000000001, while 0.5 stays 0.5.
std::string Number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

}  // namespace

std::string DatFirstLine(int revision, bool english) {
  std::string line = "ZELEXTENDED";
  // Revision 0 is written as {@R:0}; only a negative one leaves the tag out.
  if (revision >= 0) line += "{@R:" + std::to_string(revision) + "}";
  if (english) line += "{@:ENGLISH}";
  return line;
}

const char* DatTypeName(int32_t type) {
  static const char* const kNames[] = {"INT16",  "INT32",  "WORD8",  "WORD16",
                                       "WORD32", "REAL48", "REAL32", "REAL64",
                                       "ASCII",  "TWOC12", "TWOC16"};
  // The type code is the index into kNames, so the order of the names must follow the codes.
  return (type >= 0 && type <= 10) ? kNames[type] : "?";
}

// Keys are neither checked nor merged. The reference returned allows chaining, also on a temporary
// block, but it must not be kept longer than that temporary.
DatChannelBlock& DatChannelBlock::Key(int key, const std::string& value) {
  lines.push_back(std::to_string(key) + "," + value);
  return *this;
}

DatChannelBlock& DatChannelBlock::Line(const std::string& line) {
  lines.push_back(line);
  return *this;
}

// The block is returned by value, so a caller can append further keys, which then stand after 241.
DatChannelBlock DatImplicitChannel(const std::string& name, int64_t length, double start,
                                   double increment, DatWords words) {
  DatChannelBlock b;
  b.Key(200, name)
      .Key(210, words == DatWords::kGerman ? "IMPLIZIT" : "IMPLICIT")
      .Key(220, std::to_string(length))
      .Key(240, Number(start))
      .Key(241, Number(increment));
  return b;
}

DatChannelBlock DatExplicitChannel(const DatFileChannel& c) {
  const bool german = c.words == DatWords::kGerman;
  DatChannelBlock b;
  b.Key(200, c.name)
      .Key(210, german ? "EXPLIZIT" : "EXPLICIT")
      .Key(211, c.dataFile)
      .Key(213, c.block ? "BLOCK" : (german ? "KANAL" : "CHANNEL"))
      .Key(214, DatTypeName(c.type))
      .Key(220, std::to_string(c.length));
  // The defaults are left out rather than written, so a header without keys 221 and 222 can be
  // made. BLOCK above is the same word in both languages.
  if (c.begin != 1) b.Key(221, std::to_string(c.begin));
  if (c.strideValues != 0) b.Key(222, std::to_string(c.strideValues));
  return b;
}

DatHeader& DatHeader::Global(int key, const std::string& value) {
  global.push_back(std::to_string(key) + "," + value);
  return *this;
}

// Stores a copy, so a temporary block with chained keys can be passed.
DatHeader& DatHeader::Channel(const DatChannelBlock& block) {
  channels.push_back(block);
  return *this;
}

std::string DatHeader::Text() const {
  std::string t;
  // Every line gets the break, the last one too.
  auto line = [&](const std::string& l) {
    t += l;
    t += lineBreak;
  };
  line(firstLine);
  for (const auto& l : beforeGlobal) line(l);
  if (beginGlobal) line("#BEGINGLOBALHEADER");
  for (const auto& l : global) line(l);
  if (endGlobal) line("#ENDGLOBALHEADER");
  for (const auto& c : channels) {
    line("#BEGINCHANNELHEADER");
    for (const auto& l : c.lines) line(l);
    // An unterminated block runs straight into the next block's begin marker, or ends the text if
    // it is the last.
    if (c.terminated) line("#ENDCHANNELHEADER");
  }
  return t;
}

std::string DatHeader::Bytes(DatEncoding encoding) const {
  switch (encoding) {
    case DatEncoding::kOem850:
      return AnsiToOem850(Text());
    case DatEncoding::kUtf16:
      // The mark is added here because AnsiToUtf16Bytes leaves it out.
      return "\xFF\xFE" + AnsiToUtf16Bytes(Text());
    default:
      return Text();
  }
}

std::string DatHeader::Write(const std::string& path, DatEncoding encoding) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = Bytes(encoding);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // One test covers opening, writing and closing: a failed step leaves the stream in a failed
  // state, and close flushes what is still buffered.
  return out ? path : std::string();
}

std::string AnsiToOem850(const std::string& text) {
  // Windows-1252 byte and its code page 850 byte, for the letters that tests use.
  static const unsigned char kPairs[][2] = {
      {0xE4, 0x84}, {0xF6, 0x94}, {0xFC, 0x81}, {0xC4, 0x8E}, {0xD6, 0x99},
      {0xDC, 0x9A}, {0xDF, 0xE1}, {0xE9, 0x82}, {0xB5, 0xE6}, {0xB0, 0xF8},
  };
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) continue;
    // A byte without a pair stays a question mark, so the text keeps its length. For example, 0xFC
    // becomes 0x81 and the euro sign 0x80 becomes a question mark.
    unsigned char mapped = '?';
    for (const auto& p : kPairs)
      if (p[0] == u) mapped = p[1];
    c = static_cast<char>(mapped);
  }
  return out;
}

std::string AnsiToUtf16Bytes(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    // Where char is signed, 0xE4 would otherwise widen to 0xFFE4 instead of 0x00E4.
    const unsigned char u = static_cast<unsigned char>(c);
    // Windows-1252 is Latin-1 outside 0x80..0x9F; of that range only the euro sign is needed.
    char16_t unit = u;
    if (u == 0x80) {
      unit = 0x20AC;
    } else if (u >= 0x81 && u <= 0x9F) {
      unit = '?';
    }
    // Low byte first whatever the host's order: the euro sign 0x20AC gives AC 20.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

}  // namespace testsupport
