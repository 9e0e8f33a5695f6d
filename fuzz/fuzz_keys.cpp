// Persistent keys of the file-system driver: arbitrary text read as a key and resolved over a
// small tree of measurements (a root folder and a root file), by a driver made once.
//
// Every "@" of the input stands for the tree's root folder, so seeds can hold keys of the tree
// although it lies in a new temporary folder for each process. Checked besides crashes:
// - a key the reader accepts gives the same fields again when they are written out anew;
// - a key resolves only to an instance below the configured roots, whose own key resolves to
//   the same instance again;
// - no host record is left behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fsdriver/driver.h"
#include "fstree/key_maker.h"
#include "fuzz/fuzz_support.h"
#include "host/inprocess.h"
#include "host/services.h"
#include "platform/platform.h"
#include "plugin/host_services.h"
#include "tests/support/measurement_tree.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_keys: %s\n", what);
  std::abort();
}

std::string Text(const HostString& s) { return s.text ? s.text : ""; }

struct Opened {
  testsupport::MeasurementTree tree;
  ToDriver* driver = nullptr;
  Opened() {
    vekhost::InstallInProcessHost();
    std::string unique = platform::MakeUniqueFile(platform::TempFolder(), "fzk");
    platform::RemoveFile(unique);
    std::filesystem::create_directories(unique);
    Check(testsupport::MakeMeasurementTree(unique, &tree), "cannot make the tree");
    DriverStatus st{};
    driver = new ToDriver(0, &st);
    std::string parameter = tree.root + "|" + tree.headers.front();
    driver->SetParameter(parameter, &st);
    driver->Initialize(&st);
    DaClearString(&st.message);
  }
  ~Opened() {
    delete driver;
    std::error_code ec;
    std::filesystem::remove_all(tree.root, ec);
  }
};

Opened& TheDriver() {
  static Opened o;
  return o;
}

// The full path of a file-system instance, "" for others.
std::string FullPath(ToDriver& d, ToInstExIdDa* r) {
  TypedValueRecord request{};
  DaSetString(&request.name, "fullpath");
  request.start = 1;
  request.requested = 1;
  DriverStatus st{};
  d.GetValues(r, &request, &st);
  std::string path;
  if (st.code == 0 && request.type == kDtString && request.count == 1)
    path = Text(static_cast<HostString*>(request.data)[0]);
  DaDelete(request.type, request.data);
  DaClearString(&request.name);
  DaClearString(&st.message);
  return path;
}

void CheckParse(const std::string& key) {
  ToOrvKeyFields f;
  if (!ToOrvKeyMaker::ParseKey(key, &f)) return;
  // Written out anew in the form keys are made, the fields read back the same, as long as
  // nothing in them is a separator of that form.
  if (f.entity.empty() || f.entity.find_first_of(" \t\"") != std::string::npos ||
      f.path.find('"') != std::string::npos)
    return;
  const std::string again =
      f.entity + " " + std::to_string(f.id) + " \"" + f.path + "\" " + std::to_string(f.number);
  ToOrvKeyFields g;
  Check(ToOrvKeyMaker::ParseKey(again, &g), "a key written from accepted fields is refused");
  Check(g.entity == f.entity && g.id == f.id && g.path == f.path && g.number == f.number,
        "a key written from accepted fields reads back other fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Opened& o = TheDriver();
  std::string key;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '@')
      key += o.tree.root;
    else
      key += static_cast<char>(data[i]);
  }
  // Through the boundary a key ends at its first zero byte.
  key = key.c_str();
  CheckParse(key);

  VekHostCounts before{};
  VekHostGetCounts(&before);
  {
    DriverStatus st{};
    ToInstExIdDa* found = nullptr;
    std::string copy = key;
    o.driver->GetInstanceByPersistentInstanceKey(copy, &found, &st);
    Check(found == nullptr || st.code == 0, "an instance found with a failure code");
    if (found != nullptr) {
      const std::string entity = Text(found->entity);
      if (entity == "rootdir" || entity == "dir" || entity == "rootfile" || entity == "file") {
        const std::string path = FullPath(*o.driver, found);
        Check(path.compare(0, o.tree.root.size(), o.tree.root) == 0,
              "a key resolves outside the configured roots");
      }
      std::string again;
      DriverStatus st2{};
      o.driver->GetPersistentInstanceKey(found, again, &st2);
      if (st2.code == 0 && !again.empty()) {
        ToInstExIdDa* back = nullptr;
        o.driver->GetInstanceByPersistentInstanceKey(again, &back, &st2);
        Check(back != nullptr && back->id == found->id,
              "the key of a found instance leads elsewhere");
        DeleteToInstExIdDa(back);
      }
      DeleteToInstExIdDa(found);
      DaClearString(&st2.message);
    }
    DaClearString(&st.message);
  }
  Check(fuzzsupport::HostCountsBack(before), "host records leaked");
  return 0;
}
