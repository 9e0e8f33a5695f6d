#include "tools/vekorv/serve/route.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vekserve {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares without stopping at the first difference, so the time taken tells nothing about
// how much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The value of a cookie in a Cookie header ("a=1; b=2"), or null.
bool CookieValue(const std::string& header, const std::string& name, std::string* value) {
  size_t i = 0;
  while (i < header.size()) {
    size_t end = header.find(';', i);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + i, end - i);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      *value = std::string(part.substr(eq + 1));
      return true;
    }
    i = end + 1;
  }
  return false;
}

HttpResponse Json(int status, const nlohmann::ordered_json& doc) {
  HttpResponse r;
  r.status = status;
  r.body = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

}  // namespace

HttpResponse ErrorResponse(int status, const std::string& text) {
  return Json(status, nlohmann::ordered_json{{"error", text}});
}

const std::string* Query::Get(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& item : items)
    if (item.first == name) found = &item.second;
  return found;
}

std::vector<std::string> Query::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (item.first == name) out.push_back(item.second);
  return out;
}

bool PercentDecode(std::string_view in, bool plus, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus) {
      c = ' ';
    }
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

std::string PercentEncode(std::string_view in) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : in) {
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

bool SplitTarget(std::string_view target, std::string* path, Query* query) {
  query->items.clear();
  if (target.empty() || target.front() != '/' || target.size() > kMaxTargetBytes) return false;
  if (target.find('#') != std::string_view::npos) return false;
  size_t mark = target.find('?');
  std::string_view rawPath = target.substr(0, mark);
  if (!PercentDecode(rawPath, false, path)) return false;
  // No segment may climb: the page's files are found by name, but a ".." is refused outright.
  size_t i = 0;
  while (i <= path->size()) {
    size_t end = path->find('/', i);
    if (end == std::string::npos) end = path->size();
    if (path->compare(i, end - i, "..") == 0 && end - i == 2) return false;
    i = end + 1;
  }
  if (mark == std::string_view::npos) return true;
  std::string_view rest = target.substr(mark + 1);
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
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ParseCount(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 15) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

std::string Router::CookieName() const { return "vekorv_token_" + std::to_string(o_.port); }

bool Router::HostAllowed(const std::string& host) const {
  if (host.empty()) return false;
  std::string name = host, port;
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
  if (!port.empty() && port != ":" + std::to_string(o_.port)) return false;
  name = Lower(name);
  if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
  std::string bound = Lower(o_.boundHost);
  if (bound.find(':') != std::string::npos && bound.front() != '[') bound = "[" + bound + "]";
  // A server bound to every address still answers only to a name it was started with.
  return !bound.empty() && bound != "0.0.0.0" && bound != "[::]" && name == bound;
}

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
    if (!SplitTarget(request.target, &path, &q)) {
      r = ErrorResponse(400, "malformed request target");
    } else {
      bool viaQuery = false, allowed = o_.token.empty();
      if (!allowed) {
        std::string cookie;
        if (const std::string* t = q.Get("token")) {
          allowed = SameSecret(*t, o_.token);
          viaQuery = allowed;
        } else if (CookieValue(request.cookie, CookieName(), &cookie)) {
          allowed = SameSecret(cookie, o_.token);
        }
      }
      if (!allowed) {
        r = ErrorResponse(403, "a token is needed: open the address that vekorv serve printed");
      } else if (viaQuery && path == "/") {
        // The token goes into a cookie and out of the address, so the address bar holds only
        // the view and can be sent on.
        std::string rest;
        for (const auto& item : q.items) {
          if (item.first == "token") continue;
          rest += (rest.empty() ? "?" : "&") + PercentEncode(item.first) + "=" +
                  PercentEncode(item.second);
        }
        r.status = 302;
        r.contentType = "text/plain";
        r.body = "to the viewer\n";
        r.headers.emplace_back("Location", "/" + rest);
      } else if (path.rfind("/api/", 0) == 0) {
        r = Api(path, q);
        r.headers.emplace_back("Cache-Control", "no-store");
      } else {
        std::string name = path == "/" ? "index.html" : path.substr(1);
        if (name.rfind("static/", 0) == 0) name = name.substr(7);
        const Asset* a = path == "/" || path.rfind("/static/", 0) == 0 ? FindAsset(name) : nullptr;
        if (a == nullptr) {
          r = ErrorResponse(404, "no such page: " + path);
        } else {
          r.contentType = a->contentType;
          r.body.assign(reinterpret_cast<const char*>(a->data), a->size);
          r.headers.emplace_back("Cache-Control", "no-cache");
        }
      }
      if (viaQuery)
        r.headers.emplace_back("Set-Cookie", CookieName() + "=" + o_.token +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
    }
  }
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                         "img-src 'self' data:; frame-ancestors 'none'");
  return r;
}

HttpResponse Router::Api(const std::string& path, const Query& q) const {
  auto keyOf = [&](std::string* key, HttpResponse* bad) {
    const std::string* k = q.Get("key");
    if (k == nullptr || k->empty()) {
      *bad = ErrorResponse(400, "give the instance as key=PERSISTENT-KEY");
      return false;
    }
    if (k->size() > kMaxKeyBytes) {
      *bad = ErrorResponse(400, "the key is longer than " + std::to_string(kMaxKeyBytes) + " bytes");
      return false;
    }
    *key = *k;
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
    if (!ParseCount(*text, &v) || v < low || v > high) {
      *bad = ErrorResponse(400, std::string(name) + " must be a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
      return false;
    }
    *out = v;
    return true;
  };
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
    std::vector<std::string> keys = q.All("key");
    if (keys.empty()) return ErrorResponse(400, "give the channels as key=PERSISTENT-KEY");
    if (keys.size() > kMaxCsvChannels)
      return ErrorResponse(400, "at most " + std::to_string(kMaxCsvChannels) + " channels");
    for (const std::string& k : keys)
      if (k.empty() || k.size() > kMaxKeyBytes) return ErrorResponse(400, "a key is empty or too long");
    int64_t start = 0, count = 0;
    if (!number("start", 0, 0, kAny, &start, &bad) ||
        !number("count", -1, 0, kMaxCsvRows, &count, &bad))
      return bad;
    return backend_->Csv(keys, start, count);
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
  return ErrorResponse(404, "no such call: " + path);
}

}  // namespace vekserve
