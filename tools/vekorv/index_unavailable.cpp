// The archive index in a build without SQLite (the windows build): every use says so.
#include "tools/vekorv/archive_index.h"

namespace vekcli {

namespace {
[[noreturn]] void NoIndex() {
  throw Failure{kExitUsage, "index: this build has no archive index; it is in the native build"};
}
}  // namespace

bool HaveIndex() { return false; }
IndexUpdate UpdateIndex(const std::string&, const std::string&, const std::string&,
                        const std::function<void(const std::string&)>&, int64_t) {
  NoIndex();
}
std::vector<CatalogRow> QueryIndex(const std::string&, const IndexQuery&) { NoIndex(); }
std::string IndexDateBound(const std::string&) { return ""; }

}  // namespace vekcli
