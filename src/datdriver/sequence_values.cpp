// The submatrix form of a measurement: every channel is a submatrix of its own, whose one
// local column stands for the channel and whose value sequence carries the channel's values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "datdriver/no_value.h"
#include "datdriver/values.h"
#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "plugin/status.h"

namespace ZelDriv {

using DataCache::SetCode;
using DataCache::ToTypedValue;

namespace {

enum class S { kName, kId, kRows, kLocalColumns, kMeasurement };

constexpr AttributeName<S> kSubmatrixNames[] = {
    {"name", S::kName},
    {"id", S::kId},
    {"number_of_rows", S::kRows},
    {"local_columns", S::kLocalColumns},
    {"measurement", S::kMeasurement},
};

enum class L {
  kName,
  kId,
  kIndependent,
  kMinimum,
  kMaximum,
  kRepresentation,
  kGeneration,
  kValues,
  kSubmatrix,
  kQuantity,
};

constexpr AttributeName<L> kLocalColumnNames[] = {
    {"name", L::kName},
    {"id", L::kId},
    {"independent", L::kIndependent},
    {"minimum", L::kMinimum},
    {"maximum", L::kMaximum},
    {"sequence_representation", L::kRepresentation},
    {"generation_parameters", L::kGeneration},
    {"values", L::kValues},
    {"submatrix", L::kSubmatrix},
    {"measurement_quantity", L::kQuantity},
};

// Values are read in pieces of this many, so the NoValue pass over each piece runs while the
// piece is still in the cache.
constexpr int32_t kPiece = 1 << 16;

// Whether the values the reader delivers for channel i may still hold one that IsNoValue finds.
// The reader replaces every value of an explicit channel that falls into the channel's NoValue
// band, which is far wider than IsNoValue's reach around a finite NoValue, with its undefined
// value. So the driver's own test finds nothing more unless the channel is implicit (the reader
// tests no band there), the band was tested on the raw values (key 255) and not on the scaled
// ones, the NoValue is not finite (its band is then empty), or the reader's undefined value
// itself counts as the NoValue.
bool NeedsOwnNoValueTest(const ZelFile::TOMeasMatrix& m, int32_t i, double noValue) {
  const auto* zel = dynamic_cast<const ZelFile::TOZELMatrix*>(&m);
  const ZelFile::TOChannelHeader* c = zel ? zel->channelSet().Find(i) : nullptr;
  if (c == nullptr || c->implicit || c->rawNoValueTest || !std::isfinite(noValue)) return true;
  // The band the reader tested must be the one around this NoValue.
  if (!(c->channelNoValue == noValue) || !(c->bandLow <= noValue && noValue <= c->bandHigh))
    return true;
  return IsNoValue(zel->undefined(), noValue);
}

}  // namespace

// ---- submatrix ----

int32_t ToDriver::Values::CountSubmatrix(const std::string& a) {
  S kind;
  return FindAttribute(kSubmatrixNames, a, false, kind) ? 1 : 0;
}

void ToDriver::Values::GetSubmatrix(ToTypedValue& r) {
  S kind;
  if (!FindAttribute(kSubmatrixNames, r.name(), false, kind))
    return SetCode(status_, DataCache::kNotAvailable);
  if (r.start() != 1) return;
  const ZelFile::TOMeasMatrix& m = *d_.reader_;
  switch (kind) {
    case S::kName:
      return r.SetString(m.GetChannelName(index_));
    case S::kId:
      return r.SetLongLong(d_.IdOf("submatrix", index_));
    case S::kRows:
      return r.SetLong(m.GetChannelLength(index_));
    case S::kLocalColumns:
      return Deliver(r, OfChannel("localcolumn"));
    case S::kMeasurement:
      return Deliver(r, Matrix());
  }
}

// ---- localcolumn ----

int32_t ToDriver::Values::CountLocalColumn(const std::string& a) {
  L kind;
  if (!FindAttribute(kLocalColumnNames, a, false, kind)) return 0;
  const bool implicit = d_.reader_->IsChannelImplicit(index_);
  switch (kind) {
    case L::kGeneration:
      return implicit ? 2 : 0;
    case L::kValues:
      return implicit ? 0 : 1;
    default:
      return 1;
  }
}

void ToDriver::Values::GetLocalColumn(ToTypedValue& r) {
  L kind;
  if (!FindAttribute(kLocalColumnNames, r.name(), false, kind))
    return SetCode(status_, DataCache::kNotAvailable);
  const ZelFile::TOMeasMatrix& m = *d_.reader_;
  const bool implicit = m.IsChannelImplicit(index_);
  if (kind == L::kGeneration) {
    // Two positions: the start value (key 240) and the increment (key 241).
    if (!implicit) return;
    const int64_t p = r.start();
    const int64_t n = r.requested();
    if (p < 1 || p > 2 || n <= 0) return;
    const int64_t number = std::min<int64_t>(n, 3 - p);
    const double both[2] = {m.GetChannelStartValue(index_), m.GetChannelIncrement(index_)};
    r.SetDoubles(both + (p - 1), static_cast<int32_t>(number));
    if (r.count() != number) SetCode(status_, DataCache::kNoMemory);
    return;
  }
  if (r.start() != 1) return;
  switch (kind) {
    case L::kName:
      return r.SetString(m.GetChannelName(index_));
    case L::kId:
      return r.SetLongLong(d_.IdOf("localcolumn", index_));
    case L::kIndependent:
      return r.SetShort(0);
    case L::kMinimum:
      return r.SetDouble(m.GetChannelMinimum(index_));
    case L::kMaximum:
      return r.SetDouble(m.GetChannelMaximum(index_));
    case L::kRepresentation:
      return r.SetString(implicit ? "implicit_linear" : "explicit");
    case L::kValues:
      if (implicit) return;
      return Deliver(r, OfChannel("double_sequence"));
    case L::kSubmatrix:
      return Deliver(r, OfChannel("submatrix"));
    case L::kQuantity:
      return Deliver(r, OfChannel("ZELChannel"));
    case L::kGeneration:
      return;
  }
}

// ---- double_sequence ----

int32_t ToDriver::Values::CountSequence(const std::string& a) {
  if (!EqualNoCase(a, "values")) return 0;
  return std::max(d_.reader_->GetChannelLength(index_), 0);
}

void ToDriver::Values::GetSequence(ToTypedValue& r) {
  if (!EqualNoCase(r.name(), "values")) return;
  ZelFile::TOMeasMatrix& m = *d_.reader_;
  // A header length below 0 is a channel without values.
  const int64_t length = std::max(m.GetChannelLength(index_), 0);
  const int64_t first = r.start() < 1 ? 0 : int64_t{r.start()} - 1;
  if (length < first) return SetCode(status_, DataCache::kBeyondEnd);
  const int64_t k = std::min<int64_t>(r.requested(), length - first);
  if (k <= 0) return;

  double* out = static_cast<double*>(r.Reserve(kDtDouble, static_cast<int32_t>(k)));
  if (out == nullptr) return SetCode(status_, DataCache::kNoMemory);
  const double noValue = m.GetChannelNoValue(index_);
  const bool ownTest = NeedsOwnNoValueTest(m, index_, noValue);
  int32_t code = DataCache::kOk;
  try {
    for (int64_t done = 0; done < k; done += kPiece) {
      int32_t channel = index_;
      int32_t start = static_cast<int32_t>(first + done);
      int32_t count = static_cast<int32_t>(std::min<int64_t>(kPiece, k - done));
      if (!m.GetChannelValues(channel, start, count, out + done)) {
        code = DataCache::kMissingArgument;
        break;
      }
      if (ownTest) ReplaceNoValue(out + done, count, noValue, d_.undefined_);
    }
  } catch (const ZelFile::Exception& e) {
    code = e.code == ZelFile::kNoMemory ? DataCache::kNoMemory : DataCache::kMissingArgument;
  } catch (const std::bad_alloc&) {
    code = DataCache::kNoMemory;
  } catch (...) {
    code = DataCache::kMissingArgument;
  }
  if (code != DataCache::kOk) {
    // Nothing of a failed read reaches the host: no array, no partial values.
    r.Discard();
    return SetCode(status_, code);
  }
  r.Commit(static_cast<int32_t>(k));
}

}  // namespace ZelDriv
