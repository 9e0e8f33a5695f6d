// The dataset writers a build lacks: the windows build has neither the netCDF nor the MAT
// library, and its export writes CSV only.
#include "tools/vekorv/export/export_writer.h"

namespace vekcli {

#if !defined(VEKORV_HAVE_NETCDF)
bool HaveNetcdf() { return false; }
std::unique_ptr<DatasetWriter> OpenNetcdf(const OutputFile&, int, bool, bool,
                                          std::function<void(const std::string&)>) {
  throw Failure{kExitUsage, "export: this build writes CSV only; netCDF is in the native build"};
}
#endif

#if !defined(VEKORV_HAVE_MATIO)
bool HaveMat() { return false; }
std::unique_ptr<DatasetWriter> OpenMat(const OutputFile&, bool, int) {
  throw Failure{kExitUsage, "export: this build writes CSV only; MAT is in the native build"};
}
#endif

}  // namespace vekcli
