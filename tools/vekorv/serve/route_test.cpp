#include "tools/vekorv/serve/route.h"

#include <gtest/gtest.h>

namespace vekserve {
namespace {

// Answers every call with what it was asked, so a test sees what reached the driver's side.
class Echo : public Backend {
 public:
  std::string last;
  HttpResponse Say(const std::string& what) {
    last = what;
    HttpResponse r;
    r.body = what;
    return r;
  }
  HttpResponse Roots() override { return Say("roots"); }
  HttpResponse Tree(const std::string& k) override { return Say("tree " + k); }
  HttpResponse Info(const std::string& k) override { return Say("info " + k); }
  HttpResponse Channel(const std::string& k) override { return Say("channel " + k); }
  HttpResponse Values(const std::string& k, int64_t s, int64_t c, int64_t st) override {
    return Say("values " + k + " " + std::to_string(s) + " " + std::to_string(c) + " " +
               std::to_string(st));
  }
  HttpResponse Envelope(const std::string& k, int64_t s, int64_t c, int64_t w) override {
    return Say("envelope " + k + " " + std::to_string(s) + " " + std::to_string(c) + " " +
               std::to_string(w));
  }
  HttpResponse Csv(const std::vector<std::string>& keys, int64_t s, int64_t c) override {
    std::string all;
    for (const auto& k : keys) all += "[" + k + "]";
    return Say("csv " + all + " " + std::to_string(s) + " " + std::to_string(c));
  }
  HttpResponse Stats(const std::string& k, int64_t s, int64_t c) override {
    return Say("stats " + k + " " + std::to_string(s) + " " + std::to_string(c));
  }
  HttpResponse Locate(const std::string& k, const std::vector<double>& at) override {
    std::string all;
    for (double v : at) all += " " + std::to_string(v);
    return Say("locate " + k + all);
  }
  HttpResponse Search(const SearchQuery& q) override {
    auto date = [](const std::optional<double>& d) {
      return d ? std::to_string(static_cast<int64_t>(*d)) : std::string("-");
    };
    return Say("search [" + q.text + "] " + date(q.from) + " " + date(q.to) + " " +
               std::to_string(q.limit));
  }
};

const char* kToken = "0123456789abcdef0123456789abcdef";

struct Fixture {
  Echo echo;
  Router router{RouterOptions{kToken, "127.0.0.1", 8765}, &echo};
  HttpResponse Get(const std::string& target, const std::string& host = "127.0.0.1:8765",
                   const std::string& method = "GET") {
    echo.last.clear();
    return router.Handle({method, target, host, "vekorv_token_8765=" + std::string(kToken)});
  }
};

std::string Header(const HttpResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

TEST(Router, TheChecksEveryRequestPasses) {
  Echo echo;
  Router router(RouterOptions{kToken, "127.0.0.1", 8765}, &echo);
  const std::string cookie = "other=1; vekorv_token_8765=" + std::string(kToken);
  struct Case {
    const char* what;
    HttpRequest request;
    int status;
  } cases[] = {
      {"token as cookie", {"GET", "/api/roots", "127.0.0.1:8765", cookie}, 200},
      {"localhost", {"GET", "/api/roots", "localhost:8765", cookie}, 200},
      {"no port in Host", {"GET", "/api/roots", "LOCALHOST", cookie}, 200},
      {"IPv6 loopback", {"GET", "/api/roots", "[::1]:8765", cookie}, 200},
      {"HEAD", {"HEAD", "/api/roots", "127.0.0.1:8765", cookie}, 200},
      {"no token", {"GET", "/api/roots", "127.0.0.1:8765", ""}, 403},
      {"wrong token", {"GET", "/api/roots?token=0123456789abcdef0123456789abcdeX", "127.0.0.1:8765", ""}, 403},
      {"token of another port", {"GET", "/api/roots", "127.0.0.1:8765", "vekorv_token_9999=" + std::string(kToken)}, 403},
      {"no token for the page either", {"GET", "/", "127.0.0.1:8765", ""}, 403},
      {"a rebound name", {"GET", "/api/roots", "evil.example:8765", cookie}, 403},
      {"a name ending in localhost", {"GET", "/api/roots", "notlocalhost:8765", cookie}, 403},
      {"another port", {"GET", "/api/roots", "127.0.0.1:80", cookie}, 403},
      {"no Host", {"GET", "/api/roots", "", cookie}, 403},
      {"POST", {"POST", "/api/roots", "127.0.0.1:8765", cookie}, 405},
      {"DELETE", {"DELETE", "/api/roots", "127.0.0.1:8765", cookie}, 405},
  };
  for (const Case& c : cases) {
    echo.last.clear();
    HttpResponse r = router.Handle(c.request);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status != 200) {
      EXPECT_EQ(echo.last, "") << c.what << " reached the backend";
    }
  }
}

TEST(Router, ABoundAddressBeyondLoopbackIsAcceptedByItsOwnName) {
  Echo echo;
  Router router(RouterOptions{"", "192.168.1.20", 80}, &echo);
  EXPECT_EQ(router.Handle({"GET", "/api/roots", "192.168.1.20", ""}).status, 200);
  EXPECT_EQ(router.Handle({"GET", "/api/roots", "192.168.1.21", ""}).status, 403);
  Router any(RouterOptions{"", "0.0.0.0", 80}, &echo);
  EXPECT_EQ(any.Handle({"GET", "/api/roots", "0.0.0.0", ""}).status, 403);
  EXPECT_EQ(any.Handle({"GET", "/api/roots", "localhost", ""}).status, 200);
}

TEST(Router, TheTokenInTheAddressBecomesACookieAndLeavesTheAddress) {
  Echo echo;
  Router router(RouterOptions{kToken, "127.0.0.1", 8765}, &echo);
  HttpResponse r = router.Handle(
      {"GET", "/?c=ZELChannel+9+%22%2Fa%7Cb.dat%22+2&token=" + std::string(kToken), "127.0.0.1:8765", ""});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(Header(r, "Location"), "/?c=ZELChannel%209%20%22%2Fa%7Cb.dat%22%202");
  EXPECT_NE(Header(r, "Set-Cookie").find("vekorv_token_8765=" + std::string(kToken)),
            std::string::npos);
  EXPECT_NE(Header(r, "Set-Cookie").find("HttpOnly"), std::string::npos);
}

TEST(Router, ArgumentsReachTheBackendDecodedAndWithinTheLimits) {
  Fixture f;
  struct Case {
    const char* target;
    int status;
    const char* reached;  // what the backend was asked; "" for nothing
  } cases[] = {
      {"/api/tree?key=rootdir+1+%22%2Fdata%7C%22", 200, "tree rootdir 1 \"/data|\""},
      {"/api/values?key=k&start=5&count=10&step=3", 200, "values k 5 10 3"},
      {"/api/values?key=k", 200, "values k 0 100000 1"},
      {"/api/envelope?key=k&start=0&width=800", 200, "envelope k 0 -1 800"},
      {"/api/csv?key=a&key=b%2Cc&start=2&count=3", 200, "csv [a][b,c] 2 3"},
      {"/api/stats?key=k&start=7&count=9", 200, "stats k 7 9"},
      {"/api/stats?key=k", 200, "stats k 0 -1"},
      {"/api/stats?key=k&start=-3", 400, ""},
      {"/api/locate?key=t&at=1.5&at=-2e-3", 200, "locate t 1.500000 -0.002000"},
      {"/api/locate?key=t", 400, ""},
      {"/api/locate?key=t&at=nan", 400, ""},
      {"/api/locate?key=t&at=1e999", 400, ""},
      {"/api/locate?key=t&at=0x10", 400, ""},
      // 2026-11-01 is day 20758 since 1970-01-01; a date alone ends with its last second.
      {"/api/search?q=Speed+run&from=2026-11-01&to=2026-11-01", 200,
       "search [Speed run] 1793491200 1793577599 200"},
      {"/api/search?q=x&from=2026-11-01T10:30&limit=5", 200, "search [x] 1793529000 - 5"},
      {"/api/search", 200, "search [] - - 200"},
      {"/api/search?from=2026-02-29", 400, ""},
      {"/api/search?to=2026-1-01", 400, ""},
      {"/api/search?limit=0", 400, ""},
      {"/api/values?key=k&count=100001", 400, ""},
      {"/api/values?key=k&step=0", 400, ""},
      {"/api/values?key=k&step=16777217", 400, ""},
      {"/api/values?key=k&start=-1", 400, ""},
      {"/api/values?key=k&start=1e3", 400, ""},
      {"/api/values?key=k&count=99999999999999999999", 400, ""},
      {"/api/envelope?key=k&width=0", 400, ""},
      {"/api/envelope?key=k&width=8193", 400, ""},
      {"/api/csv?key=a&count=2000001", 400, ""},
      {"/api/values", 400, ""},
      {"/api/values?key=", 400, ""},
      {"/api/tree?key=%zz", 400, ""},
      {"/api/tree?key=a%00b", 400, ""},
      {"/api/tree?key=a%2", 400, ""},
      {"/static/../secret", 400, ""},
      {"/api/%2e%2e/roots", 400, ""},
      {"relative", 400, ""},
      {"/api/nothing", 404, ""},
      {"/static/nothing.js", 404, ""},
      {"/etc/passwd", 404, ""},
  };
  for (const Case& c : cases) {
    HttpResponse r = f.Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body;
    EXPECT_EQ(f.echo.last, c.reached) << c.target;
  }
}

TEST(Router, ThePageAndItsFilesAreBuiltIn) {
  Fixture f;
  for (const char* target : {"/", "/static/app.js", "/static/uPlot.esm.js", "/static/style.css"}) {
    HttpResponse r = f.Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_GT(r.body.size(), 100u) << target;
  }
  EXPECT_EQ(f.Get("/").contentType, "text/html; charset=utf-8");
  EXPECT_NE(Header(f.Get("/"), "Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
}

}  // namespace
}  // namespace vekserve
