#include "tools/vekorv/serve/viewer.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/services.h"
#include "tools/vekorv/archive_index.h"
#include "tools/vekorv/core/attributes.h"
#include "tools/vekorv/core/driver_batches.h"
#include "tools/vekorv/catalog.h"
#include "tools/vekorv/export/export_layout.h"
#include "tools/vekorv/export/export_raw.h"
#include "tools/vekorv/csv.h"
#include "tools/vekorv/core/header_date.h"
#include "tools/vekorv/core/target.h"
#include "tools/vekorv/core/text.h"

namespace vekserve {

using Json = nlohmann::ordered_json;
using vekcli::Failure;
using vekcli::Reference;
using vekcli::Session;

namespace {

// Values are read in ranges of this many, so memory stays bounded.
constexpr int32_t kRange = 1 << 16;
// A piece of a CSV answer holds about this many values (some 6 MB of text).
constexpr int64_t kCsvCells = 1 << 18;
// Channels whose descriptions are kept (each holds a few references).
constexpr size_t kMaxEntries = 4096;
// The pyramid of a long channel is read in ranges of this many values.
constexpr int32_t kPyramidRange = 1 << 18;

// Counts itself in *n while it lives.
class Counted {
 public:
  explicit Counted(std::atomic<int>* n) : n_(n) { ++*n_; }
  ~Counted() { --*n_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::atomic<int>* n_;
};

// A failure that becomes the response's status.
struct HttpError {
  int status;
  std::string text;
};

// Names and texts from a measurement may hold bytes that are not valid UTF-8. The replace handler
// substitutes them; with the default handler dump would throw and the whole answer would be lost.
HttpResponse JsonResponse(const Json& doc) {
  HttpResponse r;
  r.body = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

// JSON has no infinity and the page should not see the undefined marker as a number, so both
// become null.
Json Number(double v) { return Undefined(v) || std::isinf(v) ? Json() : Json(v); }

// Undefined values stay in the array as null, so the position of an element still tells which
// value it is.
Json NumberArray(const std::vector<double>& v) {
  Json a = Json::array();
  for (double x : v) a.push_back(Number(x));
  return a;
}

// Runs the body of a call and maps what it throws: an HttpError keeps its own status, while a
// Failure or a standard exception becomes a 500 with its text.
template <typename F>
HttpResponse Guard(F&& f) {
  try {
    return f();
  } catch (const HttpError& e) {
    return ErrorResponse(e.status, e.text);
  } catch (const Failure& f) {
    return ErrorResponse(500, f.line);
  } catch (const std::exception& e) {
    return ErrorResponse(500, e.what());
  }
}

// The measurement of a file; a failure names the file, then why it cannot be read (as the
// driver's method ReadCauseGet tells it), then the driver's code and message.
Reference MeasurementOf(Session& s, const Reference& file) {
  vekhost::Values v;
  vekhost::Result r = s.client().GetValues(file, "measurements", 1, 1, &v);
  std::string name = vekcli::Name(file);
  if (!r.ok()) {
    std::string cause = r.code == 62 ? s.ReadCause(file) : r.code == 157 ? "not a DAT file" : "";
    // The cause may name the file itself first.
    if (cause.rfind(name + ": ", 0) == 0) cause.erase(0, name.size() + 2);
    std::string m = r.message;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    throw Failure{vekcli::kExitDriver,
                  name + ": " + (cause.empty() ? "cannot read its measurement" : cause) +
                      " (code " + std::to_string(r.code) + (m.empty() ? "" : ": " + m) + ")"};
  }
  for (Reference& m : v.references)
    if (m) return std::move(m);
  throw Failure{vekcli::kExitDriver, name + ": the file has no measurement"};
}

// Returns the vector by value, so a range-for over the result keeps it alive for the whole loop.
std::vector<Reference> Sorted(std::vector<Reference> refs) {
  std::sort(refs.begin(), refs.end(),
            [](const Reference& a, const Reference& b) { return a.name() < b.name(); });
  return refs;
}

// The values array of one request to the driver, kept as the driver handed it over (or copied,
// when it is borrowed), so that it can be binned while the next range is read.
class Range {
 public:
  Range() = default;
  Range(Range&& o) noexcept { *this = std::move(o); }
  Range& operator=(Range&& o) noexcept {
    Free();
    data_ = o.data_;
    type_ = o.type_;
    count_ = o.count_;
    copy_ = std::move(o.copy_);
    o.data_ = nullptr;
    return *this;
  }
  ~Range() { Free(); }
  const double* data() const {
    return copy_.empty() ? static_cast<const double*>(data_) : copy_.data();
  }
  int32_t count() const { return count_; }
  // Room for n values of its own, for a read that copies into it; Keep(got) then keeps the
  // first got of them.
  double* Own(int32_t n) {
    Free();
    copy_.resize(static_cast<size_t>(n));
    return copy_.data();
  }
  void Keep(int32_t got) {
    copy_.resize(static_cast<size_t>(std::max(got, 0)));
    count_ = std::max(got, 0);
  }

  // One request for values [first, first + n) of an explicit channel's value sequence.
  vekhost::Result Request(Session& s, const vekcli::Channel& c, int64_t first, int32_t n) {
    Free();
    vekhost::Status st;
    TypedValueRecord request{};
    const bool usable = vekcli::RequestValues(s, c, first, n, &request, &st);
    const bool borrowed = (request.flags & kValueBorrowed) != 0;
    if (usable) {
      count_ = std::min(request.count, n);
      if (borrowed) {
        const double* d = static_cast<const double*>(request.data);
        copy_.assign(d, d + count_);
      } else {
        data_ = request.data;
        type_ = request.type;
        request.data = nullptr;
      }
    }
    if (request.data != nullptr && !borrowed) DaDelete(request.type, request.data);
    DaClearString(&request.name);
    return st.result();
  }

 private:
  void Free() {
    if (data_ != nullptr) DaDelete(type_, data_);
    data_ = nullptr;
    copy_.clear();
    count_ = 0;
  }
  void* data_ = nullptr;
  int32_t type_ = 0;
  int32_t count_ = 0;
  std::vector<double> copy_;
};

// Search records of catalogue rows (one per channel, in the catalogue's order): one per
// measurement, with its channels.
std::vector<SearchRecord> RecordsOf(const std::vector<vekcli::CatalogRow>& rows) {
  std::vector<SearchRecord> records;
  for (const vekcli::CatalogRow& row : rows) {
    if (records.empty() || records.back().fileKey != row.fileKey ||
        records.back().path != row.path) {
      SearchRecord r;
      r.root = row.root;
      r.path = row.path;
      r.title = row.title;
      r.date = row.date;
      r.fileKey = row.fileKey;
      r.error = row.error;
      r.clock = row.clock;
      records.push_back(std::move(r));
    }
    if (row.hasChannel)
      records.back().channels.push_back(
          {row.channel, row.unit, row.type, row.key, row.number, row.length});
  }
  return records;
}

// The catalogue of the roots, read on the first search and again on a search once it is older
// than kCatalogAge, so that files added meanwhile are found. It is read through driver objects
// of its own (a new one whenever the measurements read hold half the files the process may
// open), not through the viewer's.
class CatalogSearch : public MeasurementSearch {
 public:
  static constexpr auto kCatalogAge = std::chrono::seconds(30);
  CatalogSearch(std::string binFolder, std::string rootsText)
      : binFolder_(std::move(binFolder)), rootsText_(std::move(rootsText)) {}
  std::vector<SearchRecord> Find(const SearchQuery& q, bool* more) override {
    auto now = std::chrono::steady_clock::now();
    if (!read_ || now - readAt_ > kCatalogAge) {
      std::vector<vekcli::CatalogRow> rows;
      vekcli::WalkCatalog(binFolder_, rootsText_, nullptr, &rows);
      records_ = RecordsOf(rows);
      read_ = true;
      readAt_ = now;
    }
    return FindIn(records_, q, more);
  }

 private:
  std::string binFolder_, rootsText_;
  bool read_ = false;
  std::chrono::steady_clock::time_point readAt_;
  std::vector<SearchRecord> records_;
};

// The archive index of the roots (`vekorv index`): its rows of the served roots, read again
// whenever the index file (or its write-ahead log) has changed since they were read. The
// files themselves are not looked at.
class IndexSearch : public MeasurementSearch {
 public:
  IndexSearch(std::string dbPath, std::vector<std::string> rootPaths)
      : dbPath_(std::move(dbPath)), rootPaths_(std::move(rootPaths)) {}
  std::vector<SearchRecord> Find(const SearchQuery& q, bool* more) override {
    const std::pair<vekcli::FileStamp, vekcli::FileStamp> now{vekcli::StampOf(dbPath_),
                                                                vekcli::StampOf(dbPath_ + "-wal")};
    if (!read_ || now != stamps_) {
      vekcli::IndexQuery all;
      all.roots = rootPaths_;
      records_ = RecordsOf(vekcli::QueryIndex(dbPath_, all));
      stamps_ = now;
      read_ = true;
    }
    return FindIn(records_, q, more);
  }

 private:
  std::string dbPath_;
  std::vector<std::string> rootPaths_;
  bool read_ = false;
  std::pair<vekcli::FileStamp, vekcli::FileStamp> stamps_;
  std::vector<SearchRecord> records_;
};

}  // namespace

struct Viewer::Entry {
  std::string key;
  vekcli::Channel c;
  int64_t usable = 0;
  std::string warning;  // the short-file line, once the data file turned out short
  bool hasAxis = false;   // an implicit time axis: axis
  vekcli::Channel axis;
  std::string timeKey;    // else an explicit time channel that the header marks monotone
  std::string timeName, timeUnit;
  std::string measurementKey, measurementName, title;
  std::optional<double> clock;  // the measurement's date and time
  int64_t number = 0;  // the channel's number in its measurement
  std::unique_ptr<Pyramid> pyramid;
  bool pyramidTried = false;
  bool building = false;  // a pyramid is being built for it (it is then never forgotten)
  uint64_t used = 0;
  uint64_t generation = 0;  // of the driver object it was described through
};

void GiveBackFreedMemory() {
  // The pyramids and the ranges read for them are large blocks made and freed on many threads.
  // With a fixed threshold every block of 256 KiB and more is mapped on its own and given back
  // when freed (the allocator would otherwise raise the threshold as such blocks are freed and
  // keep later ones in the heap of whichever thread made them); few heaps keep the small ones
  // together.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

int64_t ViewerFileBudget() { return std::max<int64_t>(4, vekcli::OpenFileBudget() / 2); }

Viewer::Viewer(const std::string& binFolder, const std::string& rootsText, size_t cacheBytes,
               int64_t fileBudget)
    : s_(std::make_unique<Session>(binFolder, rootsText)),
      cacheBytes_(cacheBytes),
      budget_(fileBudget < 0 ? ViewerFileBudget() : fileBudget) {
  modelText_ = vekcli::ReadWholeFile(s_->ModelPath());
  search_ = std::make_unique<CatalogSearch>(binFolder, rootsText);
  binFolder_ = binFolder;
  rootsText_ = rootsText;
}

void Viewer::SetSearch(std::unique_ptr<MeasurementSearch> search) {
  std::lock_guard<std::mutex> lock(mu_);
  search_ = search ? std::move(search) : std::make_unique<CatalogSearch>(binFolder_, rootsText_);
}

void Viewer::UseIndex(const std::string& dbPath) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> rootPaths;
  for (Reference& r : s_->Roots()) rootPaths.push_back(s_->Text(r, "fullpath"));
  auto search = std::make_unique<IndexSearch>(dbPath, rootPaths);
  bool more = false;
  search->Find(SearchQuery{}, &more);  // the file is an index, readable now
  search_ = std::move(search);
}

// Defined here because destroying the map of entries needs the complete Entry type, which the
// header does not have.
Viewer::~Viewer() = default;

// Takes mu_ itself, and the mutex is not recursive, so it must not be called from code that
// already holds the lock.
size_t Viewer::CacheUsed() {
  std::lock_guard<std::mutex> lock(mu_);
  return used_;
}

Reference Viewer::ResolveKey(const std::string& key) {
  if (!vekcli::LooksLikeKey(key))
    throw HttpError{400, "not a persistent key (ENTITY ID \"PATH\" ...): " + key};
  Reference out;
  vekhost::Result r = s_->client().GetInstanceByKey(key, &out);
  if (!r.ok() || !out) {
    std::string m = r.message;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    throw HttpError{404, "key " + key + ": no instance below the served roots (code " +
                             std::to_string(r.code) + (m.empty() ? "" : ": " + m) + ")"};
  }
  // The key of an instance in a measurement has opened that measurement.
  const std::string entity = out.entity();
  if (entity == "ZELMatrix" || entity == "ZELChannel" || entity == "DataSetComment") OpenedBy(out);
  return out;
}

void Viewer::RenewIfDue() {
  // The request that asks is one of the running ones.
  if (held_ < budget_ || running_ > 1) return;
  // The new driver object is made before the old one goes, so that the library stays loaded.
  auto fresh = std::make_unique<Session>(binFolder_, rootsText_);
  s_ = std::move(fresh);
  opened_.clear();
  held_ = 0;
  ++generation_;
}

// A range of a channel may start at its end, not past it.
void Viewer::RequireStart(const Entry& e, int64_t start) {
  if (start > e.usable)
    throw HttpError{400, e.c.label + ": start " + std::to_string(start) +
                             " lies beyond the end of the channel (" + std::to_string(e.usable) +
                             " values)"};
}

// A request's work: failures become its status, and it counts as running while it works, so a
// new driver object is made only between requests.
template <class F>
HttpResponse Viewer::Request(F&& f) {
  return Guard([&] {
    const Counted running(&running_);
    RenewIfDue();
    return f();
  });
}

void Viewer::Opened(const std::string& header, int64_t files) {
  // A measurement whose header has no known path is counted every time.
  if (!header.empty() && !opened_.insert(header).second) return;
  held_ += files;
}

void Viewer::OpenedBy(const Reference& r) {
  auto first = [this](const Reference& of, const char* attribute) {
    vekhost::Values v;
    Reference out;
    if (s_->client().GetValues(of, attribute, 1, 1, &v).ok())
      for (Reference& x : v.references)
        if (x && !out) out = std::move(x);
    return out;
  };
  const std::string entity = r.entity();
  Reference matrix;
  if (entity == "file" || entity == "rootfile")
    matrix = first(r, "measurements");  // none when it cannot be read: then nothing stays open
  else if (entity == "ZELMatrix")
    matrix = Reference::Make(r.name(), r.id(), entity);
  else
    matrix = first(r, entity == "DataSetComment" ? "ZELMatrix" : "measurement");
  if (!matrix) return;
  const std::string header = vekcli::HeaderPathOf(*s_, matrix);
  if (!header.empty() && opened_.count(header)) return;
  int32_t channels = 0;
  if (!s_->client().CountValues(matrix, "measurement_quantities", &channels).ok()) channels = 0;
  Opened(header, 1 + std::max(channels, 0));
}

namespace {

// The instance id of a key (ENTITY ID "PATH" ...): where it lies, and false when the key has none.
bool IdOfKey(const std::string& key, size_t* at, size_t* length, int64_t* id) {
  const size_t a = key.find(' ');
  if (a == std::string::npos) return false;
  const size_t b = std::min(key.find(' ', a + 1), key.size());
  if (b == a + 1) return false;
  char* end = nullptr;
  const std::string text = key.substr(a + 1, b - a - 1);
  *id = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size()) return false;
  *at = a + 1;
  *length = b - a - 1;
  return true;
}

}  // namespace

std::string Viewer::Shown(const std::string& key) {
  size_t at = 0, length = 0;
  int64_t id = 0;
  if (!IdOfKey(key, &at, &length, &id)) return key;
  // The instance is what the key says without its id (resolving a key never reads the id).
  std::string instance = key;
  instance.erase(at, length);
  auto [known, added] = shownIds_.emplace(std::hash<std::string>{}(instance), id);
  if (added || known->second == id || generation_ == 0) return key;
  return key.substr(0, at) + std::to_string(known->second) + key.substr(at + length);
}

std::string Viewer::KeyOf(const Reference& r) {
  std::string key;
  if (!s_->client().GetPersistentKey(r, &key).ok()) return "";
  return Shown(key);
}

Viewer::Entry& Viewer::Lookup(const std::string& key) {
  auto found = channels_.find(key);
  if (found != channels_.end()) {
    Entry& e = *found->second;
    // Described through a driver object gone since: its references are of no use now, what it
    // found out about the files (a pyramid, a short data file) stays.
    if (e.generation != generation_) Describe(&e);
    e.used = ++clock_;
    return e;
  }
  auto e = std::make_unique<Entry>();
  e->key = key;
  Describe(e.get());
  e->usable = e->c.length;
  if (channels_.size() >= kMaxEntries) {
    // Forget the least recently used channel (and its pyramid).
    auto oldest = channels_.end();
    for (auto it = channels_.begin(); it != channels_.end(); ++it)
      if (!it->second->building &&
          (oldest == channels_.end() || it->second->used < oldest->second->used))
        oldest = it;
    if (oldest != channels_.end()) {
      if (oldest->second->pyramid) used_ -= oldest->second->pyramid->Bytes();
      channels_.erase(oldest);
    }
  }
  e->used = ++clock_;
  Entry& out = *e;
  channels_[key] = std::move(e);
  return out;
}

void Viewer::Describe(Entry* e) {
  const std::string& key = e->key;
  Reference r = ResolveKey(key);
  if (r.entity() != "ZELChannel") throw HttpError{400, "key " + key + ": not a channel"};
  s_->Integer(r, "channelnumber", &e->number);
  std::string header = vekcli::HeaderPathOf(*s_, r);
  Reference matrix = s_->One(r, "measurement", key);
  e->c = vekcli::DescribeChannel(*s_, std::move(r), header, header);
  e->hasAxis = false;
  e->axis = vekcli::Channel{};
  e->timeKey.clear();
  e->timeName.clear();
  e->timeUnit.clear();
  e->measurementKey.clear();
  e->measurementName.clear();
  e->title.clear();
  e->clock.reset();
  if (matrix) {
    e->measurementName = vekcli::Name(matrix);
    e->title = s_->Text(matrix, "description");
    e->measurementKey = KeyOf(matrix);
    e->clock = vekcli::MeasurementClock(*s_, matrix);
    // The time axis: the coordinate the channel lies along when the measurement is exported, an
    // implicit channel or a time channel marked monotone of the same length.
    std::vector<vekcli::Channel> all;
    std::vector<vekcli::ChannelShape> shapes;
    size_t self = 0;
    for (Reference& other : s_->Related(matrix, "measurement_quantities", key)) {
      if (other.id() == e->c.channel.id()) self = all.size();
      vekcli::Channel c = vekcli::DescribeChannel(*s_, std::move(other), header, header);
      const std::string monotone = s_->Text(c.channel, "monotone");
      shapes.push_back({c.name, c.implicit, s_->Text(c.channel, "display") == "time",
                        monotone == "increasing" || monotone == "decreasing", c.length});
      all.push_back(std::move(c));
    }
    vekcli::Layout layout = vekcli::LayOut(shapes);
    if (self < all.size() && !layout.places[self].coordinate) {
      for (size_t i = 0; i < all.size(); ++i) {
        if (!layout.places[i].coordinate ||
            layout.places[i].variable != layout.places[self].dimension)
          continue;
        if (all[i].implicit) {
          e->axis = std::move(all[i]);
          e->hasAxis = true;
        } else {
          e->timeName = all[i].name;
          e->timeUnit = all[i].unit;
          e->timeKey = KeyOf(all[i].channel);
        }
        break;
      }
    }
  }
  e->generation = generation_;
}

// Reads up to n values from first on, cut to what is usable. If the driver fails and the file
// proves short, it lowers usable, records the warning and tries once more. Say the header claims
// 1000 values and the file holds 600: a request for 200 from 500 fails, usable becomes 600, and
// the second attempt asks for 100.
vekhost::Result Viewer::Read(Entry& e, int64_t first, int32_t n, double* out, int32_t* got) {
  *got = 0;
  if (first >= e.usable) return {};
  n = static_cast<int32_t>(std::min<int64_t>(n, e.usable - first));
  vekhost::Result r = vekcli::ReadValues(*s_, e.c, first, n, out, got);
  if (r.ok()) return r;
  // A data file shorter than the header claims: what it holds can still be read.
  int64_t held = vekcli::ValuesInDataFile(e.c);
  // Without a known count, or with a file that is long enough, shortness is not the cause, so the
  // driver's own error is passed on.
  if (held < 0 || held >= e.c.length) return r;
  std::string m = r.message;
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  e.warning = e.c.label + ": the header claims " + std::to_string(e.c.length) +
              " values, the data file " + vekcli::DataFilePath(e.c.headerPath, e.c.dataFile) +
              " holds " + std::to_string(held) + " (code " + std::to_string(r.code) +
              (m.empty() ? "" : ": " + m) + ")";
  e.usable = held;
  if (first >= held) return {};
  n = static_cast<int32_t>(std::min<int64_t>(n, held - first));
  return vekcli::ReadValues(*s_, e.c, first, n, out, got);
}

// Hands the values of [start, end) to take in order and without gaps, at most kRange at a time. It
// moves on by what was actually delivered, so a partial answer is continued from where it stopped.
// When nothing more comes it ends quietly, so take may see fewer values than asked for.
void Viewer::EachRange(Entry& e, int64_t start, int64_t end,
                       const std::function<void(int64_t, const double*, int32_t)>& take) {
  std::vector<double> buffer(
      static_cast<size_t>(std::min<int64_t>(kRange, std::max<int64_t>(end - start, 1))));
  for (int64_t first = start; first < end;) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(kRange, end - first));
    int32_t got = 0;
    vekhost::Result r = Read(e, first, n, buffer.data(), &got);
    if (!r.ok()) vekcli::FailDriver(e.c.label, "cannot read the values", r);
    if (got <= 0) break;
    take(first, buffer.data(), got);
    first += got;
  }
}

