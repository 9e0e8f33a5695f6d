/*
 * Turns the text of one request into one response, in stages that each take only what the stage
 * before let through. Router::Handle checks Host, method, target length and target form, then the
 * token for API paths, and hands the decoded path and query to Api or looks up a built-in file.
 * Api checks the arguments of a call and passes them to the Backend as plain numbers and key
 * bytes. A key is decoded twice on its way in, first as part of the query by SplitTarget, then
 * from its own form by DecodeKey. Nothing is kept between requests.
 */
#include "tools/vekorv/serve/route.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vekserve {

namespace {

// Takes both cases, so "%e9" and "%E9" decode alike; DecodeKey still refuses the first, since
// EncodeKey writes capitals. The -1 lets callers tell a bad digit from 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares without stopping at the first difference, so the time taken tells nothing about
// how much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b) {
  // The loop indexes b by the length of a, so unequal lengths must leave here.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Equal bytes give 0, others leave bits that no later byte can clear: 'a' against 'c' is 0x61 ^
  // 0x63 = 2, and diff stays nonzero to the end.
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 names, stay
// as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

HttpResponse Json(int status, const nlohmann::ordered_json& doc) {
  HttpResponse r;
  r.status = status;
  // Compact output. Error texts quote the request's Host and decoded path, which may not be UTF-8;
  // "replace" puts U+FFFD there, where the default handler would throw.
  r.body = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

}  // namespace

HttpResponse ErrorResponse(int status, const std::string& text) {
  return Json(status, nlohmann::ordered_json{{"error", text}});
}

// The pointer goes into items and is stale once items changes. A name sent without a value gives
// an empty string, not null.
const std::string* Query::Get(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& item : items)
    if (item.first == name) found = &item.second;
  return found;
}

// Keeps the order of the query and its repeats, so a key given twice comes out twice.
std::vector<std::string> Query::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (item.first == name) out.push_back(item.second);
  return out;
}

// Writes *out as it goes: on false it holds the part decoded so far. The input must not be a view
// of *out, which is cleared first.
bool PercentDecode(std::string_view in, bool plus, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Two characters must follow the '%': in "%41" i + 2 is 2 and the size 3, which passes; "%4"
      // has size 2 and is refused.
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // "%4A" gives 4 * 16 + 10 = 74, 'J'. Skipping the digits means one pass decodes one level
      // only: "%2541" becomes "%41", not "A".
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus) {
      c = ' ';
    }
    // Tested after decoding, so a raw NUL and "%00" are both caught.
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

