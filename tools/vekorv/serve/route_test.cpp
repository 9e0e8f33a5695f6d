/*
 * Hands requests, built as plain structs, straight to Router::Handle and checks the status,
 * headers and body that come back. A recording backend notes each call as a line of text, so one
 * string comparison shows both which method was reached and with what decoded arguments. That
 * record outlives a request, so it is cleared before each one whose refusal is tested; an empty
 * record afterwards means that the router answered by itself. The spelling of keys and channel
 * groups is also tested directly, through EncodeKey, DecodeKey and ParseChannelGroup.
 */
#include "tools/vekorv/serve/route.h"

#include <gtest/gtest.h>

namespace vekserve {
namespace {

// Answers every call with what it was asked, so a test sees what reached the driver's side.
class Echo : public Backend {
 public:
  // Holds the latest call until another one overwrites it, so it has to be cleared before a
  // request that is expected to stop in the router.
  std::string last;
  // The status is left at the default of HttpResponse, and the cases that reach the backend expect
  // it to come out as 200.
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
  // The numbers are written in the order start, count, step: start=5&count=10&step=3 gives "values
  // k 5 10 3".
  HttpResponse Values(const std::string& k, int64_t s, int64_t c, int64_t st) override {
    return Say("values " + k + " " + std::to_string(s) + " " + std::to_string(c) + " " +
               std::to_string(st));
  }
  // The last number is the width. A count missing from the address shows up as -1, as in "envelope
  // k 0 -1 800".
  HttpResponse Envelope(const std::string& k, int64_t s, int64_t c, int64_t w) override {
    return Say("envelope " + k + " " + std::to_string(s) + " " + std::to_string(c) + " " +
               std::to_string(w));
  }
  // Keys are put in square brackets and groups in braces, so the text shows where one ends:
  // c=2,3:m with key=a gives "[a]{2,3,m}". Keys are written first, so the order of keys against
  // groups in the address does not show.
  HttpResponse Csv(const std::vector<std::string>& keys, const std::vector<ChannelGroup>& groups,
                   int64_t s, int64_t c) override {
    std::string all;
    for (const auto& k : keys) all += "[" + k + "]";
    for (const auto& g : groups) {
      all += "{";
      for (int64_t n : g.numbers) all += std::to_string(n) + ",";
      all += g.measurement + "}";
    }
    return Say("csv " + all + " " + std::to_string(s) + " " + std::to_string(c));
  }
  HttpResponse Stats(const std::string& k, int64_t s, int64_t c) override {
    return Say("stats " + k + " " + std::to_string(s) + " " + std::to_string(c));
  }
  // std::to_string writes six decimals, so -2e-3 is expected as -0.002000.
  HttpResponse Locate(const std::string& k, const std::vector<double>& at) override {
    std::string all;
    for (double v : at) all += " " + std::to_string(v);
    return Say("locate " + k + all);
  }
  HttpResponse Search(const SearchQuery& q) override {
    // A missing bound becomes "-". The cast cuts off the fraction, so the end of a day,
    // 1793577599.999, reads 1793577599 in the expected text.
    auto date = [](const std::optional<double>& d) {
      return d ? std::to_string(static_cast<int64_t>(*d)) : std::string("-");
    };
    return Say("search [" + q.text + "] " + date(q.from) + " " + date(q.to) + " " +
               std::to_string(q.limit));
  }
};

const char* kToken = "0123456789abcdef0123456789abcdef";

// The router keeps working with the address of echo, so echo is declared first: it is built before
// the router and destroyed after it.
struct Fixture {
  Echo echo;
  Router router{RouterOptions{kToken, "127.0.0.1", 8765}, &echo};
  // Sends a request whose Host and token are in order, so that the answer depends on the target
  // alone unless a test passes another host or method. The record is cleared first.
  HttpResponse Get(const std::string& target, const std::string& host = "127.0.0.1:8765",
                   const std::string& method = "GET") {
    echo.last.clear();
    return router.Handle({method, target, host, "Bearer " + std::string(kToken)});
  }
};

// Returns the first header whose name matches exactly, including case. A missing header and an
// empty one both give "".
std::string Header(const HttpResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

// Each refused case departs from a good request in one respect, so its status tells which check
// refused it: 401 for the token, 403 for Host, 405 for the method. The page and its files need no
// token, yet the page still gets 403 under a foreign Host. A token in the query does not open the
// API, though it is the right one.
TEST(Router, TheChecksEveryRequestPasses) {
  Echo echo;
  Router router(RouterOptions{kToken, "127.0.0.1", 8765}, &echo);
  const std::string bearer = "Bearer " + std::string(kToken);
  struct Case {
    const char* what;
    HttpRequest request;
    int status;
  } cases[] = {
      {"token in the header", {"GET", "/api/roots", "127.0.0.1:8765", bearer}, 200},
      {"the scheme in another case", {"GET", "/api/roots", "127.0.0.1:8765", "bearer  " + std::string(kToken) + " "}, 200},
      {"localhost", {"GET", "/api/roots", "localhost:8765", bearer}, 200},
      {"no port in Host", {"GET", "/api/roots", "LOCALHOST", bearer}, 200},
      {"IPv6 loopback", {"GET", "/api/roots", "[::1]:8765", bearer}, 200},
      {"HEAD", {"HEAD", "/api/roots", "127.0.0.1:8765", bearer}, 200},
      {"the page needs none", {"GET", "/", "127.0.0.1:8765", ""}, 200},
      {"nor its files", {"GET", "/static/app.js", "127.0.0.1:8765", ""}, 200},
      {"no token", {"GET", "/api/roots", "127.0.0.1:8765", ""}, 401},
      {"wrong token", {"GET", "/api/roots", "127.0.0.1:8765", "Bearer 0123456789abcdef0123456789abcdeX"}, 401},
      {"a prefix of the token", {"GET", "/api/roots", "127.0.0.1:8765", "Bearer 0123456789abcdef"}, 401},
      {"the token as a query", {"GET", "/api/roots?token=" + std::string(kToken), "127.0.0.1:8765", ""}, 401},
      {"another scheme", {"GET", "/api/roots", "127.0.0.1:8765", "Basic " + std::string(kToken)}, 401},
      {"the token alone", {"GET", "/api/roots", "127.0.0.1:8765", kToken}, 401},
      {"a rebound name", {"GET", "/api/roots", "evil.example:8765", bearer}, 403},
      {"a name ending in localhost", {"GET", "/api/roots", "notlocalhost:8765", bearer}, 403},
      {"the page under a rebound name", {"GET", "/", "evil.example:8765", ""}, 403},
      {"another port", {"GET", "/api/roots", "127.0.0.1:80", bearer}, 403},
      {"no Host", {"GET", "/api/roots", "", bearer}, 403},
      {"POST", {"POST", "/api/roots", "127.0.0.1:8765", bearer}, 405},
      {"DELETE", {"DELETE", "/api/roots", "127.0.0.1:8765", bearer}, 405},
  };
  for (const Case& c : cases) {
    // One Echo serves all the cases, so without this the "roots" of an earlier accepted case would
    // look like a call made by a refused one.
    echo.last.clear();
    HttpResponse r = router.Handle(c.request);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // Accepted cases are not checked for a call, because the page and its files are among them and
    // Echo has no method for those.
    if (c.status != 200) {
      EXPECT_EQ(echo.last, "") << c.what << " reached the backend";
    }
    // No answer hands out a cookie: a cookie of 127.0.0.1 reaches every port.
    EXPECT_EQ(Header(r, "Set-Cookie"), "") << c.what;
    // HTTP requires a 401 to name the scheme that the client should use.
    if (c.status == 401) {
      EXPECT_EQ(Header(r, "WWW-Authenticate"), "Bearer realm=\"vekorv\"");
    }
  }
}

TEST(Router, ABoundAddressBeyondLoopbackIsAcceptedByItsOwnName) {
  Echo echo;
  // With an empty token no Authorization is asked for, so the status here depends on Host alone.
  // The neighbouring address, one higher in its last number, must be refused.
  Router router(RouterOptions{"", "192.168.1.20", 80}, &echo);
  EXPECT_EQ(router.Handle({"GET", "/api/roots", "192.168.1.20", ""}).status, 200);
  EXPECT_EQ(router.Handle({"GET", "/api/roots", "192.168.1.21", ""}).status, 403);
  // The wildcard address means every interface and is not a name to open, so it is refused as a
  // Host even though the router was bound to it, while localhost still works.
  Router any(RouterOptions{"", "0.0.0.0", 80}, &echo);
  EXPECT_EQ(any.Handle({"GET", "/api/roots", "0.0.0.0", ""}).status, 403);
  EXPECT_EQ(any.Handle({"GET", "/api/roots", "localhost", ""}).status, 200);
}

TEST(Router, TheAddressWithTheTokenServesThePageAsItIs) {
  // The page takes the token from its address itself; the server neither moves it nor keeps it.
  Fixture f;
  // Built by hand because Get would add an Authorization header, and the page has to open from the
  // address alone.
  HttpResponse r = f.router.Handle(
      {"GET", "/?c=2:ZELMatrix+9+%22%2Fa%7Cb.dat%22+1&token=" + std::string(kToken), "127.0.0.1:8765", ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Header(r, "Set-Cookie"), "");
  EXPECT_EQ(Header(r, "Location"), "");
}

TEST(Router, KeysKeepEveryByte) {
  // The form keeps blanks, quotes, slashes and bars as they are, and writes the percent sign,
  // control bytes, 0x7F and bytes above it as a percent sign with two capital hex digits: the byte
  // 0xE9 becomes %E9.
  struct Case {
    std::string key, form;
  } cases[] = {
      {"ZELChannel 6 \"/data|run.dat\" 2", "ZELChannel 6 \"/data|run.dat\" 2"},
      {"file 3 \"/d|caf\xe9.dat\"", "file 3 \"/d|caf%E9.dat\""},         // Latin-1, not UTF-8
      {"file 3 \"/d|M\xc3\xbcller.dat\"", "file 3 \"/d|M%C3%BCller.dat\""},  // UTF-8
      {"dir 2 \"/d|100%\"", "dir 2 \"/d|100%25\""},
      {"dir 2 \"/d|a\tb\x7f\"", "dir 2 \"/d|a%09b%7F\""},
  };
  for (const Case& c : cases) {
    // Both directions are checked, so a key that went out in an answer comes back as the same
    // bytes, whatever their encoding.
    EXPECT_EQ(EncodeKey(c.key), c.form);
    std::string back;
    EXPECT_TRUE(DecodeKey(c.form, &back)) << c.form;
    EXPECT_EQ(back, c.key);
  }
  // One spelling per key: a needless escape, a raw byte that must be escaped, a broken escape.
  for (const char* bad : {"dir 2 \"%41\"", "dir 2 \"\xe9\"", "dir 2 \"%e9\"", "a%2", "a%00b", "a\tb"}) {
    // Lower-case hex digits are refused as well, since EncodeKey writes capitals, and so is an
    // escaped zero byte.
    std::string back;
    EXPECT_FALSE(DecodeKey(bad, &back)) << bad;
  }
  // Through the router: the query's escapes first, then the key's own.
  Fixture f;
  // The query turns %25E9 into %E9, and the key's own decoding turns that into the byte 0xE9.
  EXPECT_EQ(f.Get("/api/tree?key=file+3+%22%2Fd%7Ccaf%25E9.dat%22").status, 200);
  EXPECT_EQ(f.echo.last, "tree file 3 \"/d|caf\xe9.dat\"");
  // With a single escape the query already yields the raw byte 0xE9, which DecodeKey refuses,
  // hence 400.
  EXPECT_EQ(f.Get("/api/tree?key=file+3+%22%2Fd%7Ccaf%E9.dat%22").status, 400);
}

// A group is a comma-separated list of channel numbers, a colon and the measurement's key in its
// escaped form. Numbers run from 1 to 2147483647, the largest signed 32-bit value; an empty item,
// a blank or a missing measurement fails the whole group.
TEST(Router, ChannelGroupsOfTheAddress) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int64_t> numbers;
    const char* measurement;
  } cases[] = {
      {"2,3,5:ZELMatrix 4 \"/d|a.dat\" 1", true, {2, 3, 5}, "ZELMatrix 4 \"/d|a.dat\" 1"},
      {"7:m%E9", true, {7}, "m\xe9"},
      {"2147483647:m", true, {2147483647}, "m"},
      {"2147483648:m", false, {}, ""},
      {"0:m", false, {}, ""},
      {":m", false, {}, ""},
      {"2,,3:m", false, {}, ""},
      {"2,3,:m", false, {}, ""},
      {"2:", false, {}, ""},
      {"2 3:m", false, {}, ""},
      {"-1:m", false, {}, ""},
      {"m", false, {}, ""},
  };
  for (const Case& c : cases) {
    ChannelGroup g;
    // A wrong verdict ends the test here, since the comparisons below make sense only for a group
    // that was parsed.
    ASSERT_EQ(ParseChannelGroup(c.text, &g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(g.numbers, c.numbers) << c.text;
      EXPECT_EQ(g.measurement, c.measurement) << c.text;
    }
  }
}

TEST(Router, ArgumentsReachTheBackendDecodedAndWithinTheLimits) {
  Fixture f;
  // The targets come with the exact call expected, defaults included: values without numbers asks
  // for 100000 values from 0 in steps of 1, while stats and csv pass -1 for a missing count. The
  // cap of 100000 belongs to values, as csv lets 2000001 through. A count too long for 64 bits is
  // refused, not wrapped. In the search case, 10:30 adds 37800 seconds to 1793491200, which gives
  // 1793529000.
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
      {"/api/csv?c=2%2C3%3Am&key=a", 200, "csv [a]{2,3,m} 0 -1"},
      {"/api/csv?key=a&count=2000001", 200, "csv [a] 0 2000001"},
      {"/api/csv?c=2%2C3", 400, ""},
      {"/api/csv?start=0", 400, ""},
      {"/api/values?key=k&count=100001", 400, ""},
      {"/api/values?key=k&step=0", 400, ""},
      {"/api/values?key=k&step=16777217", 400, ""},
      {"/api/values?key=k&start=-1", 400, ""},
      {"/api/values?key=k&start=1e3", 400, ""},
      {"/api/values?key=k&count=99999999999999999999", 400, ""},
      {"/api/envelope?key=k&width=0", 400, ""},
      {"/api/envelope?key=k&width=8193", 400, ""},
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
    // For the 400 and 404 cases this shows that the request was refused before the backend was
    // asked.
    EXPECT_EQ(f.echo.last, c.reached) << c.target;
  }
  // The longest target reaches the backend; one byte more is 414, as the HTTP layer answers a
  // request line too long for it, and with a text.
  std::string longest = "/api/tree?key=";
  // Fills the target up to exactly kMaxTargetBytes: the prefix takes 14 bytes, and the letters
  // make up the rest.
  longest += std::string(kMaxTargetBytes - longest.size(), 'k');
  EXPECT_EQ(f.Get(longest).status, 200);
  HttpResponse r = f.Get(longest + "k");
  EXPECT_EQ(r.status, 414);
  // The limit stands here in digits, so this text has to change together with the router's
  // message.
  EXPECT_NE(r.body.find("longer than 8176 bytes"), std::string::npos) << r.body;
  EXPECT_EQ(f.echo.last, "");
}

TEST(Router, ThePageAndItsFilesAreBuiltIn) {
  Fixture f;
  for (const char* target : {"/", "/static/app.js", "/static/uPlot.esm.js", "/static/style.css"}) {
    HttpResponse r = f.Get(target);
    EXPECT_EQ(r.status, 200) << target;
    // A loose lower bound that catches an empty or stub file without tying the test to the
    // content.
    EXPECT_GT(r.body.size(), 100u) << target;
  }
  EXPECT_EQ(f.Get("/").contentType, "text/html; charset=utf-8");
  // Looks for one directive only, the one that by default lets the page load from its own origin
  // alone; the rest of the policy may change freely.
  EXPECT_NE(Header(f.Get("/"), "Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
}

}  // namespace
}  // namespace vekserve