void Viewer::ReadBins(Entry& e, Binner* binner, int64_t start, int64_t end) {
  EachRange(e, start, end, [binner](int64_t, const double* values, int32_t got) {
    binner->Add(values, static_cast<size_t>(got));
  });
}

bool Viewer::BuildPyramid(std::unique_lock<std::mutex>& lock, const std::string& key) {
  Entry* e = &Lookup(key);
  // One build per channel: a second request for it waits (giving the lock back) for the first.
  while (e->building) {
    built_.wait(lock);
    e = &Lookup(key);
  }
  if (e->pyramid) return true;
  if (e->pyramidTried) return false;
  size_t need = Pyramid::BytesFor(e->usable);
  if (need > cacheBytes_) {
    e->pyramidTried = true;
    return false;
  }
  // Room first: the least recently used pyramids of other channels go; the room is taken now,
  // so that builds running side by side stay within the cache together.
  while (used_ + need > cacheBytes_) {
    Entry* oldest = nullptr;
    for (auto& [k, other] : channels_)
      if (other->pyramid && other.get() != e && (!oldest || other->used < oldest->used))
        oldest = other.get();
    if (!oldest) return false;
    used_ -= oldest->pyramid->Bytes();
    oldest->pyramid.reset();
  }
  used_ += need;
  e->building = true;
  auto p = std::make_unique<Pyramid>(e->usable);
  // Each range is read with the lock held and binned without it (on a second thread while the
  // next range is read), so other requests get the driver between two ranges.
  bool failed = false;
  vekcli::Failure failure{0, ""};
  int64_t first = 0;
  {
    Range current, binning;
    std::thread worker;
    for (;;) {
      e = &Lookup(key);
      if (first >= e->usable) break;
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kPyramidRange, e->usable - first));
      int32_t got = 0;
      try {
        if (!e->c.implicit && e->c.sequence && current.Request(*s_, e->c, first, n).ok() &&
            current.count() > 0) {
          got = current.count();
        } else {
          // The plain read finds out why the direct one gave nothing (a short data file).
          vekhost::Result r = Read(*e, first, n, current.Own(n), &got);
          if (!r.ok()) vekcli::FailDriver(e->c.label, "cannot read the values", r);
          current.Keep(got);
        }
      } catch (const vekcli::Failure& f) {
        failed = true;
        failure = f;
      }
      lock.unlock();
      if (worker.joinable()) worker.join();
      if (failed || got <= 0) {
        lock.lock();
        break;
      }
      binning = std::move(current);
      first += got;
      worker = std::thread(
          [&p, &binning] { p->Add(binning.data(), static_cast<size_t>(binning.count())); });
      std::this_thread::yield();
      lock.lock();
    }
    if (worker.joinable()) {
      lock.unlock();
      worker.join();
      lock.lock();
    }
  }
  e = &Lookup(key);
  e->building = false;
  used_ -= need;
  built_.notify_all();
  if (failed) throw failure;
  p->Finish();
  used_ += p->Bytes();
  e->pyramid = std::move(p);
  return true;
}

