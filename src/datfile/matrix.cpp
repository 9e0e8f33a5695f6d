// The measurement matrix: reading the header and answering from its fields and channels.
#include "datfile/matrix.h"

#include <new>

#include "datfile/exception.h"
#include "datfile/header_parser.h"
#include "datfile/header_text.h"
#include "platform/platform.h"

namespace ZelFile {

// Stores the path and the reading options without touching the file. Until Read has run, the
// getters answer from the defaults of TOGlobalHeader and from a channel set without channels.
TOZELMatrix::TOZELMatrix(const std::string& headerPath, bool skipAscii, double undefined,
                         bool checkDataFiles)
    : headerPath_(headerPath), channels_(skipAscii, undefined, checkDataFiles) {}

// header_ is not replaced here, unlike the channel set, so a global field the header does not
// mention keeps its value from an earlier read. The catch at the end translates only
// std::bad_alloc; an Exception from the steps between passes through unchanged.
void TOZELMatrix::Read() {
  if (headerPath_.empty()) throw Exception{kHeaderIo, "No filename set!"};
  // A new read starts with no channels, a maximum length of 0 and the byte swap flag clear;
  // the open data files are kept.
  TODataFileCache files = std::move(channels_.files());
  // The options are taken from the old set before the assignment replaces it. The file cache has
  // to be moved out first, because it is part of the set being overwritten.
  channels_ =
      TOChannelSet(channels_.skipAscii(), channels_.undefined(), channels_.checkDataFiles());
  channels_.files() = std::move(files);
  try {
    TOHeaderText text;
    text.Load(headerPath_);
    // Both parsers draw on the same text and so share one reading position; the global header has
    // to be consumed before the channel headers.
    if (!ReadGlobalHeader(*this, text))
      throw Exception{kHeaderIo, "Error occurred during read of global header!"};
    if (!ReadChannelHeaders(*this, text))
      throw Exception{kHeaderIo, "Error occurred during read of header!"};
    // The longest length is known only once the last channel has been read. With explicit channels
    // of 100 and 250 values, an implicit channel written with length -1 gets 250.
    channels_.ApplyMaxLengthToImplicit();
    // Only the finishing step asks for the sizes; a failed read leaves them to the next read,
    // which starts with a fresh channel set.
    channels_.ForgetFileSizes();
  } catch (const std::bad_alloc&) {
    throw Exception{kNoMemory, "Memory allocation failed!"};
  }
}

// Clearing out on failure keeps a caller that reuses one string from seeing the previous comment.
bool TOZELMatrix::GetComment(int32_t index, std::string& out) const {
  if (index < 0 || static_cast<size_t>(index) >= header_.comments.size()) {
    out.clear();
    return false;
  }
  out = header_.comments[static_cast<size_t>(index)];
  return true;
}

// GetCommentCount does not cover this second list, so a caller finds its end by the false answer.
bool TOZELMatrix::GetComment2(int32_t index, std::string& out) const {
  if (index < 0 || static_cast<size_t>(index) >= header_.comments2.size()) {
    out.clear();
    return false;
  }
  out = header_.comments2[static_cast<size_t>(index)];
  return true;
}

int32_t TOZELMatrix::GetCommentCount() const {
  return static_cast<int32_t>(header_.comments.size());
}

// The number counts from 1 and the array from 0: number 4 reads addText[3].
std::string TOZELMatrix::GetAddText(const int32_t& number) const {
  if (number < 1 || number > 4) return std::string();
  return header_.addText[number - 1];
}

// Each channel getter answers from the stored record, or with its fixed value when the index
// names no channel.
#define VEKORV_CHANNEL_GETTER(Type, Name, Arg, Missing, expr) \
  Type TOZELMatrix::Name(Arg channel) const {                 \
    const TOChannelHeader* r = channels_.Find(channel);       \
    if (r == nullptr) return Missing;                         \
    return expr;                                              \
  }

// The fixed values must agree with the list at TOZELMatrix and are not uniformly zero: data type,
// monotony and NoValue key have their own. Arg must be spelled as in the class, int32_t or const
// int32_t&, or the definition matches no declaration.
VEKORV_CHANNEL_GETTER(std::string, GetChannelName, int32_t, std::string(), r->name)
VEKORV_CHANNEL_GETTER(std::string, GetChannelDescription, int32_t, std::string(), r->description)
VEKORV_CHANNEL_GETTER(std::string, GetChannelUnit, int32_t, std::string(), r->unit)
VEKORV_CHANNEL_GETTER(bool, IsChannelImplicit, int32_t, false, r->implicit)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelDataType, int32_t, kReal64, r->dataType)
VEKORV_CHANNEL_GETTER(double, GetChannelNoValue, int32_t, 0.0, r->channelNoValue)
VEKORV_CHANNEL_GETTER(int32_t, IsChannelTime, int32_t, 0, r->timeFlag)
VEKORV_CHANNEL_GETTER(std::string, GetChannelDataFile, int32_t, std::string(), r->dataFile)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelLength, int32_t, 0, r->length)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelMonotony, int32_t, 1, r->momoKey)
VEKORV_CHANNEL_GETTER(std::string, GetChannelAsciiSeparator, int32_t, std::string(), r->asciiSep)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelBitMask, int32_t, 0, r->bitMask)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelStorage, int32_t, 0, r->saveType)
VEKORV_CHANNEL_GETTER(std::string, GetChannelExponentChar, int32_t, std::string(), r->expChar)
VEKORV_CHANNEL_GETTER(std::string, GetChannelDecimalChar, int32_t, std::string(), r->decChar)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelNoValueKey, int32_t, 2, r->novKey)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelBeginIndex, int32_t, 0, r->beginIndex)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelStride, int32_t, 0, r->stride)
VEKORV_CHANNEL_GETTER(int32_t, GetChannelAsciiPointer, int32_t, 0, r->asciiPtr)
VEKORV_CHANNEL_GETTER(double, GetChannelMinimum, const int32_t&, 0.0, r->minimum)
VEKORV_CHANNEL_GETTER(double, GetChannelMaximum, const int32_t&, 0.0, r->maximum)
VEKORV_CHANNEL_GETTER(double, GetChannelStartValue, const int32_t&, 0.0, r->startValue)
VEKORV_CHANNEL_GETTER(double, GetChannelIncrement, const int32_t&, 0.0, r->increment)

