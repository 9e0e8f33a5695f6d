// The record of one channel block of a DAT header.
#ifndef VEKORV_DATFILE_CHANNEL_HEADER_H_
#define VEKORV_DATFILE_CHANNEL_HEADER_H_

#include <cstdint>
#include <string>

namespace ZelFile {

// Binary types (ChannelDataType, key 214).
enum DataType : int32_t {
  kInt16 = 0,
  kInt32 = 1,
  kWord8 = 2,
  kWord16 = 3,
  kWord32 = 4,
  kReal48 = 5,
  kReal32 = 6,
  kReal64 = 7,
  kAscii = 8,
  kTwoc12 = 9,
  kTwoc16 = 10,
};

// Storage layouts (ChnSaveType, key 213).
enum SaveType : int32_t { kSaveChannel = 0, kSaveBlock = 1 };

// The default undefined value that stands for a missing value.
inline constexpr double kDefaultUndefined = 1.1111111e+300;

// One channel block. The parser (header reader) starts a record at "#BEGINCHANNELHEADER" with
// Begin(), fills it key by key and hands it to the channel data reader at
// "#ENDCHANNELHEADER", which sets the NoValue band and stores it.
struct TOChannelHeader {
  double bandLow = 0.0;               // NoValue band, set when the channel is stored
  double bandHigh = 0.0;
  std::string name;                   // 200
  std::string description;            // 201
  std::string dataFile;               // 211 ChnDataFile, full path of the data file
  int32_t dataType = kReal48;         // 214 ChannelDataType
  int32_t timeFlag = 0;               // 260: 1 when ChnFormat is "TIME"
  std::string unit;                   // 202 ChnDim
  int32_t length = 0;                 // 220 ChnLength
  int32_t beginIndex = 0;             // 221 minus 1 (0-based)
  int32_t width = 0;                  // set by 214
  int32_t stride = 0;                 // 222 ChnOffs, in bytes
  double channelNoValue = 0.0;        // 254 ChnNovInChn; HdNov at the block's start
  double minimum = 0.0;               // 250; undefined value at the block's start
  double maximum = 0.0;               // 251; undefined value at the block's start
  bool implicit = false;              // 210
  double startValue = 0.0;            // 240 (offset)
  double increment = 1.0;             // 241 (factor)
  double attrVal[6] = {};             // 270..275 ChnAttrVal1..6; undefined at the start
  int32_t bitMask = -1;               // 215 ChnBitMask
  int32_t attrInt[5] = {};            // 280..284 ChnAttrInt1..5
  std::string attrTxt[2];             // 300, 301 ChnAttrTxt1, ChnAttrTxt2
  int32_t momoKey = 1;                // 253 ChnMomoKey: 1 "not calculated"
  std::string asciiSep;               // 230 HdASCIISep
  int32_t saveType = kSaveChannel;    // 213 ChnSaveType
  std::string decChar;                // 231 HdDecChar
  std::string expChar;                // 232 HdExpChar
  int32_t novKey = 2;                 // 252 ChnNovKey: 2 "not calculated"
  int32_t asciiPtr = 0;               // 223 HdASCIIPtr
  bool rawNoValueTest = false;        // 255

  // The state at "#BEGINCHANNELHEADER": initial values, with the channel NoValue taken from
  // the matrix's HdNov at that moment and the undefined value for minimum, maximum and the six
  // attribute values.
  static TOChannelHeader Begin(double hdNov, double undefined) {
    TOChannelHeader r;
    r.channelNoValue = hdNov;
    r.minimum = undefined;
    r.maximum = undefined;
    for (double& v : r.attrVal) v = undefined;
    return r;
  }
};

}  // namespace ZelFile

#endif  // VEKORV_DATFILE_CHANNEL_HEADER_H_