HttpResponse Viewer::Roots() {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    Json roots = Json::array();
    for (Reference& r : s_->Roots()) {
      roots.push_back({{"entity", r.entity()},
                       {"name", vekcli::Name(r)},
                       {"path", s_->Text(r, "fullpath")},
                       {"key", EncodeKey(KeyOf(r))}});
    }
    return JsonResponse(Json{{"roots", roots}});
  });
}

HttpResponse Viewer::Tree(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    Reference r = ResolveKey(key);
    std::string entity = r.entity();
    Json doc{{"key", EncodeKey(key)}, {"entity", entity}, {"name", vekcli::Name(r)}};
    auto keyOf = [&](const Reference& x) { return EncodeKey(KeyOf(x)); };
    if (entity == "rootdir" || entity == "dir") {
      Json entries = Json::array();
      for (const char* relation : {"children", "files"}) {
        for (Reference& x : Sorted(s_->Related(r, relation, key))) {
          std::string name = vekcli::Name(x);
          bool isDir = std::string(relation) == "children";
          entries.push_back({{"entity", x.entity()},
                             {"name", name},
                             {"key", keyOf(x)},
                             {"kind", isDir                                  ? "dir"
                                      : vekcli::EndsWithNoCase(name, ".dat") ? "dat"
                                                                             : "file"}});
        }
      }
      doc["entries"] = entries;
    } else if (entity == "rootfile" || entity == "file" || entity == "ZELMatrix") {
      try {
        std::string header = s_->Text(r, "fullpath");
        Reference matrix = entity == "ZELMatrix" ? std::move(r) : MeasurementOf(*s_, r);
        if (entity == "ZELMatrix")
          header = vekcli::HeaderPathOf(*s_, matrix);
        else
          OpenedBy(matrix);
        Json channels = Json::array();
        for (Reference& c : s_->Related(matrix, "measurement_quantities", key)) {
          int64_t number = 0, length = 0;
          s_->Integer(c, "channelnumber", &number);
          s_->Integer(c, "no_of_values", &length);
          std::string type = s_->Text(c, "chndatatype");
          Reference column = s_->One(c, "local_columns", key);
          if (column && s_->Text(column, "sequence_representation") == "implicit_linear")
            type = "implicit";
          int64_t held = vekcli::HeldWhenShort(*s_, c, type, type == "implicit", length, header);
          channels.push_back({{"key", keyOf(c)},
                              {"number", number},
                              {"name", vekcli::Name(c)},
                              {"type", type},
                              {"length", length},
                              {"unit", s_->Text(c, "unit_string")}});
          if (held >= 0) channels.back()["held"] = held;
        }
        doc["measurement"] = {{"key", keyOf(matrix)},
                              {"name", vekcli::Name(matrix)},
                              {"title", s_->Text(matrix, "description")},
                              {"channels", channels}};
      } catch (const Failure& f) {
        doc["error"] = f.line;
      }
    } else {
      doc["entries"] = Json::array();
    }
    return JsonResponse(doc);
  });
}

