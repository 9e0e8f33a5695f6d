// vekorv-hostinfo <bin folder> <samples folder>: loads the driver library of the bin folder
// through its exports as a host would, and prints what a host sees first: the answers to the
// supported-function questions 0 to 7, the model-file tag when the model loads and, with a
// samples folder, that folder as the driver's root: its roots, and one level below each with
// the size and attributes of every file.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/client.h"

namespace {

std::string TextOf(vekhost::Client& client, const vekhost::Reference& r, const char* attribute) {
  vekhost::Values v;
  client.GetValues(r, attribute, 1, 1, &v);
  return v.strings.empty() ? std::string() : v.strings[0];
}

// The samples folder as the one root, listed as a host lists it, and walked one level.
void ShowTree(vekhost::Client& client, const std::string& folder) {
  vekhost::Result r = client.SetParameter(folder + "<samples>");
  std::printf("IndSetParameter(\"%s<samples>\"): code %d\n", folder.c_str(), r.code);
  client.Initialize();
  for (const char* entity : {"rootdir", "rootfile"}) {
    int32_t count = 0;
    client.CountInstances(entity, &count);
    std::printf("%s: %d\n", entity, count);
    std::vector<vekhost::Reference> roots;
    client.GetInstances(entity, 0, count, &roots);
    for (const vekhost::Reference& root : roots) {
      std::printf("  %s (id %u) %s %s\n", root.name().c_str(), root.id(),
                  TextOf(client, root, "attributes").c_str(),
                  TextOf(client, root, "fullpath").c_str());
      for (const char* relation : {"children", "files"}) {
        int32_t n = 0;
        client.CountValues(root, relation, &n);
        vekhost::Values below;
        client.GetValues(root, relation, 1, n, &below);
        std::printf("    %s: %d\n", relation, n);
        for (const vekhost::Reference& item : below.references) {
          vekhost::Values size;
          client.GetValues(item, "size", 1, 1, &size);
          std::printf("      %-24s %s", item.name().c_str(),
                      TextOf(client, item, "attributes").c_str());
          if (!size.integers.empty()) std::printf(" %lld bytes", (long long)size.integers[0]);
          std::printf("\n");
        }
      }
    }
  }
  std::string text = "<method><WldCrdGet></WldCrdGet></method>";
  client.GetParameter(&text);
  std::printf("WldCrdGet: %s\n", text.c_str());
}

}  // namespace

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
  // Roots carry a drive or begin at the file-system root: the folder is given in full.
  if (argc > 2) ShowTree(*client, std::filesystem::absolute(argv[2]).lexically_normal().string());
  client->Delete();
  return 0;
}
