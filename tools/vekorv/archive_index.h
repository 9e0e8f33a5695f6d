// The archive index: the catalogue of the measurements below some roots kept in an SQLite file
// (the schema is python/vekorv/index.sql, which the build puts into the program; the Python
// package makes and reads the same file). An update reads again only the headers whose file, or
// any of whose data files, changed in size or modification time since the last update; a query
// answers from the file alone. Several processes may read while one updates (the file is in WAL
// mode); an update is one transaction, so a reader sees the index before it or after it, and an
// update that is killed leaves the one before.
#ifndef VEKORV_TOOLS_VEKORV_ARCHIVE_INDEX_H_
#define VEKORV_TOOLS_VEKORV_ARCHIVE_INDEX_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vekorv/catalog.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

// Whether this build has SQLite (the windows build has not; its index functions throw).
bool HaveIndex();

// What an update did: headers read, measurements new, dropped, and kept without reading.
struct IndexUpdate {
  int64_t read = 0, added = 0, dropped = 0, kept = 0;
};

// Brings the index file at dbPath (made when missing) up to date for the roots of a roots text
// (as a Session takes it), reading through driver objects of the library in binFolder, a new
// one after every batch of headers read, or sooner when the measurements read hold the open
// files of OpenFileBudget() (a driver object keeps what it opened, data files and all, until it
// is closed; a new one goes on within a folder); rows of other roots stay as they are. progress, when set, gets the path of each header just
// read. Throws a Failure naming the file when it cannot be opened or is no index.
IndexUpdate UpdateIndex(const std::string& binFolder, const std::string& rootsText,
                        const std::string& dbPath,
                        const std::function<void(const std::string&)>& progress = {},
                        int64_t batch = 1000);

// A search of the index; each filter that is given must hold. Texts are UTF-8.
struct IndexQuery {
  std::vector<std::string> channels;  // the channel's name is one of these
  std::vector<std::string> units;     // the channel's unit is one of these
  std::string title;                  // the title contains this text, as written
  std::string file;                   // the path below the root contains this text
  std::string dateFrom, dateTo;       // the header's date: >= dateFrom, < dateTo
                                      // ("YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss]")
  std::vector<std::string> roots;     // the root is one of these (full paths)
  int64_t limit = -1;                 // at most this many measurements; -1 all
};

// The catalogue rows that a query chooses, in the catalogue's order (roots by name, then as
// the walk goes), read in one snapshot of the file without touching the measurements. With
// channel or unit filters only the matching channels' rows come back. This is what `vekorv
// index --query` prints and what the viewer's search asks. Throws a Failure naming the file
// when it is missing or no index, and one naming the date for a date it cannot read.
std::vector<CatalogRow> QueryIndex(const std::string& dbPath, const IndexQuery& query);

// A date bound as the index orders dates ("YYYY-MM-DD hh:mm:ss.ffffff"), from "YYYY-MM-DD",
// "YYYY-MM-DD hh:mm", "YYYY-MM-DD hh:mm:ss[.f...]" or with a "T" between; "" when it is none of
// these.
std::string IndexDateBound(const std::string& text);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_ARCHIVE_INDEX_H_