HttpResponse Viewer::Info(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    Reference r = ResolveKey(key);
    Json attrs = Json::array();
    const int32_t kShown = 10;
    // Without key 110 the header's date and time are shown as it writes them, as info does.
    const vekcli::HeaderDates written =
        r.entity() == "ZELMatrix" ? vekcli::AskHeaderDates(*s_, r) : vekcli::HeaderDates{};
    std::string cause;
    bool causeAsked = false;
    for (const std::string& name : vekcli::EntityAttributes(*s_, modelText_, r.entity())) {
      int32_t count = 0;
      vekhost::Result res = s_->client().CountValues(r, name, &count);
      Json row{{"name", name}};
      if (res.ok() && count <= 0) continue;
      std::string text, type;
      if (res.ok()) {
        vekhost::Values v;
        res = s_->client().GetValues(r, name, 1, count, &v);
        if (res.ok()) {
          for (std::string& t : v.strings) t = vekcli::ToUtf8(t);
          type = vekcli::TypeName(v.type);
          size_t n = vekcli::ValueCount(v);
          for (size_t k = 0; k < n && k < static_cast<size_t>(kShown); ++k)
            text += (k ? ", " : "") + vekcli::ValueText(v, k);
          if (n > static_cast<size_t>(kShown)) text += ", ... (" + std::to_string(n) + " in all)";
        }
      }
      if (!res.ok()) {
        std::string m = res.message;
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        text = "(code " + std::to_string(res.code) + (m.empty() ? "" : ": " + m) + ")";
        // A file whose measurement cannot be read: why, before the driver's code.
        if (res.code == 62 && (r.entity() == "file" || r.entity() == "rootfile")) {
          if (!causeAsked) cause = s_->ReadCause(r);
          causeAsked = true;
          if (!cause.empty()) text = cause + " " + text;
        }
      }
      const bool date = name == "date" || name == "HdDate";
      const bool time = name == "time" || name == "HdTime";
      const std::string& asWritten = date ? written.date : written.time;
      if (res.ok() && count == 1 && (date || time) && written.WithoutFormat() && !asWritten.empty())
        text = asWritten + " " + vekcli::kAsWritten;
      // The id of the instance as its key shows it (that of the first driver object that made
      // a key of it).
      if (name == "id" && res.ok() && count == 1 && generation_ > 0 &&
          text == std::to_string(r.id())) {
        size_t at = 0, length = 0;
        int64_t id = 0;
        if (IdOfKey(KeyOf(r), &at, &length, &id)) text = std::to_string(static_cast<uint32_t>(id));
      }
      row["type"] = type;
      row["count"] = count;
      row["text"] = text;
      attrs.push_back(row);
    }
    // A file's measurement has been opened for its attribute "measurements".
    if (r.entity() == "file" || r.entity() == "rootfile") OpenedBy(r);
    return JsonResponse(Json{{"key", EncodeKey(key)},
                             {"entity", r.entity()},
                             {"name", vekcli::Name(r)},
                             {"attributes", attrs}});
  });
}

