// The command `index`: brings an archive index up to date for the roots, or answers a query
// from it without touching the measurements.
#include "tools/vekorv/archive_index.h"
#include "tools/vekorv/commands.h"

namespace vekcli {

int IndexCommand(const Options& o, Io& io) {
  if (o.json && o.csv) throw Failure{kExitUsage, "index: give --json or --csv, not both"};
  if (o.db.empty()) throw Failure{kExitUsage, "index: give the index file with --db"};
  if (!o.query) {
    const std::string roots = CatalogRoots(o.targets, o.roots, o.rootsGiven, "index");
    const IndexUpdate u = UpdateIndex(io.binFolder, roots, o.db);
    io.out << o.db << ": " << u.read << " headers read (" << u.added << " new), " << u.kept
           << " kept, " << u.dropped << " dropped\n";
    return 0;
  }
  if (!o.targets.empty() || o.rootsGiven)
    throw Failure{kExitUsage, "index: --query reads the index alone; give no roots"};
  std::vector<CatalogRow> rows = QueryIndex(o.db, o.search);
  if (o.json) {
    std::vector<std::string> roots;
    for (const CatalogRow& r : rows)
      if (roots.empty() || roots.back() != r.root) roots.push_back(r.root);
    PrintCatalogJson(roots, rows, io.out);
  } else if (o.csv) {
    PrintCatalogCsv(rows, io.out);
  } else {
    PrintCatalogText(rows, io.out);
  }
  return 0;
}

}  // namespace vekcli
