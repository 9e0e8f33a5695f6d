// vekorv-hostinfo <bin folder> <samples folder>: loads the driver library of the bin folder
// through its exports as a host would, and prints what a host sees first: the answers to the
// supported-function questions 0 to 7 and, when the model loads, the model-file tag.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/client.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vekorv-hostinfo <bin folder> [<samples folder>]\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<vekhost::Client> client = vekhost::Client::Open(argv[1], &error);
  if (!client) {
    std::fprintf(stderr, "vekorv-hostinfo: %s\n", error.c_str());
    return 1;
  }
  std::printf("driver library: %s\n", client->library().module().path().c_str());
  if (argc > 2) std::printf("samples folder: %s\n", argv[2]);

  vekhost::Result r = client->Init(0);
  std::printf("IndDriverInit(mode 0): code %d\n", r.code);
  if (!r.ok()) return 1;
  r = client->Create();
  std::printf("IndCreateDriverObject: code %d%s\n", r.code, client->handle() ? "" : ", no driver");
  if (client->handle() == nullptr) return 1;

  std::vector<uint32_t> answers;
  r = client->SupportedFunctions(8, &answers);
  std::printf("IndDetermineSupportedFunctions: code %d\n", r.code);
  for (size_t i = 0; i < answers.size(); ++i)
    std::printf("  function %zu: %s\n", i, answers[i] == 1 ? "supported" : "not supported");

  std::string tag;
  r = client->LoadModel(&tag, 1);
  if (r.ok()) {
    std::printf("IndLoadModel: model tag \"%s\"\n", tag.c_str());
  } else {
    std::printf("IndLoadModel: code %d%s%s\n", r.code, r.message.empty() ? "" : ", ",
                r.message.c_str());
  }
  client->Delete();
  return 0;
}