std::string PercentEncode(std::string_view in) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : in) {
    // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xE9 gives 14 and 9,
    // "%E9". A plain char may be negative.
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// On false, path and query may be partly filled and must not be used.
bool SplitTarget(std::string_view target, std::string* path, Query* query) {
  query->items.clear();
  if (target.empty() || target.front() != '/' || target.size() > kMaxTargetBytes) return false;
  // Only a raw '#' is refused; "%23" passes and is decoded into the path or a value.
  if (target.find('#') != std::string_view::npos) return false;
  // The cut is made before decoding, so "%3F" stays a character of the path. Without a '?', mark
  // is npos and substr takes the whole target.
  size_t mark = target.find('?');
  std::string_view rawPath = target.substr(0, mark);
  if (!PercentDecode(rawPath, false, path)) return false;
  // No segment may climb: the page's files are found by name, but a ".." is refused outright.
  size_t i = 0;
  // Runs on the decoded path, so "/%2e%2e/" and "/a%2F.." are caught as well. After a trailing
  // '/', i equals the size and the last segment is empty, which find and compare allow; the next
  // step takes i past the size and ends the loop.
  while (i <= path->size()) {
    size_t end = path->find('/', i);
    if (end == std::string::npos) end = path->size();
    if (path->compare(i, end - i, "..") == 0 && end - i == 2) return false;
    i = end + 1;
  }
  if (mark == std::string_view::npos) return true;
  std::string_view rest = target.substr(mark + 1);
  // Pairs are cut at raw '&' and at the first raw '=' before decoding, so "%26" can be part of a
  // value and "a=b=c" gives a the value "b=c". Empty pairs, as in "a=1&&b=2", are skipped.
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name, value;
    if (!PercentDecode(pair.substr(0, eq), true, &name)) return false;
    if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, &value))
      return false;
    query->items.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty() || text.size() > 40) return false;
  // strtod alone would also take leading blanks, "inf", "nan" and hexadecimal; this filter keeps
  // them out.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // "1-2" stops strtod early and "-" converts nothing, so end is short of the text; "1e999" is
  // read whole but overflows to infinity. All three are refused, and *value stays untouched.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string EncodeKey(std::string_view key) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (char ch : key) {
    unsigned char c = static_cast<unsigned char>(ch);
    // '%' itself must be escaped or decoding would be ambiguous: "a%b" becomes "a%25b". Blanks,
    // '&' and '+' stay as they are, so the result still needs query escaping inside a URL.
    if (c == '%' || c < 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool DecodeKey(std::string_view text, std::string* key) {
  // One spelling per key: what EncodeKey would not have written is refused, so two texts
  // never name the same key.
  if (!PercentDecode(text, false, key)) return false;
  // "%41" decodes to "A", which encodes as "A" and not "%41", so it is refused; so is a raw byte
  // 0xE9, which encodes as "%E9".
  return EncodeKey(*key) == text;
}

bool ParseChannelGroup(std::string_view text, ChannelGroup* out) {
  out->numbers.clear();
  // The first colon ends the numbers, so the key may hold colons of its own.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view list = text.substr(0, colon);
  while (true) {
    size_t comma = list.find(',');
    std::string_view digits = list.substr(0, comma);
    // Ten digits are enough for 2147483647 and cannot overflow the int64_t sum. An empty piece
    // comes from "2,,3" or from a comma just before the colon.
    if (digits.empty() || digits.size() > 10) return false;
    int64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > INT32_MAX) return false;
    out->numbers.push_back(n);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // The limit applies to the decoded bytes; the escaped text may be up to three times as long.
  std::string_view key = text.substr(colon + 1);
  return !key.empty() && DecodeKey(key, &out->measurement) && !out->measurement.empty() &&
         out->measurement.size() <= kMaxKeyBytes;
}

bool ParseCount(const std::string& text, int64_t* value) {
  // Fifteen digits stay far below the int64_t limit, so the sum needs no overflow check. With no
  // sign allowed, the result is never negative.
  if (text.empty() || text.size() > 15) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool Router::TokenGiven(const std::string& authorization) const {
  if (o_.token.empty()) return true;
  // "Bearer TOKEN": the scheme's name in any case, one or more blanks.
  std::string_view a(authorization);
  // "bearer " has 7 characters, so the size test also covers substr and a[6]; a missing header, an
  // empty string, ends here.
  if (a.size() < 7 || Lower(std::string(a.substr(0, 6))) != "bearer" || a[6] != ' ') return false;
  a.remove_prefix(7);
  while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  // Blanks around the token were cut above, but its letters must match in case. "Bearer " alone
  // leaves an empty view, which cannot equal the non-empty token.
  return SameSecret(a, o_.token);
}

// A browser puts the name from the address it opened into Host, so a page under a foreign name
// that resolves to this machine is refused here.
bool Router::HostAllowed(const std::string& host) const {
  if (host.empty()) return false;
  std::string name = host, port;
  // An IPv6 address has colons of its own, so its port is looked for after the ']': "[::1]:8080"
  // gives name "[::1]" and port ":8080".
  if (name.front() == '[') {
    size_t close = name.find(']');
    if (close == std::string::npos) return false;
    port = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!port.empty() && port.front() != ':') return false;
  } else {
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
      port = name.substr(colon);
      name = name.substr(0, colon);
    }
  }
  // The port is compared as text with its colon, so a lone ":" or a leading zero is refused.
  if (!port.empty() && port != ":" + std::to_string(o_.port)) return false;
  name = Lower(name);
  if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
  std::string bound = Lower(o_.boundHost);
  // A bound IPv6 address such as "fe80::1" gets the brackets it has in a Host header. The
  // comparison is by spelling: another way to write the same address does not match.
  if (bound.find(':') != std::string::npos && bound.front() != '[') bound = "[" + bound + "]";
  // A server bound to every address still answers only to a name it was started with.
  return !bound.empty() && bound != "0.0.0.0" && bound != "[::]" && name == bound;
}

