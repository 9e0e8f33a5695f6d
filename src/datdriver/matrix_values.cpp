// The attributes of the measurement (ZELMatrix), its channels (ZELChannel) and its comments
// (DataSetComment): each answered from one getter of the reader, and through it from one key
// of the header.
#include <cstdint>
#include <string>

#include "datdriver/header_date.h"
#include "datdriver/no_value.h"
#include "datdriver/values.h"
#include "plugin/status.h"

namespace ZelDriv {

using DataCache::SetCode;
using DataCache::ToDate;
using DataCache::ToTypedValue;

namespace {

// ---- ZELMatrix ----

enum class M {
  kId,
  kName,
  kDescription,
  kFileName,
  kQuantities,
  kSubmatrices,
  kComments,
  kOrigin,
  kRevision,
  kTimeFormat,
  kNoValue,
  kByteOrder,
  kFontName,
  kFontSize,
  kPropFontName,
  kPropFontSize,
  kAddText1,
  kAddText2,
  kAddText3,
  kAddText4,
  kTitle,
  kAuthor,
  kDate,
  kTime,
};

// Several spellings may lead to one kind, e.g. "title" and "HdTitle", so the switches of
// CountMatrix and GetMatrix handle an attribute once, whatever name it was asked by. Both look
// names up here without regard to case.
constexpr AttributeName<M> kMatrixNames[] = {
    {"id", M::kId},
    {"name", M::kName},
    {"description", M::kDescription},
    {"filename", M::kFileName},
    {"measurement_quantities", M::kQuantities},
    {"submatrices", M::kSubmatrices},
    {"dataset_comments", M::kComments},
    {"DataSetComment", M::kComments},
    {"origin_keyword", M::kOrigin},
    {"HdType", M::kOrigin},
    {"revision_number", M::kRevision},
    {"time_format", M::kTimeFormat},
    {"HdDTFormat", M::kTimeFormat},
    {"novalue", M::kNoValue},
    {"HdNov", M::kNoValue},
    {"byte_order", M::kByteOrder},
    {"HdByteOrder", M::kByteOrder},
    {"font_name", M::kFontName},
    {"HdFontName", M::kFontName},
    {"font_size", M::kFontSize},
    {"HdFontSize", M::kFontSize},
    {"prop_font_name", M::kPropFontName},
    {"prop_font_size", M::kPropFontSize},
    {"addtxt1", M::kAddText1},
    {"HdAddTxt1", M::kAddText1},
    {"addtxt2", M::kAddText2},
    {"HdAddTxt2", M::kAddText2},
    {"addtxt3", M::kAddText3},
    {"HdAddTxt3", M::kAddText3},
    {"addtxt4", M::kAddText4},
    {"HdAddTxt4", M::kAddText4},
    {"title", M::kTitle},
    {"HdTitle", M::kTitle},
    {"author", M::kAuthor},
    {"HdAuthor", M::kAuthor},
    {"date", M::kDate},
    {"HdDate", M::kDate},
    {"time", M::kTime},
    {"HdTime", M::kTime},
};

// ---- ZELChannel ----

enum class C {
  kName,
  kId,
  kDescription,
  kUnit,
  kDataFile,
  kStorage,
  kBitMask,
  kLength,
  kBeginIndex,
  kStride,
  kAsciiPointer,
  kSeparator,
  kDecimal,
  kExponent,
  kNoValueKey,
  kMonotony,
  kNoValue,
  kDisplay,
  kMinimum,
  kMaximum,
  kRank,
  kDataType,
  kLocalColumns,
  kMeasurement,
  kNumber,
  kStoredType,
  // The five integer kinds must stay adjacent and in this order: GetChannel subtracts kAttrInt1
  // from the kind to get the index it hands to the reader.
  kAttrInt1,
  kAttrInt2,
  kAttrInt3,
  kAttrInt4,
  kAttrInt5,
  kAttrTxt1,
  kAttrTxt2,
  // The six value kinds follow the same rule, with kAttrVal1 as the base; an enumerator put
  // between them would shift the indices after it.
  kAttrVal1,
  kAttrVal2,
  kAttrVal3,
  kAttrVal4,
  kAttrVal5,
  kAttrVal6,
};

// The upper and lower case of these names matters, because CountChannel compares them exactly
// while GetChannel does not. "ChnLength" counts 1 and "chnlength" counts 0, yet both would get the
// value.
constexpr AttributeName<C> kChannelNames[] = {
    {"name", C::kName},
    {"id", C::kId},
    {"description", C::kDescription},
    {"unit_string", C::kUnit},
    {"ChnDim", C::kUnit},
    {"filename", C::kDataFile},
    {"ChnDataFile", C::kDataFile},
    {"storage_mode", C::kStorage},
    {"ChnSaveType", C::kStorage},
    {"bitmask", C::kBitMask},
    {"ChnBitMask", C::kBitMask},
    {"no_of_values", C::kLength},
    {"ChnLength", C::kLength},
    {"pointer_1st_val", C::kBeginIndex},
    {"ChnBeginIdx", C::kBeginIndex},
    {"offset_for_block", C::kStride},
    {"ChnOffs", C::kStride},
    {"local_ascii_pointer", C::kAsciiPointer},
    {"HdASCIIPtr", C::kAsciiPointer},
    {"separator_char", C::kSeparator},
    {"HdASCIISep", C::kSeparator},
    {"decimal_char", C::kDecimal},
    {"HdDecChar", C::kDecimal},
    {"exponent_char", C::kExponent},
    {"HdExpChar", C::kExponent},
    {"novalues", C::kNoValueKey},
    {"ChnNovKey", C::kNoValueKey},
    {"monotone", C::kMonotony},
    {"ChnMomoKey", C::kMonotony},
    {"novalue", C::kNoValue},
    {"ChnNovInChn", C::kNoValue},
    {"display", C::kDisplay},
    {"ChnFormat", C::kDisplay},
    {"minimum", C::kMinimum},
    {"maximum", C::kMaximum},
    {"rank", C::kRank},
    {"datatype", C::kDataType},
    {"local_columns", C::kLocalColumns},
    {"measurement", C::kMeasurement},
    {"channelnumber", C::kNumber},
    {"ChnOrder", C::kNumber},
    {"chndatatype", C::kStoredType},
    {"ChnDataStyle", C::kStoredType},
    {"ChnAttrInt1", C::kAttrInt1},
    {"ChnAttrInt2", C::kAttrInt2},
    {"ChnAttrInt3", C::kAttrInt3},
    {"ChnAttrInt4", C::kAttrInt4},
    {"ChnAttrInt5", C::kAttrInt5},
    {"ChnAttrTxt1", C::kAttrTxt1},
    {"ChnAttrTxt2", C::kAttrTxt2},
    {"ChnAttrVal1", C::kAttrVal1},
    {"ChnAttrVal2", C::kAttrVal2},
    {"ChnAttrVal3", C::kAttrVal3},
    {"ChnAttrVal4", C::kAttrVal4},
    {"ChnAttrVal5", C::kAttrVal5},
    {"ChnAttrVal6", C::kAttrVal6},
};

// Names of the codes of keys 213, 252, 253 and 214; null for a code without a name.
const char* StorageName(int32_t code) {
  // A code outside the cases gives null, which SetName turns into no value instead of a made-up
  // name.
  switch (code) {
    case 0:
      return "CHANNEL";
    case 1:
      return "BLOCK";
    default:
      return nullptr;
  }
}

const char* NoValueKeyName(int32_t code) {
  switch (code) {
    // Zero is "yes" and one is "no", the reverse of a boolean, so the code can't be used as a
    // truth value.
    case 0:
      return "yes";
    case 1:
      return "no";
    case 2:
      return "not_calculated";
    default:
      return nullptr;
  }
}

const char* MonotonyName(int32_t code) {
  switch (code) {
    case 0:
      return "not_monotone";
    case 1:
      return "not_calculated";
    case 2:
      return "increasing";
    case 3:
      return "decreasing";
    default:
      return nullptr;
  }
}

const char* DataTypeName(int32_t code) {
  // The position in the array is the code: 0 gives "INT16" and 7 gives "REAL64". A new name
  // belongs at the end, and the bound in the check below has to grow with it.
  static const char* const kNames[] = {"INT16",  "INT32",  "WORD8", "WORD16", "WORD32", "REAL48",
                                       "REAL32", "REAL64", "ASCII", "TWOC12", "TWOC16"};
  // The range check comes before the array access, so a negative code or one above 10 gives null
  // and does not read outside the eleven names.
  if (code < 0 || code > 10) return nullptr;
  return kNames[code];
}

// ---- DataSetComment ----

enum class K { kName, kDescription, kIndex, kMatrix, kId };

constexpr AttributeName<K> kCommentNames[] = {
    {"name", K::kName},
    {"description", K::kDescription},
    {"CommentIndex", K::kIndex},
    {"ZELMatrix", K::kMatrix},
    {"id", K::kId},
};

// Serves both the date and the time text with the one format of the header. Parts the text doesn't
// reach keep the start values, so a time alone becomes a moment on January 1 of year 0.
ToDate HeaderDate(const std::string& text, const std::string& format) {
  const HeaderDateFields f = ParseHeaderDateTime(text, format);
  // The casts to 16 bits lose nothing: the parser stores a number only if it lies in 0 to 32767,
  // and the start values are 0 or 1.
  return ToDate::FromFields(static_cast<int16_t>(f.year), static_cast<int16_t>(f.month),
                            static_cast<int16_t>(f.day), static_cast<int16_t>(f.hour),
                            static_cast<int16_t>(f.minute), static_cast<int16_t>(f.second));
}

// Delivers just the first character, as its byte value; ';' gives 59. An empty text leaves r as it
// came, which matches the count of 0 that CountChannel gives for it.
void SetChar(ToTypedValue& r, const std::string& text) {
  if (!text.empty()) r.SetByte(static_cast<uint8_t>(text[0]));
}

// A null name means a code without a name; r is then left unset.
void SetName(ToTypedValue& r, const char* name) {
  if (name != nullptr) r.SetString(name);
}

}  // namespace

// ---- ZELMatrix ----

int32_t ToDriver::Values::CountMatrix(const std::string& a) {
  // kind has no value until FindAttribute returns true, so it may be read only after that check.
  M kind;
  // An unknown name counts 0 and leaves the status alone.
  if (!FindAttribute(kMatrixNames, a, false, kind)) return 0;
  switch (kind) {
    case M::kQuantities:
    // There is one submatrix for each channel, so the channel count answers for both lists.
    case M::kSubmatrices:
      return d_.reader_->GetChannelCount();
    case M::kComments:
      return static_cast<int32_t>(d_.comments_.size());
    default:
      // Single values count 1 even if the header text behind them is empty; they are then
      // delivered as an empty string.
      return 1;
  }
}

void ToDriver::Values::GetMatrix(ToTypedValue& r) {
  M kind;
  // An unknown name returns with r unset and the status unchanged, unlike GetComment, which
  // reports kNotAvailable.
  if (!FindAttribute(kMatrixNames, r.name(), false, kind)) return;
  const ZelFile::TOMeasMatrix& m = *d_.reader_;
  // The lists are handled before the check of the start position because they may be read from a
  // later element on, e.g. start 2 of three channels. Behind that check they would deliver only
  // windows that begin at 1.
  switch (kind) {
    case M::kQuantities:
      return ChannelList(r, "ZELChannel");
    case M::kSubmatrices:
      return ChannelList(r, "submatrix");
    case M::kComments:
      return CommentList(r);
    default:
      break;
  }
  // What remains are single values, which exist at position 1 only; another start delivers nothing
  // and is no error.
  if (r.start() != 1) return;
  switch (kind) {
    case M::kId:
      // The measurement asks for its id with the fixed index 1, while channels and comments pass
      // their own zero-based index_.
      return r.SetLongLong(d_.IdOf("ZELMatrix", 1));
    case M::kName:
      return r.SetString(d_.niceName_);
    case M::kDescription:
    // The description has no source of its own here: it is the title under another name.
    case M::kTitle:
      return r.SetString(m.GetTitle());
    case M::kFileName:
      return r.SetString(d_.fileName_);
    case M::kOrigin:
      return r.SetString(m.GetOriginKeyword());
    case M::kRevision:
      return r.SetLong(m.GetRevision());
    case M::kTimeFormat:
      return r.SetString(m.GetTimeFormat());
    case M::kNoValue:
      return r.SetDouble(m.GetNoValue());
    case M::kByteOrder:
      return r.SetString(m.GetByteOrder());
    case M::kFontName:
      return r.SetString(m.GetFontName());
    case M::kFontSize:
      return r.SetLong(m.GetFontSize());
    case M::kPropFontName:
      return r.SetString(m.GetPropFontName());
    case M::kPropFontSize:
      return r.SetLong(m.GetPropFontSize());
    case M::kAddText1:
      // GetAddText takes the number of the text counted from 1, unlike the channel getters
      // GetChannelAttrInt, GetChannelAttrTxt and GetChannelAttrVal, which are given an index from
      // 0.
      return r.SetString(m.GetAddText(1));
    case M::kAddText2:
      return r.SetString(m.GetAddText(2));
    case M::kAddText3:
      return r.SetString(m.GetAddText(3));
    case M::kAddText4:
      return r.SetString(m.GetAddText(4));
    case M::kAuthor:
      return r.SetString(m.GetAuthor());
    case M::kDate:
      // Date and time are two separate values, not one combined moment: this one has the time
      // 00:00:00 if the text holds only a date, and the next one has the start date if its text
      // holds only a time.
      return r.SetDate(HeaderDate(m.GetDate(), m.GetTimeFormat()));
    case M::kTime:
      return r.SetDate(HeaderDate(m.GetTime(), m.GetTimeFormat()));
    default:
      return;
  }
}

// ---- ZELChannel ----

int32_t ToDriver::Values::CountChannel(const std::string& a) {
  // The count takes the names exactly as written; the values answer to any case.
  C kind;
  // The argument true asks for the exact spelling; the other lookups pass false.
  if (!FindAttribute(kChannelNames, a, true, kind)) return 0;
  const ZelFile::TOMeasMatrix& m = *d_.reader_;
  switch (kind) {
    case C::kSeparator:
      // These three characters are optional in a channel. The count is 0 where the text is empty,
      // in step with SetChar, so a caller that counts first doesn't expect a value that never
      // comes.
      return m.GetChannelAsciiSeparator(index_).empty() ? 0 : 1;
    case C::kDecimal:
      return m.GetChannelDecimalChar(index_).empty() ? 0 : 1;
    case C::kExponent:
      return m.GetChannelExponentChar(index_).empty() ? 0 : 1;
    default:
      return 1;
  }
}

void ToDriver::Values::GetChannel(ToTypedValue& r) {
  C kind;
  if (!FindAttribute(kChannelNames, r.name(), false, kind)) return;
  const ZelFile::TOMeasMatrix& m = *d_.reader_;
  const int32_t i = index_;
  // These answer at any start position.
  switch (kind) {
    // The kinds of this switch must return here; moved below the check of the start position they
    // would stop answering for starts other than 1.
    case C::kStorage:
      return SetName(r, StorageName(m.GetChannelStorage(i)));
    case C::kBeginIndex:
      return r.SetLong(m.GetChannelBeginIndex(i));
    case C::kStride:
      return r.SetLong(m.GetChannelStride(i));
    case C::kAsciiPointer:
      return r.SetLong(m.GetChannelAsciiPointer(i));
    case C::kNoValueKey:
      return SetName(r, NoValueKeyName(m.GetChannelNoValueKey(i)));
    default:
      break;
  }
  if (r.start() != 1) return;
  switch (kind) {
    case C::kName:
      return r.SetString(m.GetChannelName(i));
    case C::kId:
      return r.SetLongLong(d_.IdOf("ZELChannel", i));
    case C::kDescription:
      return r.SetString(m.GetChannelDescription(i));
    case C::kUnit:
      return r.SetString(m.GetChannelUnit(i));
    case C::kDataFile:
      return r.SetString(m.GetChannelDataFile(i));
    case C::kBitMask:
      return r.SetLong(m.GetChannelBitMask(i));
    case C::kLength:
      return r.SetLong(m.GetChannelLength(i));
    case C::kSeparator:
      // Delivered as a byte, not as a string, and left unset if the channel has no such character.
      return SetChar(r, m.GetChannelAsciiSeparator(i));
    case C::kDecimal:
      return SetChar(r, m.GetChannelDecimalChar(i));
    case C::kExponent:
      return SetChar(r, m.GetChannelExponentChar(i));
    case C::kMonotony:
      return SetName(r, MonotonyName(m.GetChannelMonotony(i)));
    case C::kNoValue:
      // The NoValue itself is passed on as it stands in the channel; only the attribute values
      // further down are compared with it and replaced.
      return r.SetDouble(m.GetChannelNoValue(i));
    case C::kDisplay:
      return r.SetString(m.IsChannelTime(i) != 0 ? "time" : "numeric");
    case C::kMinimum:
      return r.SetDouble(m.GetChannelMinimum(i));
    case C::kMaximum:
      return r.SetDouble(m.GetChannelMaximum(i));
    case C::kRank:
      // Rank and data type are constants that don't depend on the channel: an INT16 channel also
      // answers "DT_DOUBLE". The type in the file is told by kStoredType.
      return r.SetLong(0);
    case C::kDataType:
      return r.SetString("DT_DOUBLE");
    case C::kLocalColumns:
      // The reference names the local column that belongs to this same channel; Deliver hands it
      // over as the single value of the attribute.
      return Deliver(r, OfChannel("localcolumn"));
    case C::kMeasurement:
      return Deliver(r, Matrix());
    case C::kNumber:
      // index_ counts from 0 and the channel number from 1, so the third channel has i = 2 and
      // answers 3.
      return r.SetLong(i + 1);
    case C::kStoredType:
      return SetName(r, DataTypeName(m.GetChannelDataType(i)));
    case C::kAttrInt1:
    case C::kAttrInt2:
    case C::kAttrInt3:
    case C::kAttrInt4:
    case C::kAttrInt5:
      // The distance from the first kind is the index: kAttrInt1 gives 0 and kAttrInt5 gives 4.
      return r.SetLong(
          m.GetChannelAttrInt(i, static_cast<int32_t>(kind) - static_cast<int32_t>(C::kAttrInt1)));
    case C::kAttrTxt1:
      return r.SetString(m.GetChannelAttrTxt(i, 0));
    case C::kAttrTxt2:
      return r.SetString(m.GetChannelAttrTxt(i, 1));
    case C::kAttrVal1:
    case C::kAttrVal2:
    case C::kAttrVal3:
    case C::kAttrVal4:
    case C::kAttrVal5:
    case C::kAttrVal6: {
      // v is a local copy because ReplaceNoValue changes its argument in place; the distance from
      // kAttrVal1 gives the index, e.g. 3 for kAttrVal4.
      double v =
          m.GetChannelAttrVal(i, static_cast<int32_t>(kind) - static_cast<int32_t>(C::kAttrVal1));
      // An attribute value that matches the channel's NoValue goes out as the driver's undefined
      // value: with a NoValue of -1000, a stored -1000 becomes 1.1111111e+300, while 2.5 passes
      // unchanged.
      ReplaceNoValue(&v, 1, m.GetChannelNoValue(i), d_.undefined_);
      return r.SetDouble(v);
    }
    default:
      return;
  }
}

// ---- DataSetComment ----

int32_t ToDriver::Values::CountComment(const std::string& a) {
  K kind;
  // A comment attribute is a single value, so a known name counts 1 even if the comment has no
  // name text.
  return FindAttribute(kCommentNames, a, false, kind) ? 1 : 0;
}

void ToDriver::Values::GetComment(ToTypedValue& r) {
  K kind;
  if (!FindAttribute(kCommentNames, r.name(), false, kind))
    return SetCode(status_, DataCache::kNotAvailable);
  // The id is answered before the check of the start position, so it comes at any position; the
  // ids of the measurement and of the channels need start 1.
  if (kind == K::kId) return r.SetLongLong(d_.IdOf("DataSetComment", index_));
  if (r.start() != 1) return;
  // comments_ is keyed by the zero-based position of the comment. The entry holds the name first
  // and the description second; if there is none, both attributes stay unset, and the other
  // attributes don't need it.
  const auto pair = d_.comments_.find(static_cast<uint32_t>(index_));
  switch (kind) {
    case K::kName:
      if (pair != d_.comments_.end()) r.SetString(pair->second.first);
      return;
    case K::kDescription:
      if (pair != d_.comments_.end()) r.SetString(pair->second.second);
      return;
    case K::kIndex:
      // Reported from 1, so the first comment, with index_ 0, answers 1.
      return r.SetLong(index_ + 1);
    case K::kMatrix:
      return Deliver(r, Matrix());
    default:
      return;
  }
}

}  // namespace ZelDriv