HttpResponse Viewer::Channel(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    Entry& e = Lookup(key);
    Json doc{{"key", EncodeKey(key)},
             {"name", e.c.name},
             {"number", e.number},
             {"unit", e.c.unit},
             {"type", e.c.implicit ? "implicit" : e.c.dataType},
             {"length", e.c.length},
             {"label", e.c.label},
             {"measurement",
              {{"key", EncodeKey(e.measurementKey)},
               {"name", e.measurementName},
               {"title", e.title},
               {"clock", e.clock ? Json(*e.clock) : Json()}}}};
    doc["axis"] = e.hasAxis ? Json{{"name", e.axis.name},
                                   {"unit", e.axis.unit},
                                   {"start", e.axis.start},
                                   {"increment", e.axis.increment}}
                            : Json();
    if (!e.timeKey.empty()) {
      // The first and last value of the time channel give the range it spans.
      Entry& t = Lookup(e.timeKey);
      double ends[2] = {NAN, NAN};
      int32_t got = 0;
      if (t.usable > 0) {
        if (!Read(t, 0, 1, &ends[0], &got).ok() || got != 1) ends[0] = NAN;
        if (!Read(t, t.usable - 1, 1, &ends[1], &got).ok() || got != 1) ends[1] = NAN;
      }
      doc["axis"] = Json{{"name", e.timeName}, {"unit", e.timeUnit},  {"key", EncodeKey(e.timeKey)},
                         {"first", Number(ends[0])}, {"last", Number(ends[1])},
                         {"length", t.usable}};
    }
    if (e.c.implicit)
      doc["implicit"] = {{"start", e.c.start}, {"increment", e.c.increment}};
    // How the stored values become the channel's values, for the attribute panel.
    if (!e.c.implicit) {
      vekcli::StoredScaling sc = vekcli::AskStoredScaling(*s_, e.c);
      if (sc.known)
        doc["scaling"] = {{"stored_type", sc.type}, {"factor", Number(sc.factor)},
                          {"offset", Number(sc.offset)}, {"novalue", std::isfinite(sc.noValue) ? Json(sc.noValue) : Json()},
                          {"raw_novalue", sc.rawNoValue}};
    }
    if (!e.warning.empty()) doc["warning"] = e.warning;
    return JsonResponse(doc);
  });
}

