// Search across the served roots: the measurements whose file name, title or channel names
// hold every word asked for, dated within a range when one is given. The viewer answers from
// the catalogue of its roots; an archive index can answer the same questions through the same
// interface.
#ifndef VEKORV_TOOLS_VEKORV_SERVE_SEARCH_H_
#define VEKORV_TOOLS_VEKORV_SERVE_SEARCH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekserve {

// One measurement (or a file that holds none, with its error), with its channels.
struct SearchRecord {
  std::string root, path, title, date, fileKey, error;
  std::optional<double> clock;  // seconds since 1970-01-01 of the header's own clock
  struct Channel {
    std::string name, unit, type, key;
    int64_t number = 0, length = 0;
  };
  std::vector<Channel> channels;
};

struct SearchQuery {
  std::string text;                // words, blank-separated; case does not matter
  std::optional<double> from, to;  // clock range, inclusive; a record without a date fails it
  size_t limit = 200;              // measurements at most
};

class MeasurementSearch {
 public:
  virtual ~MeasurementSearch() = default;
  // The matching measurements in path order, at most q.limit; *more tells whether there were
  // more. Each keeps the channels whose names hold a word asked for, or all of them when no
  // word was found in a channel name. May throw vekcli::Failure.
  virtual std::vector<SearchRecord> Find(const SearchQuery& q, bool* more) = 0;
};

// The same over records in memory.
std::vector<SearchRecord> FindIn(const std::vector<SearchRecord>& all, const SearchQuery& q,
                                 bool* more);

// A date of a search: "YYYY-MM-DD", optionally followed by " hh:mm" or " hh:mm:ss" (or with
// "T" between), as seconds since 1970-01-01. A date without a time is its first second, or
// with endOfDay its last. False for any other text or a field out of range.
bool ParseSearchDate(const std::string& text, bool endOfDay, double* seconds);

// The answer of /api/search as JSON text.
std::string SearchJson(const std::vector<SearchRecord>& hits, bool more);

}  // namespace vekserve

#endif  // VEKORV_TOOLS_VEKORV_SERVE_SEARCH_H_
