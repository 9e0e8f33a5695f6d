// The catalogue's rows: one per channel of every measurement below the roots, read from the
// headers alone, as the command `catalog` prints them and the archive index keeps them. The
// columns are those of the Python package's vekorv.catalog.
#ifndef VEKORV_TOOLS_VEKORV_CATALOG_H_
#define VEKORV_TOOLS_VEKORV_CATALOG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/vekorv/core/session.h"

namespace vekcli {

// The size and modification time of a file when it was looked at; not there: neither.
struct FileStamp {
  std::optional<int64_t> size;
  std::optional<int64_t> modified;  // nanoseconds since 1970-01-01 UTC
  bool operator==(const FileStamp& o) const { return size == o.size && modified == o.modified; }
};
FileStamp StampOf(const std::string& path);

struct CatalogRow {
  std::string root, path, title;
  std::string date;        // "YYYY-MM-DD hh:mm:ss[.f...]"; "" when the header gives none
  std::string dateText;    // the header's own texts when it has no date format (key 110)
  std::string dateSource;  // "format", "common form" or "none"; "" for a measurement in error
  // The same date as seconds since 1970-01-01 00:00 of the header's own clock (no time zone is
  // known); none when the header gives no date.
  std::optional<double> clock;
  bool hasChannel = false;
  std::string channel, unit, type, layout;
  int64_t number = 0, length = 0;
  std::optional<double> minimum, maximum;
  std::string key, fileKey, error;
  FileStamp header;
  std::string dataFile;  // "" for an implicit channel
  FileStamp data;
};

// The columns of CSV and JSON output, in this order.
extern const char* const kCatalogColumns[23];

// Reads the rows of one file instance (path: below its root) and appends them: one per channel,
// one without a channel for a measurement without channels or one that cannot be read.
void CatalogRowsOfFile(Session& s, const Reference& file, const std::string& root,
                       const std::string& path, const std::string& headerPath,
                       std::vector<CatalogRow>* rows);

// The date of a ZELMatrix, as CatalogRow::clock.
std::optional<double> MeasurementClock(Session& s, const Reference& matrix);

// How many files the measurements read through one driver object may hold open: half of what
// the process may have open, the rest staying for the folders being listed and everything else.
int64_t OpenFileBudget();

// The files the rows of one measurement (from rows[from] on) keep open in the driver object that
// read it: its header and each of its data files.
int64_t FilesHeld(const std::vector<CatalogRow>& rows, size_t from);

// The driver objects of a walk over the roots of a roots text. A driver object keeps every
// measurement it opened, with its data files, until it is closed: once the measurements read
// through one hold the budget's files, the walk goes on in a new one (Renew), finding its folders
// again by their names below their root, one listing per folder and driver object.
class DriverBatches {
 public:
  DriverBatches(const std::string& binFolder, const std::string& rootsText, int64_t budget);
  ~DriverBatches();
  Session& s() { return *s_; }
  size_t RootCount() const { return roots_.size(); }
  const Reference& Root(size_t index) const { return roots_.at(index); }
  // Notes files the last measurement read keeps open; whether a new driver object is due.
  void Held(int64_t files) { held_ += files; }
  bool Due() const { return held_ >= budget_; }
  // A new driver object; every reference of the one before is then invalid.
  void Renew();
  // The subfolders of the folder of names below root index (dir: that folder), by name.
  const std::vector<Reference>& Children(size_t index, const std::vector<std::string>& names,
                                         const Reference& dir);
  // The folder of names below root index in the current driver object; null when it is gone.
  const Reference* Find(size_t index, const std::vector<std::string>& names);

 private:
  struct Listed {
    std::vector<Reference> refs;  // by name
    std::vector<std::string> names;  // their names, in UTF-8
  };
  std::string bin_, rootsText_;
  int64_t budget_, held_ = 0;
  std::unique_ptr<Session> s_;
  std::vector<Reference> roots_;
  std::map<std::pair<size_t, std::string>, Listed> children_;
};

// The rows of every measurement below the roots of a roots text, and the roots' full paths
// (rootPaths may be null),
// read through the driver objects of the library in binFolder (a new one whenever the
// measurements read hold budget files; -1: OpenFileBudget()).
void WalkCatalog(const std::string& binFolder, const std::string& rootsText,
                 std::vector<std::string>* rootPaths, std::vector<CatalogRow>* rows,
                 int64_t budget = -1);

// The instances sorted by name, as the catalogue walks them.
std::vector<Reference> SortedByName(std::vector<Reference> refs);

// The roots text of the command line's ROOT arguments (absolute paths), or --roots.
std::string CatalogRoots(const std::vector<std::string>& targets, const std::string& given,
                         bool rootsGiven, const char* command);

// The rows as CSV and as JSON ({"roots": [...], "rows": [...]}); a text table otherwise.
void PrintCatalogCsv(const std::vector<CatalogRow>& rows, std::ostream& out);
void PrintCatalogJson(const std::vector<std::string>& roots, const std::vector<CatalogRow>& rows,
                      std::ostream& out);
void PrintCatalogText(const std::vector<CatalogRow>& rows, std::ostream& out);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CATALOG_H_
