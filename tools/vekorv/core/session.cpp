/*
 * Drives one client of the driver library for a run and turns its result codes into C++ values or
 * a thrown Failure. The constructor takes the client through a fixed series of steps, and the
 * other methods rely on all of them having succeeded. Most attribute reads go through Get, which
 * throws; Text, Integer and Real ask the client directly and swallow failures. The line of a
 * Failure is put together in FailDriver when there is a driver result to report, and in Fail when
 * there is none.
 */
#include "tools/vekorv/core/session.h"

#include <filesystem>
#include <limits>

#include "tools/vekorv/core/text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vekcli {

void FailDriver(const std::string& subject, const std::string& what, const Result& r) {
  FailDriver(subject, what, r, "");
}

// Example: subject "run.dat", what "cannot read", code 62, message "bad\n" and cause "cut short"
// give "run.dat: cannot read (code 62: bad): cut short". Line ends at the end of the message are
// taken off, since they would split the line before the closing bracket.
void FailDriver(const std::string& subject, const std::string& what, const Result& r,
                const std::string& cause) {
  std::string line = subject.empty() ? what : subject + ": " + what;
  line += " (code " + std::to_string(r.code);
  std::string message = r.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (!message.empty()) line += ": " + message;
  line += ")";
  if (!cause.empty()) line += ": " + cause;
  throw Failure{kExitDriver, line};
}

void Fail(const std::string& subject, const std::string& what) {
  throw Failure{kExitDriver, subject.empty() ? what : subject + ": " + what};
}

Session::Session(const std::string& binFolder, const std::string& rootsText) {
  std::string error;
  // Open reports through a null client and the error text, not through a Result, so Fail is used
  // with that text as the whole line.
  client_ = vekhost::Client::Open(binFolder, &error);
  if (!client_) Fail("", error);
  Result r = client_->Init(0);
  if (!r.ok()) FailDriver("driver library", "IndDriverInit failed", r);
  r = client_->Create();
  // An ok result with a null handle counts as a failure too, as the steps below need the object.
  if (!r.ok() || client_->handle() == nullptr) FailDriver("driver library", "no driver object", r);
  // The roots are handed over after Create and before Initialize; keep this order. When a step
  // throws, ~Session does not run, but client_ is already a complete member and is destroyed.
  r = client_->SetParameter(rootsText);
  if (!r.ok()) FailDriver("roots", "the driver refused the roots", r);
  r = client_->Initialize();
  if (!r.ok()) FailDriver("driver library", "IndInitialize failed", r);
  // Fills modelTag_, which ModelPath takes apart later.
  r = client_->LoadModel(&modelTag_, 1);
  if (!r.ok()) FailDriver("driver library", "IndLoadModel failed", r);
}

Session::~Session() = default;

std::string Session::ModelPath() const {
  // For "<modelfile>/m/a.x</modelfile>" open is 10 and close is 17, so six characters from
  // position 11 are returned: "/m/a.x". A tag without both marks in this order gives "".
  size_t open = modelTag_.find('>');
  size_t close = modelTag_.rfind("</modelfile>");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return modelTag_.substr(open + 1, close - open - 1);
}

std::vector<Reference> Session::Roots() {
  std::vector<Reference> roots;
  // The order of the two entities fixes the root numbers that FindPath hands out.
  for (const char* entity : {"rootdir", "rootfile"}) {
    int32_t count = 0;
    Result r = client_->CountInstances(entity, &count);
    if (!r.ok()) FailDriver("roots", std::string("cannot count the ") + entity + " instances", r);
    if (count <= 0) continue;
    std::vector<Reference> some;
    // Instances are counted from 0 here, unlike attribute values, which start at 1.
    r = client_->GetInstances(entity, 0, count, &some);
    if (!r.ok()) FailDriver("roots", std::string("cannot list the ") + entity + " instances", r);
    // Empty references are dropped, so the list can be shorter than count.
    for (Reference& x : some)
      if (x) roots.push_back(std::move(x));
  }
  return roots;
}

int32_t Session::Count(const Reference& r, const std::string& attribute,
                       const std::string& subject) {
  int32_t count = 0;
  Result res = client_->CountValues(r, attribute, &count);
  if (!res.ok()) FailDriver(subject, "cannot count \"" + attribute + "\"", res);
  return count;
}

Values Session::Get(const Reference& r, const std::string& attribute, int32_t start, int32_t count,
                    const std::string& subject) {
  Values v;
  Result res = client_->GetValues(r, attribute, start, count, &v);
  if (!res.ok()) FailDriver(subject, "cannot read \"" + attribute + "\"", res);
  // Converted in place, so the methods built on Get must not convert the strings again. Integers,
  // reals and references stay as the client gave them.
  for (std::string& text : v.strings) text = ToUtf8(text);
  return v;
}

Values Session::All(const Reference& r, const std::string& attribute, const std::string& subject) {
  int32_t n = Count(r, attribute, subject);
  // With nothing to read, the second request is left out and the caller gets empty Values.
  if (n <= 0) return Values{};
  return Get(r, attribute, 1, n, subject);
}

