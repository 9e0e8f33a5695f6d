// The catalogue's rows: one per channel of every measurement below the roots, read from the
// headers alone, as the command `catalog` prints them and the archive index keeps them. The
// columns are those of the Python package's vekorv.catalog.
#ifndef VEKORV_TOOLS_VEKORV_CATALOG_H_
#define VEKORV_TOOLS_VEKORV_CATALOG_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/vekorv/core/driver_batches.h"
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

// The files the rows of one measurement (from rows[from] on) keep open in the driver object that
// read it: its header and each of its data files.
int64_t FilesHeld(const std::vector<CatalogRow>& rows, size_t from);

// The rows of every measurement below the roots of a roots text, and the roots' full paths
// (rootPaths may be null),
// read through the driver objects of the library in binFolder (a new one whenever the
// measurements read hold budget files; -1: OpenFileBudget()).
void WalkCatalog(const std::string& binFolder, const std::string& rootsText,
                 std::vector<std::string>* rootPaths, std::vector<CatalogRow>* rows,
                 int64_t budget = -1);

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
