// vekorv serve in a build without the viewer: the windows build (no HTTP server library), or a
// build configured without the page's libraries (VEKORV_SERVE_NO_PAGE names their folder).
#include "tools/vekorv/commands.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

int ServeCommand(const Options&, Io& io) {
#ifdef VEKORV_SERVE_NO_PAGE
  io.err << "vekorv: serve: this vekorv was built without the viewer, since its page libraries "
            "were not in " VEKORV_SERVE_NO_PAGE "/node_modules; run scripts/install-deps (or "
            "npm ci in that folder), configure and build again to add it\n";
#else
  io.err << "vekorv: serve: the viewer is in the native (Linux) build of vekorv, not in this one\n";
#endif
  return kExitUsage;
}

}  // namespace vekcli