#undef VEKORV_CHANNEL_GETTER

double TOZELMatrix::GetChannelAttrVal(int32_t channel, int32_t i) const {
  const TOChannelHeader* r = channels_.Find(channel);
  // An index outside 0 to 5 gives 0.0, whereas a slot the header left unset gives the undefined
  // value stored in the record.
  if (r == nullptr || i < 0 || i > 5) return 0.0;
  return r->attrVal[i];
}

int32_t TOZELMatrix::GetChannelAttrInt(int32_t channel, int32_t i) const {
  const TOChannelHeader* r = channels_.Find(channel);
  // Five integer slots, 0 to 4.
  if (r == nullptr || i < 0 || i > 4) return 0;
  return r->attrInt[i];
}

std::string TOZELMatrix::GetChannelAttrTxt(int32_t channel, int32_t i) const {
  const TOChannelHeader* r = channels_.Find(channel);
  // Two text slots, 0 and 1.
  if (r == nullptr || i < 0 || i > 1) return std::string();
  return r->attrTxt[i];
}

// Counts stored channels only. A skipped ASCII channel leaves no gap, so later channels move down
// by one index.
int32_t TOZELMatrix::GetChannelCount() const {
  return static_cast<int32_t>(channels_.channels().size());
}

bool TOZELMatrix::GetChannelValues(int32_t& channel, int32_t& start, int32_t& count, double* out) {
  return channels_.GetChannelValues(channel, start, count, out);
}

std::unique_ptr<TOMeasMatrix> CreateZelMatrix(const std::string& headerPath, bool skipAscii,
                                              double undefined, bool checkDataFiles) {
  // Only existence is asked. A directory therefore yields a matrix, and the error appears when
  // Read tries to open it.
  if (platform::FileAttributes(headerPath) == platform::kNoAttributes) return nullptr;
  return std::make_unique<TOZELMatrix>(headerPath, skipAscii, undefined, checkDataFiles);
}

}  // namespace ZelFile
