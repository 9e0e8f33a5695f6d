// The measurement matrix: the object through which the DAT driver sees one DAT measurement.
// TOMeasMatrix is the interface; TOZELMatrix reads the header file once and answers from the
// global header fields and the channel records.
#ifndef VEKORV_DATFILE_MATRIX_H_
#define VEKORV_DATFILE_MATRIX_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "datfile/channel_data.h"
#include "datfile/channel_header.h"

namespace ZelFile {

// The operations the DAT driver asks, in this order. Channel operations take a 0-based channel
// index; an index that names no channel gives a fixed answer (listed at TOZELMatrix) and has no
// other effect. Getters never throw.
class TOMeasMatrix {
 public:
  virtual ~TOMeasMatrix() = default;
  virtual std::string GetFileName() const = 0;
  // Reads the header file; throws Exception.
  virtual void Read() = 0;
  // The line of the first (GetComment) or second comment list at index; out of range: out is
  // emptied and the answer is false.
  virtual bool GetComment(int32_t index, std::string& out) const = 0;
  virtual bool GetComment2(int32_t index, std::string& out) const = 0;
  virtual int32_t GetCommentCount() const = 0;
  virtual std::string GetTitle() const = 0;
  virtual std::string GetAuthor() const = 0;
  virtual std::string GetDate() const = 0;
  virtual std::string GetTime() const = 0;
  virtual std::string GetOriginKeyword() const = 0;
  virtual int32_t GetRevision() const = 0;
  virtual std::string GetTimeFormat() const = 0;
  virtual double GetNoValue() const = 0;
  virtual std::string GetByteOrder() const = 0;
  virtual std::string GetFontName() const = 0;
  virtual int32_t GetFontSize() const = 0;
  virtual std::string GetPropFontName() const = 0;
  virtual int32_t GetPropFontSize() const = 0;
  // HdAddTxt1 to HdAddTxt4 for number 1 to 4 (any other number: empty).
  virtual std::string GetAddText(const int32_t& number) const = 0;
  virtual std::string GetChannelName(int32_t channel) const = 0;
  virtual std::string GetChannelDescription(int32_t channel) const = 0;
  virtual std::string GetChannelUnit(int32_t channel) const = 0;
  virtual bool IsChannelImplicit(int32_t channel) const = 0;
  virtual int32_t GetChannelDataType(int32_t channel) const = 0;
  virtual double GetChannelNoValue(int32_t channel) const = 0;
  virtual int32_t IsChannelTime(int32_t channel) const = 0;
  virtual std::string GetChannelDataFile(int32_t channel) const = 0;
  virtual double GetChannelAttrVal(int32_t channel, int32_t i) const = 0;
  virtual int32_t GetChannelCount() const = 0;
  virtual int32_t GetChannelLength(int32_t channel) const = 0;
  virtual int32_t GetMaxChannelLength() const = 0;
  virtual int32_t GetChannelAttrInt(int32_t channel, int32_t i) const = 0;
  virtual std::string GetChannelAttrTxt(int32_t channel, int32_t i) const = 0;
  virtual int32_t GetChannelMonotony(int32_t channel) const = 0;
  virtual std::string GetChannelAsciiSeparator(int32_t channel) const = 0;
  virtual int32_t GetChannelBitMask(int32_t channel) const = 0;
  virtual int32_t GetChannelStorage(int32_t channel) const = 0;
  virtual std::string GetChannelExponentChar(int32_t channel) const = 0;
  virtual std::string GetChannelDecimalChar(int32_t channel) const = 0;
  virtual int32_t GetChannelNoValueKey(int32_t channel) const = 0;
  virtual int32_t GetChannelBeginIndex(int32_t channel) const = 0;
  virtual int32_t GetChannelStride(int32_t channel) const = 0;
  virtual int32_t GetChannelAsciiPointer(int32_t channel) const = 0;
  virtual double GetChannelMinimum(const int32_t& channel) const = 0;
  virtual double GetChannelMaximum(const int32_t& channel) const = 0;
  virtual double GetChannelStartValue(const int32_t& channel) const = 0;
  virtual double GetChannelIncrement(const int32_t& channel) const = 0;
  // Writes count values from start (0-based) as doubles into out; false on any failure.
  virtual bool GetChannelValues(int32_t& channel, int32_t& start, int32_t& count,
                                double* out) = 0;
};

// The global header fields (keys 1 to 133 and the first line's tags).
struct TOGlobalHeader {
  std::string type = "DOS";             // 1 HdType (origin keyword)
  int32_t revision = 0;                 // first line "{@R:", key 2
  std::vector<std::string> comments;    // 102
  std::vector<std::string> comments2;   // 106
  std::string timeFormat;               // 110 HdDTFormat
  double noValue = std::numeric_limits<double>::max();  // 111 HdNov
  std::string byteOrder;                // 112 HdByteOrder
  std::string fontName;                 // 120
  int32_t fontSize = 0;                 // 121
  std::string propFontName;             // 122
  int32_t propFontSize = 0;             // 123
  std::string addText[4];               // 130..133 HdAddTxt1..4
  std::string title;                    // 101
  std::string author;                   // 103
  std::string date;                     // 104
  std::string time;                     // 105
  bool english = false;                 // first line "{@:ENGLISH"
};

class TOZELMatrix : public TOMeasMatrix {
 public:
  TOZELMatrix(const std::string& headerPath, bool skipAscii, double undefined,
              bool checkDataFiles);
  TOZELMatrix(const TOZELMatrix&) = delete;
  TOZELMatrix& operator=(const TOZELMatrix&) = delete;
  ~TOZELMatrix() override = default;