HttpResponse Viewer::Values(const std::string& key, int64_t start, int64_t count, int64_t step) {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    Entry& e = Lookup(key);
    RequireStart(e, start);
    int64_t n = std::min(count, (e.usable - start + step - 1) / step);
    std::vector<double> out;
    out.reserve(static_cast<size_t>(n));
    if (step == 1 || step <= 64) {
      int64_t end = n > 0 ? start + (n - 1) * step + 1 : start;
      EachRange(e, start, end, [&](int64_t first, const double* values, int32_t got) {
        for (int32_t i = 0; i < got; ++i)
          if ((first + i - start) % step == 0) out.push_back(values[i]);
      });
    } else {
      for (int64_t i = 0; i < n; ++i) {
        double v = 0;
        int32_t got = 0;
        vekhost::Result r = Read(e, start + i * step, 1, &v, &got);
        if (!r.ok()) vekcli::FailDriver(e.c.label, "cannot read the values", r);
        if (got <= 0) break;
        out.push_back(v);
      }
    }
    Json doc{{"key", EncodeKey(key)}, {"name", e.c.name},
             {"unit", e.c.unit},      {"length", e.c.length},
             {"start", start},        {"step", step},
             {"count", out.size()},   {"values", NumberArray(out)}};
    if (!e.warning.empty()) doc["warning"] = e.warning;
    return JsonResponse(doc);
  });
}