// Each branch only fills r, so errors too get the headers added at the end. HEAD gets the same
// response as GET here, body included.
HttpResponse Router::Handle(const HttpRequest& request) const {
  HttpResponse r;
  if (!HostAllowed(request.host)) {
    r = ErrorResponse(403, "this server answers only to the address it printed (Host " +
                               (request.host.empty() ? std::string("missing") : request.host) +
                               ")");
  } else if (request.method != "GET" && request.method != "HEAD") {
    r = ErrorResponse(405, "only GET is served");
    r.headers.emplace_back("Allow", "GET, HEAD");
  } else {
    std::string path;
    Query q;
    if (request.target.size() > kMaxTargetBytes) {
      // As the HTTP layer answers a request line too long for it.
      r = ErrorResponse(414, "the address is longer than " + std::to_string(kMaxTargetBytes) +
                                 " bytes");
    } else if (!SplitTarget(request.target, &path, &q)) {
      r = ErrorResponse(400, "malformed request target");
    } else {
      // The path is already decoded, so "/%61pi/roots" needs the token too. "/api" without the
      // second slash is no API path and ends as a 404 page.
      bool api = path.rfind("/api/", 0) == 0;
      if (api && !TokenGiven(request.authorization)) {
        // 401, not 403, so the page can tell "ask for the token" from "refused outright".
        r = ErrorResponse(401, "a token is needed: open the address that vekorv serve printed");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"vekorv\"");
      } else if (api) {
        r = Api(path, q);
        r.headers.emplace_back("Cache-Control", "no-store");
      } else {
        // "/static/app.js" becomes "static/app.js", then "app.js". A bare "/app.js" gives the same
        // name but is not looked up, since files other than the start page are served only below
        // /static/.
        std::string name = path == "/" ? "index.html" : path.substr(1);
        if (name.rfind("static/", 0) == 0) name = name.substr(7);
        const Asset* a = path == "/" || path.rfind("/static/", 0) == 0 ? FindAsset(name) : nullptr;
        if (a == nullptr) {
          r = ErrorResponse(404, "no such page: " + path);
        } else {
          r.contentType = a->contentType;
          r.body.assign(reinterpret_cast<const char*>(a->data), a->size);
          // The browser may keep a copy but must ask again before using it, so a newer build's
          // files are picked up.
          r.headers.emplace_back("Cache-Control", "no-cache");
        }
      }
    }
  }
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  // Scripts load only from this server and inline ones do not run, so the page's code has to stay
  // in files of its own; inline styles are allowed.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                         "img-src 'self' data:; frame-ancestors 'none'");
  return r;
}

