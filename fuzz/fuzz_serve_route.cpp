// The request handling of vekorv serve without sockets: the input is a request as the HTTP layer
// reads it, four lines (method, target, Host header, Authorization header). Whatever comes in,
// the router answers with a status and never lets a request reach the API without passing its
// checks (the token in the Authorization header and nowhere else), and what reaches the API
// keeps to the request limits. Percent escapes and the key form read back what was written.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/vekorv/serve/route.h"

namespace vekserve {

// The page's files are left out of this program: one small stand-in page.
const Asset* FindAsset(std::string_view name) {
  static const unsigned char kPage[] = "<!doctype html><title>x</title>";
  static const Asset kIndex{"index.html", "text/html; charset=utf-8", kPage, sizeof kPage - 1};
  return name == "index.html" ? &kIndex : nullptr;
}

}  // namespace vekserve

namespace {

using namespace vekserve;

const char* kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

void Check(bool ok) {
  if (!ok) std::abort();
}

class Strict : public Backend {
 public:
  bool reached = false;
  HttpResponse Ok() {
    reached = true;
    return HttpResponse{};
  }
  void Key(const std::string& k) { Check(!k.empty() && k.size() <= kMaxKeyBytes); }
  HttpResponse Roots() override { return Ok(); }
  HttpResponse Tree(const std::string& k) override { return Key(k), Ok(); }
  HttpResponse Info(const std::string& k) override { return Key(k), Ok(); }
  HttpResponse Channel(const std::string& k) override { return Key(k), Ok(); }
  HttpResponse Values(const std::string& k, int64_t s, int64_t c, int64_t st) override {
    Key(k);
    Check(s >= 0 && c >= 0 && c <= kMaxValues && st >= 1 && st <= kMaxStep);
    return Ok();
  }
  HttpResponse Envelope(const std::string& k, int64_t s, int64_t c, int64_t w) override {
    Key(k);
    Check(s >= 0 && c >= -1 && w >= 1 && w <= kMaxWidth);
    return Ok();
  }
  HttpResponse Csv(const std::vector<std::string>& keys, const std::vector<ChannelGroup>& groups,
                   int64_t s, int64_t c) override {
    size_t channels = keys.size();
    for (const ChannelGroup& g : groups) {
      Key(g.measurement);
      Check(!g.numbers.empty());
      for (int64_t n : g.numbers) Check(n >= 1 && n <= INT32_MAX);
      channels += g.numbers.size();
    }
    Check(channels >= 1 && channels <= kMaxCsvChannels && s >= 0 && c >= -1);
    for (const std::string& k : keys) Key(k);
    return Ok();
  }
  HttpResponse Stats(const std::string& k, int64_t s, int64_t c) override {
    Key(k);
    Check(s >= 0 && c >= -1);
    return Ok();
  }
  HttpResponse Locate(const std::string& k, const std::vector<double>& at) override {
    Key(k);
    Check(!at.empty() && at.size() <= kMaxLocate);
    for (double v : at) Check(std::isfinite(v));
    return Ok();
  }
  HttpResponse Search(const SearchQuery& q) override {
    Check(q.text.size() <= kMaxSearchBytes && q.limit >= 1 &&
          q.limit <= static_cast<size_t>(kMaxSearchHits));
    // The query runs over a few records: every hit matches it and keeps within the limit.
    std::vector<SearchRecord> all(3);
    all[0].path = "run_a.dat";
    all[0].channels = {{"Speed", "1/min", "REAL32", "k1", 1, 10}, {"Time", "s", "", "k2", 2, 10}};
    all[1].path = "sub/x.dat";
    all[1].title = q.text;
    all[1].clock = 1.7e9;
    all[2].error = "broken";
    bool more = false;
    std::vector<SearchRecord> hits = FindIn(all, q, &more);
    Check(hits.size() <= q.limit);
    for (const SearchRecord& h : hits) Check(!(q.from || q.to) || h.clock);
    SearchJson(hits, more);
    return Ok();
  }
};

std::string Line(const uint8_t*& p, const uint8_t* end) {
  std::string s;
  while (p < end && *p != '\n') s.push_back(static_cast<char>(*p++));
  if (p < end) ++p;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  HttpRequest r;
  r.method = Line(p, end);
  r.target = Line(p, end);
  r.host = Line(p, end);
  r.authorization = Line(p, end);
  // "$TOKEN" in the input stands for the right token, so the fuzzer gets past the check.
  for (std::string* s : {&r.target, &r.authorization}) {
    size_t at;
    while ((at = s->find("$TOKEN")) != std::string::npos) s->replace(at, 6, kToken);
  }
  Strict backend;
  Router router(RouterOptions{kToken, "127.0.0.1", 8765}, &backend);
  HttpResponse out = router.Handle(r);
  Check(out.status >= 200 && out.status < 600);
  if (backend.reached) {
    Check(r.method == "GET" || r.method == "HEAD");
    Check(router.HostAllowed(r.host));
    Check(router.TokenGiven(r.authorization));
    Check(r.authorization.find(kToken) != std::string::npos);
  }
  // A target longer than the HTTP layer takes is refused here too.
  if (r.target.size() > kMaxTargetBytes) Check(!backend.reached && out.status != 200);
  // Without the header the same request never reaches the API, wherever else the token is.
  Strict open;
  Router guarded(RouterOptions{kToken, "127.0.0.1", 8765}, &open);
  HttpRequest bare = r;
  bare.authorization.clear();
  HttpResponse refused = guarded.Handle(bare);
  Check(!open.reached);
  for (const auto& header : refused.headers) Check(header.first != "Set-Cookie");
  // Escaping and key form round trips on the rest of the input.
  std::string rest(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  std::string back;
  bool decoded = PercentDecode(PercentEncode(rest), false, &back);
  Check(decoded == (rest.find('\0') == std::string::npos));
  if (decoded) Check(back == rest);
  std::string form = EncodeKey(rest);
  for (char c : form) Check(c >= 0x20 && c < 0x7F);
  decoded = DecodeKey(form, &back);
  Check(decoded == (rest.find('\0') == std::string::npos));
  if (decoded) Check(back == rest);
  // A text the key form accepts is the one spelling of its key.
  if (DecodeKey(rest, &back)) Check(EncodeKey(back) == rest);
  ChannelGroup g;
  if (ParseChannelGroup(rest, &g)) {
    Check(!g.numbers.empty() && !g.measurement.empty() && g.measurement.size() <= kMaxKeyBytes);
    for (int64_t n : g.numbers) Check(n >= 1 && n <= INT32_MAX);
  }
  return 0;
}
