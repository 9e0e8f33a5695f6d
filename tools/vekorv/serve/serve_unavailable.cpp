// vekorv serve in a build without the viewer's HTTP server (the windows build).
#include "tools/vekorv/commands.h"
#include "tools/vekorv/session.h"

namespace vekcli {

int ServeCommand(const Options&, Io& io) {
  io.err << "vekorv: serve: the viewer is in the native (Linux) build of vekorv, not in this one\n";
  return kExitUsage;
}

}  // namespace vekcli
