// What `vekorv serve` answers, over a driver session: the roots, the tree below a key, the
// attributes of a key, a channel's description, values and envelopes, and CSV of a range. One
// request reaches the driver at a time. Long channels get a min/max pyramid on their first
// envelope, kept while it fits in the cache (least recently used pyramids go first).
//
// A driver object keeps every measurement it opened, with its data files, until it is closed.
// Once the measurements opened through one hold the viewer's budget of files, the viewer goes on
// in a new driver object, between two requests: what it keeps of a channel (its description, its
// pyramid, a data file found short) is keyed by the channel's persistent key and described anew
// through the new driver object when it is next asked for. The keys it hands out keep the
// instance id of the first driver object that showed the instance, so that a key the page holds
// stays the one the tree shows.
#ifndef VEKORV_TOOLS_VEKORV_SERVE_VIEWER_H_
#define VEKORV_TOOLS_VEKORV_SERVE_VIEWER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/vekorv/core/channel.h"
#include "tools/vekorv/serve/envelope.h"
#include "tools/vekorv/serve/route.h"
#include "tools/vekorv/serve/search.h"
#include "tools/vekorv/core/session.h"

namespace vekserve {

// The files the measurements opened through the viewer's driver object may hold: half the open
// files budget of a walk, since a search reads the catalogue of the roots in the same process
// through driver objects of its own, which may hold that budget meanwhile.
int64_t ViewerFileBudget();

// Channels at least this long get a pyramid; shorter ones are read for every envelope.
inline constexpr int64_t kPyramidMin = 1 << 18;

// Sets the process's allocator up so that the memory of pyramids and ranges, once freed, goes
// back to the system; call before the first thread starts.
void GiveBackFreedMemory();

class Viewer : public Backend {
 public:
  // Opens the driver session (throws vekcli::Failure as the session does). fileBudget: the files
  // the measurements opened through one driver object may hold before the viewer goes on in a
  // new one; -1 for ViewerFileBudget().
  Viewer(const std::string& binFolder, const std::string& rootsText, size_t cacheBytes,
         int64_t fileBudget = -1);
  ~Viewer() override;

  HttpResponse Roots() override;
  HttpResponse Tree(const std::string& key) override;
  HttpResponse Info(const std::string& key) override;
  HttpResponse Channel(const std::string& key) override;
  HttpResponse Values(const std::string& key, int64_t start, int64_t count, int64_t step) override;
  HttpResponse Envelope(const std::string& key, int64_t start, int64_t count,
                        int64_t width) override;
  HttpResponse Csv(const std::vector<std::string>& keys, const std::vector<ChannelGroup>& groups,
                   int64_t start, int64_t count) override;
  HttpResponse Stats(const std::string& key, int64_t start, int64_t count) override;
  HttpResponse Locate(const std::string& key, const std::vector<double>& at) override;
  HttpResponse Search(const SearchQuery& q) override;

  // Searches with this instead of the catalogue of the roots (an archive index); null goes
  // back to the catalogue.
  void SetSearch(std::unique_ptr<MeasurementSearch> search);
  // Searches answer from the archive index at dbPath (made by `vekorv index`), its rows of the
  // served roots; throws a Failure naming the file when it cannot be read as an index.
  void UseIndex(const std::string& dbPath);

  // The bytes the pyramids hold now.
  size_t CacheUsed();

 private:
  struct Entry;
  // The entry of a channel key, described through the current driver object.
  Entry& Lookup(const std::string& key);
  // Fills in what the driver says about the channel of the entry's key (and notes its
  // measurement as opened).
  void Describe(Entry* e);
  vekcli::Reference ResolveKey(const std::string& key);
  // Goes on in a new driver object when the measurements opened through this one hold the
  // budget's files and no other request is part way through (one that gave the lock back while
  // a pyramid is built, or a CSV answer being sent); called at the start of a request, the lock
  // held, the request counted in running_. Every reference of the old driver object is then
  // invalid: the entries hold theirs until they are described anew.
  void RenewIfDue();
  template <class F>
  HttpResponse Request(F&& f);
  static void RequireStart(const Entry& e, int64_t start);
  // Notes a measurement opened through the current driver object: the path of its header and
  // the files it may keep open (its header and one data file per stored channel).
  void Opened(const std::string& header, int64_t files);
  // The same for the measurement of a DAT instance or of a DAT file instance (asking the driver
  // how many channels it has).
  void OpenedBy(const vekcli::Reference& r);
  // The key as the viewer shows it: with the instance id of the first driver object that made a
  // key of that instance.
  std::string Shown(const std::string& key);
  // The persistent key of an instance, as shown; "" when the driver makes none.
  std::string KeyOf(const vekcli::Reference& r);
  // The channel keys of a group's numbers, in its order.
  std::vector<std::string> GroupKeys(const ChannelGroup& g);
  vekhost::Result Read(Entry& e, int64_t first, int32_t n, double* out, int32_t* got);
  // Builds the pyramid of the channel of that key unless it has one; false when it does not
  // fit in the cache. The lock is given back between the ranges read (the entry may then be
  // looked up anew: references to it do not survive the call).
  bool BuildPyramid(std::unique_lock<std::mutex>& lock, const std::string& key);
  // Reads values start to end - 1 in ranges of at most kRange values, handing each range to
  // take(first, values, got); stops at the end of what the data file holds; throws a Failure.
  void EachRange(Entry& e, int64_t start, int64_t end,
                 const std::function<void(int64_t, const double*, int32_t)>& take);
  void ReadBins(Entry& e, Binner* binner, int64_t start, int64_t end);
  // The bins of an envelope of e: from the pyramid when bin allows it and one can be had.
  // The bins of a channel: computed for an implicit channel, from its pyramid where it has one
  // (building it, which gives the lock back between reads), else read.
  Bins EnvelopeBins(std::unique_lock<std::mutex>& lock, const std::string& key, int64_t start,
                    int64_t end, int64_t bin, const char** source);

  std::mutex mu_;
  std::condition_variable built_;  // a pyramid build has ended
  std::unique_ptr<vekcli::Session> s_;
  std::string modelText_;
  std::string binFolder_, rootsText_;  // for new driver objects and the catalogue of the search
  size_t cacheBytes_;
  size_t used_ = 0;
  uint64_t clock_ = 0;
  std::map<std::string, std::unique_ptr<Entry>> channels_;
  int64_t budget_;                // files, see Opened
  int64_t held_ = 0;              // by the measurements opened through the current driver object
  std::set<std::string> opened_;  // their headers
  uint64_t generation_ = 0;       // the driver objects gone on in after the first
  std::atomic<int> running_{0};   // requests begun and not ended, CSV answers being sent
  // The instance id shown in the keys of an instance, by a hash of its key without the id.
  std::unordered_map<size_t, int64_t> shownIds_;
  std::unique_ptr<MeasurementSearch> search_;  // the catalogue of the roots, unless set
};

}  // namespace vekserve

#endif  // VEKORV_TOOLS_VEKORV_SERVE_VIEWER_H_
