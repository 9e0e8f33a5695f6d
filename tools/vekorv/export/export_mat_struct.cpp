/*
 * Builds the parts of a measurement's MAT struct that are not channel columns: the ordered field
 * names, the text structs keyed by channel field, and the conversion of UTF-8 text to UTF-16 code
 * units. The functions share no state and leave the measurement unchanged.
 */
#include "tools/vekorv/export/export_mat_struct.h"

namespace vekcli {

std::vector<std::string> MatStructFields(const ExportMeasurement& m) {
  std::vector<std::string> fields;
  for (const ExportChannel& ch : m.channels) fields.push_back(ch.field);
  for (const std::string& f : MatReservedFields()) fields.push_back(f);
  return fields;
}

MatTexts MakeMatTexts(const ExportMeasurement& m) {
  auto text = [](const std::string& t) {
    MatValue v;
    v.text = t;
    return v;
  };
  MatTexts out;
  MatTexts::Struct units{"units", {}}, descriptions{"descriptions", {}}, names{"names", {}},
      times{"time_channels", {}};
  for (const ExportChannel& ch : m.channels) {
    units.fields.emplace_back(ch.field, text(ch.c.unit));
    descriptions.fields.emplace_back(ch.field, text(ch.description));
    names.fields.emplace_back(ch.field, text(ch.c.name));
    // timeChannel is an index into m.channels, so it must be below the channel count; a negative
    // one gives an empty text.
    times.fields.emplace_back(
        ch.field, text(ch.timeChannel >= 0 ? m.channels[ch.timeChannel].field : std::string()));
  }
  MatValue datenum;
  datenum.isNumber = true;
  datenum.number = m.datenum;
  MatTexts::Struct header{"header",
                          {{"title", text(m.title)},
                           {"author", text(m.author)},
                           {"date", text(m.date)},
                           {"start", text(m.start)},
                           {"datenum", datenum},
                           {"comment", text(m.comment)},
                           {"file", text(m.file)}}};
  // This order must match MatReservedFields(), whose names MatStructFields appends after the
  // channels.
  out.structs = {units, descriptions, names, times, header};
  return out;
}

std::vector<uint16_t> Utf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t cp = b;
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n > 1 && i + n <= s.size()) {
      // Keeps the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for n = 2, 3 or 4.
      cp = b & (0x3F >> (n - 1));
      for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    } else {
      // A sequence cut off by the end of the text yields its lead byte alone; the next bytes get
      // their own turn.
      n = 1;
    }
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += n;
  }
  return out;
}

}  // namespace vekcli
