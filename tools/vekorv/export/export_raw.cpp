#include "tools/vekorv/export/export_raw.h"

#include <charconv>
#include <cmath>

namespace vekcli {

namespace {

// The content of the first <name> element of a text; false when there is none.
bool Element(const std::string& text, const std::string& name, std::string* content) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  size_t from = text.find(open);
  if (from == std::string::npos) return false;
  from += open.size();
  size_t to = text.find(close, from);
  if (to == std::string::npos) return false;
  *content = text.substr(from, to - from);
  return true;
}

bool Number(const std::string& text, double* v) {
  const char* end = text.data() + text.size();
  std::from_chars_result r = std::from_chars(text.data(), end, *v);
  return r.ec == std::errc() && r.ptr == end;
}

// The relative half width of the NoValue band the reader uses for a stored type.
double BandFactor(const std::string& type) {
  if (type == "WORD8") return 1.0 / 255;
  if (type == "INT16" || type == "WORD16" || type == "TWOC12" || type == "TWOC16")
    return 1.0 / 65532;
  return 1.0 / 4294967292.0;
}

}  // namespace

StoredScaling ParseStoredScaling(const std::string& answer) {
  StoredScaling s;
  std::string type, factor, offset, noValue, raw;
  if (!Element(answer, "type", &type) || type.empty() || !Element(answer, "factor", &factor) ||
      !Element(answer, "offset", &offset) || !Element(answer, "novalue", &noValue) ||
      !Element(answer, "rawnovalue", &raw))
    return s;
  if (!Number(factor, &s.factor) || !Number(offset, &s.offset) || !Number(noValue, &s.noValue))
    return s;
  s.type = type;
  s.rawNoValue = raw == "1";
  s.known = true;
  return s;
}

StoredScaling AskStoredScaling(Session& s, const Channel& c) {
  const std::string key = s.Key(c.channel, c.label);
  return ParseStoredScaling(s.Call(
      "<method><ChannelScalingGet><instkey>" + key + "</instkey></ChannelScalingGet></method>",
      c.label));
}

RawPlan PlanRaw(const StoredScaling& s) {
  RawPlan p;
  p.type = s.type;
  struct Kind {
    const char* name;
    int bits;
    bool isSigned;
    int64_t low, high;
  };
  static const Kind kKinds[] = {
      {"INT16", 16, true, -32768, 32767},   {"INT32", 32, true, INT32_MIN, INT32_MAX},
      {"WORD8", 8, false, 0, 255},          {"WORD16", 16, false, 0, 65535},
      {"WORD32", 32, false, 0, UINT32_MAX}, {"TWOC12", 16, false, 0, 4095},
      {"TWOC16", 16, false, 0, 65535},
  };
  if (!s.known) return p;
  for (const Kind& k : kKinds) {
    if (s.type != k.name) continue;
    p.integer = true;
    p.bits = k.bits;
    p.isSigned = k.isSigned;
    p.low = k.low;
    p.high = k.high;
  }
  if (!p.integer) return p;
  // The reader leaves the stored values unscaled when the factor is 1 (to the last bit) and the
  // offset 0.
  p.scaled = !(std::fabs(s.factor - 1.0) <= 2.220446049250313e-16 && s.offset == 0.0);
  if (p.scaled) {
    p.factor = s.factor;
    p.offset = s.offset;
  }
  // The NoValue as a stored integer: tested on the stored value (key 255) it is that value
  // itself; tested on the scaled value it is the stored value whose scaled value the reader
  // finds in its band around the NoValue.
  const double nv = s.noValue;
  const double k = (s.rawNoValue || !p.scaled) ? nv : std::round((nv - p.offset) / p.factor);
  if (std::isfinite(k) && k == std::round(k) && k >= static_cast<double>(p.low) &&
      k <= static_cast<double>(p.high)) {
    const double v = (s.rawNoValue || !p.scaled) ? k : k * p.factor + p.offset;
    const double reach = std::fabs(nv) * BandFactor(s.type);
    if (v == nv || (nv - reach <= v && v <= nv + reach)) {
      p.hasFill = true;
      p.fill = static_cast<int64_t>(k);
    }
  }
  if (!p.hasFill && s.type == "TWOC12") {
    p.hasFill = true;
    p.fill = 65535;
  }
  return p;
}

bool StoredOf(const RawPlan& p, double v, int64_t* stored) {
  if (!std::isfinite(v)) return false;
  const double k = p.scaled ? std::round((v - p.offset) / p.factor) : v;
  if (!(k >= static_cast<double>(p.low) && k <= static_cast<double>(p.high))) return false;
  if (k != std::round(k)) return false;
  // Read back as a CF reader does, in doubles: stored × scale_factor + add_offset.
  if (p.scaled && k * p.factor + p.offset != v) return false;
  *stored = static_cast<int64_t>(k);
  return true;
}

void FillChooser::Use(int64_t stored) {
  if (stored > plan_.high - kCandidates) top_ |= uint64_t{1} << (plan_.high - stored);
  if (stored < plan_.low + kCandidates) bottom_ |= uint64_t{1} << (stored - plan_.low);
}

bool FillChooser::Choose(int64_t* fill) const {
  for (int k = 0; k < kCandidates; ++k) {
    if (plan_.high - k < plan_.low) break;
    if (!(top_ >> k & 1)) {
      *fill = plan_.high - k;
      return true;
    }
  }
  for (int k = 0; k < kCandidates; ++k) {
    if (plan_.low + k > plan_.high) break;
    if (!(bottom_ >> k & 1)) {
      *fill = plan_.low + k;
      return true;
    }
  }
  return false;
}

}  // namespace vekcli