  std::string GetFileName() const override { return headerPath_; }
  // Empty path: -2 "No filename set!". Memory running out: -8 "Memory allocation failed!".
  // Every other Exception of the parser and the channel reader passes through; what was set
  // before it stays.
  void Read() override;
  bool GetComment(int32_t index, std::string& out) const override;
  bool GetComment2(int32_t index, std::string& out) const override;
  int32_t GetCommentCount() const override;
  std::string GetTitle() const override { return header_.title; }
  std::string GetAuthor() const override { return header_.author; }
  std::string GetDate() const override { return header_.date; }
  std::string GetTime() const override { return header_.time; }
  std::string GetOriginKeyword() const override { return header_.type; }
  int32_t GetRevision() const override { return header_.revision; }
  std::string GetTimeFormat() const override { return header_.timeFormat; }
  double GetNoValue() const override { return header_.noValue; }
  std::string GetByteOrder() const override { return header_.byteOrder; }
  std::string GetFontName() const override { return header_.fontName; }
  int32_t GetFontSize() const override { return header_.fontSize; }
  std::string GetPropFontName() const override { return header_.propFontName; }
  int32_t GetPropFontSize() const override { return header_.propFontSize; }
  std::string GetAddText(const int32_t& number) const override;
  // For an index that names no channel the answers are: empty strings, false, data type 7
  // (REAL64), monotony 1, NoValue key 2, and 0 or 0.0 for everything else.
  std::string GetChannelName(int32_t channel) const override;
  std::string GetChannelDescription(int32_t channel) const override;
  std::string GetChannelUnit(int32_t channel) const override;
  bool IsChannelImplicit(int32_t channel) const override;
  int32_t GetChannelDataType(int32_t channel) const override;
  double GetChannelNoValue(int32_t channel) const override;
  int32_t IsChannelTime(int32_t channel) const override;
  std::string GetChannelDataFile(int32_t channel) const override;
  double GetChannelAttrVal(int32_t channel, int32_t i) const override;
  int32_t GetChannelCount() const override;
  int32_t GetChannelLength(int32_t channel) const override;
  int32_t GetMaxChannelLength() const override { return channels_.maxLength(); }
  int32_t GetChannelAttrInt(int32_t channel, int32_t i) const override;
  std::string GetChannelAttrTxt(int32_t channel, int32_t i) const override;
  int32_t GetChannelMonotony(int32_t channel) const override;
  std::string GetChannelAsciiSeparator(int32_t channel) const override;
  int32_t GetChannelBitMask(int32_t channel) const override;
  int32_t GetChannelStorage(int32_t channel) const override;
  std::string GetChannelExponentChar(int32_t channel) const override;
  std::string GetChannelDecimalChar(int32_t channel) const override;
  int32_t GetChannelNoValueKey(int32_t channel) const override;
  int32_t GetChannelBeginIndex(int32_t channel) const override;
  int32_t GetChannelStride(int32_t channel) const override;
  int32_t GetChannelAsciiPointer(int32_t channel) const override;
  double GetChannelMinimum(const int32_t& channel) const override;
  double GetChannelMaximum(const int32_t& channel) const override;
  double GetChannelStartValue(const int32_t& channel) const override;
  double GetChannelIncrement(const int32_t& channel) const override;
  bool GetChannelValues(int32_t& channel, int32_t& start, int32_t& count, double* out) override;

  // For the header parser, which fills these while it reads.
  TOGlobalHeader& header() { return header_; }
  TOChannelSet& channelSet() { return channels_; }
  const TOChannelSet& channelSet() const { return channels_; }
  const TOGlobalHeader& header() const { return header_; }
  double undefined() const { return channels_.undefined(); }

 private:
  std::string headerPath_;
  TOChannelSet channels_;  // channel map, maximum length, byte swap flag, data file cache
  TOGlobalHeader header_;
};

// A new matrix for the header file at path, not yet read; null when the file system reports
// nothing at the path.
std::unique_ptr<TOMeasMatrix> CreateZelMatrix(const std::string& headerPath, bool skipAscii,
                                              double undefined, bool checkDataFiles);

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_MATRIX_H_