HttpResponse Viewer::Envelope(const std::string& key, int64_t start, int64_t count, int64_t width) {
  std::unique_lock<std::mutex> lock(mu_);
  return Request([&] {
    Entry* e = &Lookup(key);
    RequireStart(*e, start);
    int64_t end = count < 0 ? e->usable : std::min(e->usable, start + count);
    int64_t bin = BinFor(end - start, width);
    const char* source = "read";
    Bins b = EnvelopeBins(lock, key, start, end, bin, &source);
    e = &Lookup(key);
    Json doc{{"key", EncodeKey(key)},
             {"start", b.start},
             {"end", b.end},
             {"bin", b.bin},
             {"length", e->usable},
             {"source", source},
             {"min", NumberArray(b.min)},
             {"max", NumberArray(b.max)}};
    const std::string timeKey = e->timeKey;
    if (!timeKey.empty()) {
      // Where each bin lies in time: the time channel's envelope over the same bins, its values
      // rising or falling, so that its min and max are the times of a bin's first and last value.
      const char* ignored = nullptr;
      Bins tb = EnvelopeBins(lock, timeKey, start, end, bin, &ignored);
      Entry& t = Lookup(timeKey);
      if (tb.start != b.start || tb.bin != b.bin || tb.min.size() != b.min.size()) {
        Binner binner(b.start, b.end, b.bin);
        ReadBins(t, &binner, b.start, b.end);
        tb = binner.Take();
      }
      if (tb.min.size() == b.min.size()) {
        bool falling = t.usable > 1 && !tb.min.empty() && tb.max.back() < tb.min.front();
        doc["time"] = {{"first", NumberArray(falling ? tb.max : tb.min)},
                       {"last", NumberArray(falling ? tb.min : tb.max)}};
      }
    }
    e = &Lookup(key);
    if (!e->warning.empty()) doc["warning"] = e->warning;
    return JsonResponse(doc);
  });
}

std::vector<std::string> Viewer::GroupKeys(const ChannelGroup& g) {
  Reference m = ResolveKey(g.measurement);
  if (m.entity() != "ZELMatrix")
    throw HttpError{400, "key " + g.measurement + ": not a measurement"};
  std::map<int64_t, std::string> byNumber;
  for (Reference& c : s_->Related(m, "measurement_quantities", g.measurement)) {
    int64_t number = 0;
    if (!s_->Integer(c, "channelnumber", &number)) continue;
    std::string k = KeyOf(c);
    if (!k.empty()) byNumber[number] = std::move(k);
  }
  std::vector<std::string> keys;
  for (int64_t n : g.numbers) {
    auto found = byNumber.find(n);
    if (found == byNumber.end())
      throw HttpError{404, "key " + g.measurement + ": no channel " + std::to_string(n)};
    keys.push_back(found->second);
  }
  return keys;
}

Bins Viewer::EnvelopeBins(std::unique_lock<std::mutex>& lock, const std::string& key,
                          int64_t start, int64_t end, int64_t bin, const char** source) {
  Entry* e = &Lookup(key);
  if (e->c.implicit) {
    // start + i × increment: each bin's smallest and largest value lie at its two ends.
    *source = "computed";
    return LinearBins(e->c.start, e->c.increment, start, end, bin);
  }
  *source = "read";
  if (bin >= Pyramid::kBase && e->usable >= kPyramidMin && BuildPyramid(lock, key)) {
    e = &Lookup(key);
    Bins b;
    if (e->pyramid && e->pyramid->Envelope(start, end - start, bin, &b)) {
      *source = "pyramid";
      return b;
    }
  }
  e = &Lookup(key);
  Binner binner(start, end, bin);
  ReadBins(*e, &binner, start, end);
  return binner.Take();
}

HttpResponse Viewer::Stats(const std::string& key, int64_t start, int64_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  return Request([&] {
    Entry* e = &Lookup(key);
    RequireStart(*e, start);
    int64_t end = count < 0 ? e->usable : std::min(e->usable, start + count);
    Moments m;
    const char* source = "read";
    int64_t first = start, last = start;
    if (e->c.implicit) {
      // start + i × increment over [start, end): the sums in closed form.
      const double a = e->c.start, d = e->c.increment;
      const double n = static_cast<double>(end - start);
      if (end > start) {
        const double i0 = static_cast<double>(start), i1 = static_cast<double>(end - 1);
        const double sumI = (i0 + i1) * n / 2;
        const double sumI2 = (i1 * (i1 + 1) * (2 * i1 + 1) - (i0 - 1) * i0 * (2 * i0 - 1)) / 6;
        m.defined = end - start;
        m.min = std::min(a + d * i0, a + d * i1);
        m.max = std::max(a + d * i0, a + d * i1);
        m.sum = n * a + d * sumI;
        m.squares = n * a * a + 2 * a * d * sumI + d * d * sumI2;
      }
      source = "computed";
      first = last = end;
    } else if (e->usable >= kPyramidMin && end - start >= Pyramid::kBase &&
               BuildPyramid(lock, key)) {
      e = &Lookup(key);
      if (e->pyramid) e->pyramid->Stats(start, end, &m, &first, &last);
      if (first < last) source = "pyramid";
    }
    e = &Lookup(key);
    auto add = [&m](int64_t, const double* values, int32_t got) {
      m.Add(values, static_cast<size_t>(got));
    };
    // What lies outside the pyramid's whole blocks is read (everything, without a pyramid).
    if (e->c.implicit) {
    } else if (first < last) {
      EachRange(*e, start, first, add);
      EachRange(*e, last, end, add);
    } else {
      EachRange(*e, start, end, add);
    }
    end = std::min(end, e->usable);  // a data file found short meanwhile
    bool any = m.defined > 0;
    Json doc{{"key", EncodeKey(key)},
             {"start", start},
             {"end", end},
             {"source", source},
             {"count", m.defined},
             {"undefined", m.undefined},
             {"min", any ? Json(m.min) : Json()},
             {"max", any ? Json(m.max) : Json()},
             {"mean", any ? Number(m.sum / static_cast<double>(m.defined)) : Json()},
             {"rms", any ? Number(std::sqrt(m.squares / static_cast<double>(m.defined))) : Json()}};
    if (!e->warning.empty()) doc["warning"] = e->warning;
    return JsonResponse(doc);
  });
}

HttpResponse Viewer::Locate(const std::string& key, const std::vector<double>& at) {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    Entry& e = Lookup(key);
    auto value = [&](int64_t i) {
      double v = NAN;
      int32_t got = 0;
      vekhost::Result r = Read(e, i, 1, &v, &got);
      if (!r.ok()) vekcli::FailDriver(e.c.label, "cannot read the values", r);
      return got == 1 ? v : NAN;
    };
    Json index = Json::array();
    const bool falling = e.usable > 1 && value(e.usable - 1) < value(0);
    for (double v : at) {
      // The first position whose value is at or past v, in the channel's direction.
      int64_t lo = 0, hi = e.usable;
      while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        double x = value(mid);
        if (falling ? x > v : x < v)
          lo = mid + 1;
        else
          hi = mid;
      }
      index.push_back(lo);
    }
    return JsonResponse(Json{{"key", EncodeKey(key)}, {"length", e.usable}, {"index", index}});
  });
}