std::vector<Reference> Session::Related(const Reference& r, const std::string& attribute,
                                        const std::string& subject) {
  Values v = All(r, attribute, subject);
  std::vector<Reference> out;
  for (Reference& x : v.references)
    if (x) out.push_back(std::move(x));
  return out;
}

std::vector<Reference> Session::Listing(const Reference& r, const std::string& attribute,
                                        const std::string& subject) {
  // The largest count stands in for the exact one, which saves the request that Count would make.
  Values v = Get(r, attribute, 1, std::numeric_limits<int32_t>::max(), subject);
  std::vector<Reference> out;
  for (Reference& x : v.references)
    if (x) out.push_back(std::move(x));
  return out;
}

Reference Session::One(const Reference& r, const std::string& attribute,
                       const std::string& subject) {
  // A driver failure throws from Get; an empty reference therefore means that the request worked
  // and found nothing.
  Values v = Get(r, attribute, 1, 1, subject);
  for (Reference& x : v.references)
    if (x) return std::move(x);
  return Reference();
}

std::string Session::Text(const Reference& r, const std::string& attribute) {
  Values v;
  // Asks the client and not Get, because Get would throw. A caller cannot tell a failed read from
  // an empty text.
  if (!client_->GetValues(r, attribute, 1, 1, &v).ok() || v.strings.empty()) return "";
  return ToUtf8(v.strings[0]);
}

// On false the target of value is left untouched, so a caller's starting value survives. Real
// keeps the same rule.
bool Session::Integer(const Reference& r, const std::string& attribute, int64_t* value) {
  Values v;
  if (!client_->GetValues(r, attribute, 1, 1, &v).ok() || v.integers.empty()) return false;
  *value = v.integers[0];
  return true;
}

bool Session::Real(const Reference& r, const std::string& attribute, double* value) {
  Values v;
  if (!client_->GetValues(r, attribute, 1, 1, &v).ok() || v.reals.empty()) return false;
  *value = v.reals[0];
  return true;
}

std::string Session::Key(const Reference& r, const std::string& subject) {
  std::string key;
  Result res = client_->GetPersistentKey(r, &key);
  if (!res.ok()) FailDriver(subject, "no persistent key", res);
  // An empty key is refused even with an ok result, since it could not lead back to the instance.
  if (key.empty()) Fail(subject, "no persistent key (the driver gave an empty one)");
  return key;
}

Reference Session::Resolve(const std::string& key) {
  Reference out;
  Result res = client_->GetInstanceByKey(key, &out);
  if (!res.ok()) FailDriver("key " + key, "no instance found", res);
  if (!out) Fail("key " + key, "no instance found");
  return out;
}

std::string Session::Call(const std::string& request, const std::string& subject) {
  // GetParameter takes the request and leaves the answer in the same string, hence the copy.
  std::string text = request;
  Result res = client_->GetParameter(&text);
  if (!res.ok()) FailDriver(subject, "the method call failed", res);
  return text;
}

// Gives "" on every driver failure on this path: it serves to explain another error, which must
// not be replaced by a new one.
std::string Session::ReadCause(const Reference& file) {
  std::string key;
  if (!client_->GetPersistentKey(file, &key).ok()) return "";
  return ReadCauseOfKey(key);
}

std::string Session::ReadCauseOfKey(const std::string& key) {
  if (key.empty()) return "";
  // The key stands in the call as it is: the driver takes the text up to the closing tag and
  // decodes no entities there.
  std::string text = "<method><ReadCauseGet><instkey>" + key + "</instkey></ReadCauseGet></method>";
  if (!client_->GetParameter(&text).ok()) return "";
  size_t open = text.find("<cause>"), close = text.rfind("</cause>");
  // 7 is the length of "<cause>". The last test refuses a closing tag that starts before the
  // opening one has ended.
  if (open == std::string::npos || close == std::string::npos || close < open + 7) return "";
  std::string escaped = text.substr(open + 7, close - open - 7), cause;
  // Decodes in one pass: "a &lt; b" gives "a < b", and "&amp;lt;" gives "&lt;". Each step forward
  // is one short of the entity's length because the loop adds one.
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped.compare(i, 5, "&amp;") == 0) {
      cause += '&';
      i += 4;
    } else if (escaped.compare(i, 4, "&lt;") == 0) {
      cause += '<';
      i += 3;
    } else if (escaped.compare(i, 4, "&gt;") == 0) {
      cause += '>';
      i += 3;
    } else {
      cause += escaped[i];
    }
  }
  return ToUtf8(cause);
}

std::string Name(const Reference& r) { return ToUtf8(r.name()); }

std::string ProgramFolder(const char* argv0) {
#if defined(_WIN32)
  char buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A result as large as the buffer means that the path was cut off, so argv0 is used instead.
  std::string path = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string(argv0);
#else
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || path.empty()) path = argv0 ? argv0 : "";
#endif
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare program name has no parent folder; "." keeps the result usable as a folder.
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace vekcli
