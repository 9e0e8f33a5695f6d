// The entry of one loadable module (modules.h), built into each module with the definition that
// names it. The module's own OpenNetcdf, OpenMat or ServeCommand is hidden (the build's default
// visibility), so the entry reaches it and not the program's function of the same name.
#include "tools/vekorv/modules.h"

#define VEKORV_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

#if defined(VEKORV_MODULE_NETCDF)
VEKORV_MODULE_ENTRY const vekcli::NetcdfModule* vekorv_netcdf_module() {
  static const vekcli::NetcdfModule table{VEKORV_TOOL_VERSION, &vekcli::OpenNetcdf};
  return &table;
}
#elif defined(VEKORV_MODULE_MAT)
VEKORV_MODULE_ENTRY const vekcli::MatModule* vekorv_mat_module() {
  static const vekcli::MatModule table{VEKORV_TOOL_VERSION, &vekcli::OpenMat};
  return &table;
}
#elif defined(VEKORV_MODULE_SERVE)
VEKORV_MODULE_ENTRY const vekcli::ServeModule* vekorv_serve_module() {
  static const vekcli::ServeModule table{VEKORV_TOOL_VERSION, &vekcli::ServeCommand};
  return &table;
}
#else
#error "module_entry.cpp is built with VEKORV_MODULE_NETCDF, _MAT or _SERVE"
#endif
