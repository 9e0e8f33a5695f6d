// The request handling of `vekorv serve` without sockets: a request as the HTTP layer read it
// (method, target, Host and Authorization headers) goes through the checks every request must
// pass (only GET, a Host naming this server, the token for every API call) and is routed to the
// page's files or to one call of the API. The socket side hands each request here and sends
// back what comes out.
//
// The token travels only in "Authorization: Bearer TOKEN", never in a cookie: a cookie of
// 127.0.0.1 goes to every server on that address whatever its port, and any of them could read
// it or set one of its own. The page's files hold no data and are served without it.
#ifndef VEKORV_TOOLS_VEKORV_SERVE_ROUTE_H_
#define VEKORV_TOOLS_VEKORV_SERVE_ROUTE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/vekorv/serve/search.h"

namespace vekserve {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent: "/api/values?key=...&count=10"
  std::string host;    // the Host header; "" when the request had none
  std::string authorization;  // the Authorization header
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is made in pieces instead: each call appends the next piece to *out and
  // sets *done with the last one; false on a failure, which cuts the answer short.
  std::function<bool(std::string* out, bool* done)> stream;
};

// A JSON error document {"error": text} with a status.
HttpResponse ErrorResponse(int status, const std::string& text);

// The decoded name/value pairs of a query, in order.
class Query {
 public:
  std::vector<std::pair<std::string, std::string>> items;
  // The value of the last pair of that name; null when there is none.
  const std::string* Get(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;
};

// Decodes %XX escapes and, when plus is true, '+' as a blank. False on a broken escape or a
// decoded NUL byte.
bool PercentDecode(std::string_view in, bool plus, std::string* out);
// Escapes everything but unreserved characters.
std::string PercentEncode(std::string_view in);

// Splits a request target into the decoded path and query. False when it does not start with
// '/', holds a fragment, a broken escape or a NUL, or a path segment "..".
bool SplitTarget(std::string_view target, std::string* path, Query* query);

// The form in which keys leave the server and come back (in the API and in the page's address):
// the key's bytes, with '%', the control bytes and every byte from 0x7F up written as %XX. It
// is plain ASCII, so no byte of a name that is not UTF-8 is lost on the way through JSON.
std::string EncodeKey(std::string_view key);
// The key's bytes again; false on a broken escape, an escape that was not needed, a byte that
// should have been escaped, or a NUL.
bool DecodeKey(std::string_view text, std::string* key);

// The chosen channels of one measurement as the page's address and the CSV call give them:
// "2,3,5:KEY", the channel numbers, then the measurement's key (in the key form above).
struct ChannelGroup {
  std::vector<int64_t> numbers;
  std::string measurement;  // the key's bytes
};
// False unless the text is one or more numbers from 1 to 2^31-1 separated by commas, a colon
// and a key of at most kMaxKeyBytes bytes.
bool ParseChannelGroup(std::string_view text, ChannelGroup* out);

// Reads a count or position: decimal digits only, at most 15 of them. False otherwise.
bool ParseCount(const std::string& text, int64_t* value);
// Reads a finite decimal number ("-1.5e3"). False otherwise.
bool ParseNumber(const std::string& text, double* value);

// What the API answers, one call each; keys are persistent keys of the driver. Every answer is
// a whole response (the implementation picks the status: 404 for a key that names nothing
// under the served roots).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual HttpResponse Roots() = 0;
  virtual HttpResponse Tree(const std::string& key) = 0;
  virtual HttpResponse Info(const std::string& key) = 0;
  virtual HttpResponse Channel(const std::string& key) = 0;
  // Values start, start + step, ... (start counted from 0), count of them at most.
  virtual HttpResponse Values(const std::string& key, int64_t start, int64_t count,
                              int64_t step) = 0;
  // The min/max envelope of values [start, start + count) in about width bins.
  virtual HttpResponse Envelope(const std::string& key, int64_t start, int64_t count,
                                int64_t width) = 0;
  // Values [start, start + count) of the channels as CSV (count -1: to the end of the longest),
  // the channels given by key, then those of the groups. Its body may be sent as it is made
  // (HttpResponse::stream).
  virtual HttpResponse Csv(const std::vector<std::string>& keys,
                           const std::vector<ChannelGroup>& groups, int64_t start,
                           int64_t count) = 0;
  // The statistics of values [start, start + count): how many are defined and undefined, the
  // minimum, maximum, mean and root mean square of the defined ones.
  virtual HttpResponse Stats(const std::string& key, int64_t start, int64_t count) = 0;
  // Where values of a monotone channel (a time channel) lie: for each value asked for, the
  // position of the first value at or past it.
  virtual HttpResponse Locate(const std::string& key, const std::vector<double>& at) = 0;
  // The measurements below the roots that match.
  virtual HttpResponse Search(const SearchQuery& q) = 0;
};

// One file of the page, built into the program.
struct Asset {
  const char* name;  // "index.html", "app.js", ...
  const char* contentType;
  const unsigned char* data;
  size_t size;
};
// The built-in files (web_assets.cpp, made by the build from tools/vekorv/web/).
const Asset* FindAsset(std::string_view name);

// The limits of one request: larger numbers are refused with 400.
inline constexpr int64_t kMaxValues = 100000;      // values: count
inline constexpr int64_t kMaxStep = 1 << 24;       // values: step
inline constexpr int64_t kMaxWidth = 8192;         // envelope: bins
inline constexpr size_t kMaxCsvChannels = 256;     // csv: channels
inline constexpr size_t kMaxKeyBytes = 8192;       // one key (its bytes)
// The whole target: "GET " + target + " HTTP/1.1" and its line end stay within the 8,192 bytes
// the HTTP layer takes in a request line (it answers a longer one itself, with 414).
inline constexpr size_t kMaxTargetBytes = 8176;
inline constexpr size_t kMaxLocate = 64;           // locate: values
inline constexpr size_t kMaxSearchBytes = 1000;    // search: the words
inline constexpr int64_t kMaxSearchHits = 1000;    // search: measurements

struct RouterOptions {
  std::string token;         // "" when no token is asked for (--no-token)
  std::string boundHost;     // the address the server listens on
  int port = 0;              // the port it listens on
};

class Router {
 public:
  Router(RouterOptions options, Backend* backend) : o_(std::move(options)), backend_(backend) {}
  HttpResponse Handle(const HttpRequest& request) const;
  // True when the Authorization header carries this server's token (or none is asked for).
  bool TokenGiven(const std::string& authorization) const;
  // True when the Host header names this server: 127.0.0.1, localhost, [::1] or the bound
  // address, with this port or none.
  bool HostAllowed(const std::string& host) const;

 private:
  HttpResponse Api(const std::string& path, const Query& q) const;
  RouterOptions o_;
  Backend* backend_;
};

}  // namespace vekserve

#endif  // VEKORV_TOOLS_VEKORV_SERVE_ROUTE_H_
