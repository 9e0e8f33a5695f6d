/*
 * Filters measurement records in memory by words and clock range, reads the dates that such a
 * search is given, and writes the hits as JSON. The search text is cut into lower-case words once;
 * each record then passes the date test, the word test and the limit, in that order, and is copied
 * with its channel list narrowed where a channel name matched. Nothing is kept between calls, and
 * the records passed in are not changed.
 */
#include "tools/vekorv/serve/search.h"

#include <nlohmann/json.hpp>

#include "tools/vekorv/core/civil.h"
#include "tools/vekorv/serve/route.h"

namespace vekserve {

namespace {

// Changes ASCII letters only, whatever the locale; the bytes of an umlaut stay as they are, so its
// two cases remain different.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  // The added blank closes the last word, so no extra step is needed after the loop.
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!w.empty()) words.push_back(Lower(w));
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  return words;
}

bool Holds(const std::string& lowered, const std::string& word) {
  return lowered.find(word) != std::string::npos;
}

// Checks the length itself, so callers may ask beyond the end of the text; out is written only on
// success.
bool Digits(const std::string& s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::vector<SearchRecord> FindIn(const std::vector<SearchRecord>& all, const SearchQuery& q,
                                 bool* more) {
  const std::vector<std::string> words = Words(q.text);
  std::vector<SearchRecord> hits;
  *more = false;
  std::vector<std::string> names;
  for (const SearchRecord& r : all) {
    if (q.from || q.to) {
      if (!r.clock) continue;
      if (q.from && *r.clock < *q.from) continue;
      if (q.to && *r.clock > *q.to) continue;
    }
    // The newline keeps a word from matching across the end of the path and the start of the
    // title, as no word contains one.
    const std::string own = Lower(r.path + "\n" + r.title);
    names.clear();
    for (const SearchRecord::Channel& c : r.channels) names.push_back(Lower(c.name));
    bool all_found = true, inChannel = false;
    for (const std::string& w : words) {
      bool found = Holds(own, w);
      // Runs through all names even when the path or title already holds the word, because
      // inChannel decides below whether the channels are narrowed.
      for (const std::string& n : names)
        if (Holds(n, w)) found = inChannel = true;
      if (!found) {
        all_found = false;
        break;
      }
    }
    if (!all_found) continue;
    // Tested only once a further record has matched, so exactly q.limit matches leave *more false.
    if (hits.size() == q.limit) {
      *more = true;
      break;
    }
    SearchRecord hit = r;
    if (inChannel) {
      hit.channels.clear();
      for (size_t i = 0; i < r.channels.size(); ++i) {
        bool named = false;
        for (const std::string& w : words) named = named || Holds(names[i], w);
        if (named) hit.channels.push_back(r.channels[i]);
      }
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

bool ParseSearchDate(const std::string& text, bool endOfDay, double* seconds) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  // The size test comes before text[4] and text[7] are read.
  if (!Digits(text, 0, 4, &y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &mo) ||
      text[7] != '-' || !Digits(text, 8, 2, &d))
    return false;
  bool timeGiven = false;
  if (text.size() > 10) {
    if ((text[10] != ' ' && text[10] != 'T') || !Digits(text, 11, 2, &h) || text.size() < 16 ||
        text[13] != ':' || !Digits(text, 14, 2, &mi))
      return false;
    if (text.size() > 16 && (text.size() != 19 || text[16] != ':' || !Digits(text, 17, 2, &s)))
      return false;
    timeGiven = true;
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays, where February has 29 days until the leap year
  // test below.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return false;
  *seconds = static_cast<double>(vekcli::DaysFromCivil(y, mo, d)) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
  // A time that was given stays exact, even with endOfDay.
  if (endOfDay && !timeGiven) *seconds += 86399.999;
  return true;
}

std::string SearchJson(const std::vector<SearchRecord>& hits, bool more) {
  using Json = nlohmann::ordered_json;
  auto text = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
  Json list = Json::array();
  for (const SearchRecord& r : hits) {
    Json channels = Json::array();
    for (const SearchRecord::Channel& c : r.channels)
      channels.push_back({{"name", c.name},
                          {"number", c.number},
                          {"unit", c.unit},
                          {"type", c.type.empty() ? Json("implicit") : Json(c.type)},
                          {"length", c.length},
                          {"key", EncodeKey(c.key)}});
    list.push_back({{"root", r.root},
                    {"path", r.path},
                    {"title", text(r.title)},
                    {"date", text(r.date)},
                    {"clock", r.clock ? Json(*r.clock) : Json()},
                    {"file_key", EncodeKey(r.fileKey)},
                    {"error", text(r.error)},
                    {"channels", channels}});
  }
  // By default dump throws on bytes that are not UTF-8; replace puts U+FFFD there, so a Latin-1
  // name does not cost the whole answer.
  return Json{{"measurements", list}, {"more", more}}.dump(-1, ' ', false,
                                                          Json::error_handler_t::replace);
}

}  // namespace vekserve