HttpResponse Viewer::Search(const SearchQuery& q) {
  std::lock_guard<std::mutex> lock(mu_);
  return Guard([&] {
    bool more = false;
    std::vector<SearchRecord> hits = search_->Find(q, &more);
    HttpResponse r;
    r.body = SearchJson(hits, more);
    return r;
  });
}

HttpResponse Viewer::Csv(const std::vector<std::string>& keys,
                         const std::vector<ChannelGroup>& groups, int64_t start, int64_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  return Request([&] {
    // What the answer's pieces need; each piece looks its channels up again, since another
    // request may have made the viewer forget one in between.
    struct Job {
      std::vector<std::string> keys;
      bool axisColumn = false;
      int64_t start = 0, rows = 0, next = 0;
      int32_t piece = 0;  // rows per piece
      std::string head;
      std::vector<std::vector<double>> buffers;
      std::vector<int32_t> counts;
      std::unique_ptr<Counted> sending;  // a running request until the answer is sent
    };
    auto job = std::make_shared<Job>();
    job->sending = std::make_unique<Counted>(&running_);
    job->keys = keys;
    for (const ChannelGroup& g : groups)
      for (std::string& k : GroupKeys(g)) job->keys.push_back(std::move(k));
    std::vector<Entry*> entries;
    for (const std::string& k : job->keys) entries.push_back(&Lookup(k));
    int64_t rows = 0;
    for (Entry* e : entries) {
      if (start > e->usable)
        throw HttpError{400, e->c.label + ": start " + std::to_string(start) +
                                 " lies beyond the end of the channel"};
      rows = std::max(rows, count < 0 ? e->usable - start : std::min(count, e->usable - start));
    }
    // The first channel's time axis leads, unless it is chosen itself.
    Entry* lead = entries.front();
    job->axisColumn = lead->hasAxis;
    for (Entry* e : entries)
      if (job->axisColumn && e->c.implicit && e->c.channel.id() == lead->axis.channel.id())
        job->axisColumn = false;
    job->start = start;
    job->rows = rows;
    std::ostringstream head;
    {
      vekcli::CsvWriter csv(head, vekcli::UndefinedAs::kEmpty);
      if (job->axisColumn) csv.Text(lead->axis.name);
      for (Entry* e : entries) csv.Text(e->c.name);
      csv.EndRow();
      if (job->axisColumn) csv.Text(lead->axis.unit);
      for (Entry* e : entries) csv.Text(e->c.unit);
      csv.EndRow();
    }
    job->head = head.str();
    size_t cols = entries.size() + (job->axisColumn ? 1 : 0);
    // A piece holds about kCsvCells values, however many channels there are.
    job->piece = static_cast<int32_t>(
        std::clamp<int64_t>(kCsvCells / static_cast<int64_t>(cols), 1024, kRange));
    job->buffers.assign(cols, std::vector<double>(static_cast<size_t>(
                                  std::min<int64_t>(job->piece, std::max<int64_t>(rows, 1)))));
    job->counts.assign(cols, 0);

    HttpResponse r;
    r.contentType = "text/csv; charset=utf-8";
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"vekorv-view.csv\"");
    // The rows go out in pieces, each read with the lock held and formatted without
    // it: memory stays within a piece, and other requests get the driver in between.
    r.stream = [this, job](std::string* out, bool* done) {
      if (!job->head.empty()) {
        out->swap(job->head);
        job->head.clear();
        *done = job->rows == 0;
        return true;
      }
      int64_t row = job->next;
      int32_t n = static_cast<int32_t>(std::min<int64_t>(job->piece, job->rows - row));
      {
        std::lock_guard<std::mutex> lock(mu_);
        try {
          size_t c = 0;
          if (job->axisColumn) {
            // The time channel has values only as far as it goes: the cells after are empty.
            const vekcli::Channel& axis = Lookup(job->keys.front()).axis;
            int64_t first = job->start + row;
            int32_t m = static_cast<int32_t>(
                std::clamp<int64_t>(axis.length - first, 0, static_cast<int64_t>(n)));
            vekhost::Result res =
                vekcli::ReadValues(*s_, axis, first, m, job->buffers[0].data(), &job->counts[0]);
            if (!res.ok()) return false;
            c = 1;
          }
          for (const std::string& k : job->keys) {
            vekhost::Result res =
                Read(Lookup(k), job->start + row, n, job->buffers[c].data(), &job->counts[c]);
            if (!res.ok()) return false;
            ++c;
          }
        } catch (...) {
          return false;  // the answer is cut short: the client sees it broken
        }
      }
      std::vector<const double*> columns;
      for (auto& b : job->buffers) columns.push_back(b.data());
      // Formatting the numbers is most of the work: parts of the piece on threads of their own.
      const int32_t parts = static_cast<int32_t>(
          std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
      std::vector<std::string> texts(static_cast<size_t>(parts));
      std::vector<std::thread> workers;
      for (int32_t k = 0; k < parts; ++k) {
        workers.emplace_back([&, k] {
          vekcli::FormatRows(columns, job->counts, n * k / parts, n * (k + 1) / parts,
                             vekcli::UndefinedAs::kEmpty, &texts[static_cast<size_t>(k)]);
        });
      }
      for (std::thread& w : workers) w.join();
      size_t bytes = 0;
      for (const std::string& t : texts) bytes += t.size();
      out->reserve(bytes);
      for (const std::string& t : texts) out->append(t);
      job->next += n;
      *done = job->next >= job->rows;
      return true;
    };
    return r;
  });
}

}  // namespace vekserve
