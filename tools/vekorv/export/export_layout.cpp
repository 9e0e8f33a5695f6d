/*
 * Decides how channels become netCDF variables and dimensions, and makes names that netCDF and
 * MATLAB accept. LayOut works from the shapes alone: it picks the coordinates, reserves dimension
 * names, names the variables, then assigns dimensions and links auxiliary coordinates. That order
 * counts, since a channel may lie along a coordinate that comes later in the list. NetcdfName and
 * MatlabName clean a single name, and the two Unique functions set it apart from names already
 * taken.
 */
#include "tools/vekorv/export/export_layout.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace vekcli {

namespace {

bool Taken(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The length in bytes of the UTF-8 character that begins with byte b (1 for a stray byte).
size_t CharLength(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// name cut to at most bytes bytes, on a character boundary.
std::string Cut(const std::string& name, size_t bytes) {
  size_t keep = 0;
  while (keep < name.size()) {
    size_t n = CharLength(static_cast<unsigned char>(name[keep]));
    // A character that does not fit whole is left out: a one-byte letter followed by a two-byte
    // one, cut to 2 bytes, keeps only the first.
    if (keep + n > bytes) break;
    keep += n;
  }
  return name.substr(0, keep);
}

}  // namespace

std::string UniqueNetcdfName(const std::string& name, const std::string& suffix,
                             const std::vector<std::string>& taken) {
  std::string v = name;
  std::string tail;
  for (int k = 2; Taken(taken, v); ++k) {
    // The suffix again and again, as long as that leaves room for a part of the name.
    tail = tail.size() + suffix.size() <= kNetcdfNameBytes / 2 ? tail + suffix
                                                               : suffix + "_" + std::to_string(k);
    v = Cut(name, kNetcdfNameBytes - tail.size()) + tail;
  }
  return v;
}

std::string NetcdfName(const std::string& name, int64_t number) {
  if (name.empty()) return "channel_" + std::to_string(number);
  std::string out;
  for (char ch : name) {
    unsigned char b = static_cast<unsigned char>(ch);
    out.push_back(ch == '/' || b < 0x20 || b == 0x7F ? '_' : ch);
  }
  // Trailing spaces become underscores one by one, so names that differ only in their number of
  // spaces stay different.
  for (size_t i = out.size(); i > 0 && out[i - 1] == ' '; --i) out[i - 1] = '_';
  unsigned char first = static_cast<unsigned char>(out[0]);
  // A first byte other than an ASCII letter, a digit, an underscore or part of a non-ASCII
  // character gets an underscore before it: "-a" becomes "_-a". This comes before the cut so that
  // the added byte counts toward the limit.
  if (!(std::isalnum(first) || first == '_' || first >= 0x80)) out = "_" + out;
  return Cut(out, kNetcdfNameBytes);
}

Layout LayOut(const std::vector<ChannelShape>& channels) {
  Layout l;
  const size_t n = channels.size();
  std::vector<bool> candidate(n);
  std::map<int64_t, size_t> chosen;  // length -> the coordinate others of that length lie along
  for (size_t i = 0; i < n; ++i) {
    const ChannelShape& c = channels[i];
    // Implicit channels qualify without a monotone flag, time channels only with one.
    // SettleCoordinates clears strict to take either out.
    candidate[i] = (c.implicit || (c.time && c.monotone)) && c.strict;
    if (!candidate[i]) continue;
    // The first candidate of a length is chosen, but a time channel displaces one that is not.
    // With an implicit index and then a time channel of 100 values, the others lie along the time,
    // and the index keeps a dimension of its own.
    auto at = chosen.find(c.length);
    if (at == chosen.end())
      chosen[c.length] = i;
    else if (c.time && !channels[at->second].time)
      at->second = i;
  }
  // Lengths without a coordinate get a dimension of their own, named first so that no variable
  // takes the name (a variable of a dimension's name would be read as its coordinate).
  std::vector<std::string> names;
  std::map<int64_t, std::string> anonymous;
  for (size_t i = 0; i < n; ++i) {
    if (candidate[i] || chosen.count(channels[i].length) || anonymous.count(channels[i].length))
      continue;
    std::string d = "length_" + std::to_string(channels[i].length);
    anonymous[channels[i].length] = d;
    names.push_back(d);
  }
  l.places.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string number = std::to_string(i + 1);
    // The suffix is the channel's position: two channels "speed" at 1 and 3 become "speed" and
    // "speed_3". A channel whose name equals a reserved length dimension is renamed the same way.
    std::string v = UniqueNetcdfName(NetcdfName(channels[i].name, static_cast<int64_t>(i + 1)),
                                     "_" + number, names);
    names.push_back(v);
    l.places[i].variable = v;
    l.places[i].coordinate = candidate[i];
  }
  // Dimensions in the order of first use.
  std::vector<std::string> defined;
  for (size_t i = 0; i < n; ++i) {
    ChannelPlace& p = l.places[i];
    if (p.coordinate) {
      // Each coordinate spans its own dimension, even when another of equal length was chosen for
      // the rest.
      p.dimension = p.variable;
    } else {
      auto at = chosen.find(channels[i].length);
      p.dimension =
          at != chosen.end() ? l.places[at->second].variable : anonymous[channels[i].length];
    }
    if (!Taken(defined, p.dimension)) {
      defined.push_back(p.dimension);
      l.dimensions.emplace_back(p.dimension, channels[i].length);
    }
  }
  // Implicit or time channels that did not qualify as coordinates, among them those
  // SettleCoordinates rejected. They still describe the other channels of their length, as
  // auxiliary coordinates.
  auto linking = [&](size_t i) {
    return !candidate[i] && (channels[i].implicit || channels[i].time);
  };
  for (size_t i = 0; i < n; ++i) {
    if (candidate[i] || linking(i)) continue;
    for (size_t k = 0; k < n; ++k)
      if (linking(k) && channels[k].length == channels[i].length) {
        // Channels are added in their own order, so the first entry, which Place takes as the time
        // channel, is the earliest in the list.
        l.places[i].coordinates.push_back(l.places[k].variable);
        l.places[k].auxiliary = true;
      }
  }
  return l;
}

std::string MatlabName(const std::string& text) {
  static const struct {
    const char* utf8;
    const char* ascii;
  } kLetters[] = {{"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"}, {"\xC3\x84", "Ae"},
                  {"\xC3\x96", "Oe"}, {"\xC3\x9C", "Ue"}, {"\xC3\x9F", "ss"}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = CharLength(b);
    // A character cut off at the end of the text is taken byte by byte, and each such byte becomes
    // an underscore.
    if (i + len > text.size()) len = 1;
    if (b < 0x80) {
      out.push_back(std::isalnum(b) || b == '_' ? static_cast<char>(b) : '_');
    } else {
      const char* replaced = "_";
      for (const auto& l : kLetters)
        if (text.compare(i, len, l.utf8) == 0) replaced = l.ascii;
      out += replaced;
    }
    i += len;
  }
  // A MATLAB name must begin with a letter, so "1st" becomes "x1st" and an empty text "x".
  if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = "x" + out;
  // Only ASCII is left by now, so cutting at 63 bytes cannot split a character.
  if (out.size() > 63) out.resize(63);
  return out;
}

std::string UniqueMatlabName(const std::string& name, std::vector<std::string>* taken) {
  static const char* const kKeywords[] = {"break",  "case",   "catch",     "classdef", "continue",
                                          "else",   "elseif", "end",       "for",      "function",
                                          "global", "if",     "otherwise", "parfor",   "persistent",
                                          "return", "spmd",   "switch",    "try",      "while"};
  auto used = [&](const std::string& n) {
    for (const char* k : kKeywords)
      if (n == k) return true;
    return Taken(*taken, n);
  };
  std::string out = name;
  for (int k = 2; used(out); ++k) {
    std::string suffix(1, '_');
    suffix += std::to_string(k);
    // The name is shortened to make room for the suffix, which keeps the result within 63
    // characters; the keyword "end" becomes "end_2".
    out = name.substr(0, 63 - suffix.size()) + suffix;
  }
  // Recorded here, so calls that pass the same list never give one field name twice.
  taken->push_back(out);
  return out;
}

}  // namespace vekcli
