// The key lines of the DAT driver: arbitrary text given to its instance lookup by key, on a
// driver opened once on a small measurement (three channels, two comment lines).
//
// A line either names an instance (code 0 and a reference of the entity it names, whose own
// key leads back to the same id) or is refused with code 28; nothing else, and no reference is
// lost. The input's first byte can also pick a real key of the measurement to change a little.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datdriver/driver.h"
#include "fuzz/fuzz_support.h"
#include "host/inprocess.h"
#include "host/services.h"
#include "platform/platform.h"
#include "plugin/host_services.h"
#include "tests/support/measurement_tree.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_dat_keys: %s\n", what);
  std::abort();
}

struct Opened {
  testsupport::MeasurementTree tree;
  ZelDriv::ToDriver* driver = nullptr;
  std::vector<std::string> keys;  // the keys of every instance of the measurement
  Opened() {
    vekhost::InstallInProcessHost();
    std::string unique = platform::MakeUniqueFile(platform::TempFolder(), "fzk");
    platform::RemoveFile(unique);
    std::filesystem::create_directories(unique);
    Check(testsupport::MakeMeasurementTree(unique, &tree), "cannot make the tree");
    DriverStatus st{};
    driver = new ZelDriv::ToDriver(0, &st);
    std::string path = tree.headers.front();
    driver->SetParameter(path, &st);
    driver->Initialize(&st);
    Check(st.code == 0, "the measurement does not open");
    for (const char* entity : {"ZELMatrix", "ZELChannel", "submatrix", "localcolumn",
                               "double_sequence", "DataSetComment"}) {
      std::string e = entity, second;
      std::vector<uintptr_t> list(16, 0);
      int32_t count = 0, skipped = 0;
      driver->InstancesGet(e, second, 0, 16, &skipped, list.data(), &count, &st);
      for (int32_t i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<ToInstExIdDa*>(list[i]);
        std::string key;
        driver->GetPersistentInstanceKey(r, key, &st);
        keys.push_back(key);
        DaClearString(&st.message);
        DeleteToInstExIdDa(r);
      }
    }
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

std::string Text(const HostString& s) { return s.text ? s.text : ""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Opened& o = TheDriver();
  VekHostCounts before{};
  VekHostGetCounts(&before);
  std::string key(reinterpret_cast<const char*>(data), size);
  // A first byte of 0xF0 and above takes a real key and writes the rest of the input over it.
  if (size > 0 && data[0] >= 0xF0 && !o.keys.empty()) {
    std::string real = o.keys[data[0] % o.keys.size()];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t at = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % (real.size() + 1);
    key = real.substr(0, at) + rest.substr(rest.empty() ? 0 : 1);
  }
  {
    DriverStatus st{};
    ToInstExIdDa* found = nullptr;
    std::string copy = key;
    o.driver->GetInstanceByPersistentInstanceKey(copy, &found, &st);
    Check(st.code == 0 || st.code == 28, "a key line refused with a code other than 28");
    Check((st.code == 0) == (found != nullptr), "code and reference disagree");
    if (found != nullptr) {
      const std::string entity = Text(found->entity);
      Check(key.compare(0, entity.size(), entity) == 0, "an instance of another entity");
      // Its own key leads back to the same instance.
      std::string again;
      DriverStatus st2{};
      o.driver->GetPersistentInstanceKey(found, again, &st2);
      ToInstExIdDa* back = nullptr;
      o.driver->GetInstanceByPersistentInstanceKey(again, &back, &st2);
      Check(back != nullptr && back->id == found->id,
            "the key of a found instance leads elsewhere");
      DeleteToInstExIdDa(back);
      DeleteToInstExIdDa(found);
      DaClearString(&st2.message);
    }
    DaClearString(&st.message);
  }
  Check(fuzzsupport::HostCountsBack(before), "host records leaked");
  return 0;
}
