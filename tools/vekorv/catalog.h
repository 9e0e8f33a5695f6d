// The catalogue of the measurements below a session's roots: one row per channel (one per
// measurement without channels, and one per file that holds no measurement, with the error),
// read from the headers alone. The command `catalog` prints it; the viewer searches it.
#ifndef VEKORV_TOOLS_VEKORV_CATALOG_H_
#define VEKORV_TOOLS_VEKORV_CATALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vekorv/session.h"

namespace vekcli {

struct CatalogRow {
  std::string root, path, title, date;  // path: below the root, with the platform separator
  bool hasChannel = false;
  std::string channel, unit, type, layout;
  int64_t number = 0, length = 0;
  std::optional<double> minimum, maximum;
  std::string key, fileKey, error;
  bool dateAsWritten = false;  // date holds the header's own texts (no key 110)
  // The header's date and time as seconds since 1970-01-01 00:00 of the header's own clock
  // (no time zone is known); none when the header has no date, or one in no form known.
  std::optional<double> clock;
};

// Every measurement below the roots, files by name before the subfolders, as the Python
// package walks. rootPaths (may be null) receives the roots' paths. Throws a Failure for a
// root that is not there.
std::vector<CatalogRow> ReadCatalog(Session& s, std::vector<std::string>* rootPaths);

// The clock of a ZELMatrix, as CatalogRow::clock.
std::optional<double> MeasurementClock(Session& s, const Reference& matrix);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CATALOG_H_