// The helpers return false after filling bad, and the || chains stop at the first failure, so the
// answer names the first wrong argument and the backend is not called.
HttpResponse Router::Api(const std::string& path, const Query& q) const {
  auto keyOf = [&](std::string* key, HttpResponse* bad) {
    const std::string* k = q.Get("key");
    if (k == nullptr || k->empty()) {
      *bad = ErrorResponse(400, "give the instance as key=PERSISTENT-KEY");
      return false;
    }
    // The second decoding: a key byte '%' is "%25" in key form and "%2525" in the URL; SplitTarget
    // has already undone the outer level.
    if (!DecodeKey(*k, key)) {
      *bad = ErrorResponse(400, "a key has bytes outside its form (%XX for '%' and for bytes "
                                "below 0x20 and from 0x7F)");
      return false;
    }
    if (key->size() > kMaxKeyBytes) {
      *bad = ErrorResponse(400, "the key is longer than " + std::to_string(kMaxKeyBytes) + " bytes");
      return false;
    }
    return true;
  };
  // A number argument: absent gives fallback; present must be digits within [low, high].
  auto number = [&](const char* name, int64_t fallback, int64_t low, int64_t high, int64_t* out,
                    HttpResponse* bad) {
    const std::string* text = q.Get(name);
    if (text == nullptr) {
      *out = fallback;
      return true;
    }
    int64_t v = 0;
    // Only a given value is held to the range, so a fallback may lie outside it: count falls back
    // to -1, which no client can send. An empty "count=" is an error, not the fallback.
    if (!ParseCount(*text, &v) || v < low || v > high) {
      *bad = ErrorResponse(400, std::string(name) + " must be a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
      return false;
    }
    *out = v;
    return true;
  };
  // The largest number ParseCount can read, so it adds no limit of its own; start + count stays
  // far from overflow.
  constexpr int64_t kAny = 999999999999999;
  HttpResponse bad;
  std::string key;
  if (path == "/api/roots") return backend_->Roots();
  if (path == "/api/tree") return keyOf(&key, &bad) ? backend_->Tree(key) : bad;
  if (path == "/api/info") return keyOf(&key, &bad) ? backend_->Info(key) : bad;
  if (path == "/api/channel") return keyOf(&key, &bad) ? backend_->Channel(key) : bad;
  if (path == "/api/values") {
    int64_t start = 0, count = 0, step = 1;
    if (!keyOf(&key, &bad) || !number("start", 0, 0, kAny, &start, &bad) ||
        !number("count", kMaxValues, 0, kMaxValues, &count, &bad) ||
        !number("step", 1, 1, kMaxStep, &step, &bad))
      return bad;
    return backend_->Values(key, start, count, step);
  }
  if (path == "/api/envelope") {
    int64_t start = 0, count = 0, width = 0;
    if (!keyOf(&key, &bad) || !number("start", 0, 0, kAny, &start, &bad) ||
        !number("count", -1, 0, kAny, &count, &bad) ||
        !number("width", 1000, 1, kMaxWidth, &width, &bad))
      return bad;
    return backend_->Envelope(key, start, count, width);
  }
  if (path == "/api/csv") {
    std::vector<std::string> keys;
    for (const std::string& text : q.All("key")) {
      std::string k;
      if (text.empty() || !DecodeKey(text, &k) || k.size() > kMaxKeyBytes)
        return ErrorResponse(400, "a key is empty, too long or not in its form");
      keys.push_back(std::move(k));
    }
    std::vector<ChannelGroup> groups;
    // Counts each key and each number of a group, repeats included: two keys and "c=2,3,5:KEY"
    // make 5.
    size_t channels = keys.size();
    for (const std::string& text : q.All("c")) {
      ChannelGroup g;
      if (!ParseChannelGroup(text, &g))
        return ErrorResponse(400, "give channels of a measurement as c=NUMBER,NUMBER:KEY");
      channels += g.numbers.size();
      groups.push_back(std::move(g));
    }
    if (channels == 0)
      return ErrorResponse(400, "give the channels as key=PERSISTENT-KEY or c=NUMBERS:KEY");
    if (channels > kMaxCsvChannels)
      return ErrorResponse(400, "at most " + std::to_string(kMaxCsvChannels) + " channels");
    int64_t start = 0, count = 0;
    if (!number("start", 0, 0, kAny, &start, &bad) || !number("count", -1, 0, kAny, &count, &bad))
      return bad;
    // Keys and groups are passed separately, so how key= and c= were mixed in the query is lost;
    // each list keeps its own order.
    return backend_->Csv(keys, groups, start, count);
  }
  if (path == "/api/stats") {
    int64_t start = 0, count = 0;
    if (!keyOf(&key, &bad) || !number("start", 0, 0, kAny, &start, &bad) ||
        !number("count", -1, 0, kAny, &count, &bad))
      return bad;
    return backend_->Stats(key, start, count);
  }
  if (path == "/api/locate") {
    if (!keyOf(&key, &bad)) return bad;
    std::vector<double> at;
    for (const std::string& t : q.All("at")) {
      double v = 0;
      if (!ParseNumber(t, &v)) return ErrorResponse(400, "at must be a finite number");
      at.push_back(v);
    }
    if (at.empty() || at.size() > kMaxLocate)
      return ErrorResponse(400, "give 1 to " + std::to_string(kMaxLocate) + " values as at=V");
    return backend_->Locate(key, at);
  }
  if (path == "/api/search") {
    SearchQuery sq;
    if (const std::string* t = q.Get("q")) sq.text = *t;
    if (sq.text.size() > kMaxSearchBytes)
      return ErrorResponse(400, "the words are longer than " + std::to_string(kMaxSearchBytes) +
                                    " bytes");
    // The flag goes to ParseSearchDate and also picks the field to set. An absent or empty date
    // leaves that field at its default.
    for (auto [name, end] : {std::pair{"from", false}, std::pair{"to", true}}) {
      const std::string* t = q.Get(name);
      if (t == nullptr || t->empty()) continue;
      double v = 0;
      if (!ParseSearchDate(*t, end, &v))
        return ErrorResponse(400, std::string(name) + " must be a date YYYY-MM-DD [hh:mm[:ss]]");
      (end ? sq.to : sq.from) = v;
    }
    int64_t limit = 0;
    if (!number("limit", 200, 1, kMaxSearchHits, &limit, &bad)) return bad;
    sq.limit = static_cast<size_t>(limit);
    return backend_->Search(sq);
  }
  // Calls match by their whole path, so "/api/tree/" ends here too. Handle checks the token first,
  // so without it an unknown call gets 401, not 404.
  return ErrorResponse(404, "no such call: " + path);
}

}  // namespace vekserve
