// For the DAT driver's tests: a driver opened on a measurement written by our own writer, the
// substitute host's services installed in process, and small helpers that ask the driver as
// the file-system driver does and hand back plain C++ values. Every test checks at its end that
// nothing the driver made is left alive in the host.
#ifndef VEKORV_TESTS_DATDRIVER_FIXTURE_H_
#define VEKORV_TESTS_DATDRIVER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datdriver/driver.h"
#include "host/inprocess.h"
#include "host/services.h"
#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"
#include "tests/support/temp_dir.h"

namespace zeltest {

using testsupport::DatChannelBlock;
using testsupport::DatFileChannel;
using testsupport::DatHeader;

// An instance reference as plain values.
struct Ref {
  std::string name;
  std::string entity;
  uint32_t id = 0;
};

inline bool operator==(const Ref& a, const Ref& b) {
  return a.name == b.name && a.entity == b.entity && a.id == b.id;
}

inline std::ostream& operator<<(std::ostream& os, const Ref& r) {
  return os << r.entity << " '" << r.name << "' #" << r.id;
}

// Takes a host reference apart and gives it back to the host.
inline Ref Take(ToInstExIdDa* r) {
  Ref out{DataCache::Text(&r->name), DataCache::Text(&r->entity), r->id};
  DeleteToInstExIdDa(r);
  return out;
}

// What a value request delivered.
struct Got {
  int32_t code = -1;
  int32_t type = 0;
  int32_t count = 0;
  bool reserved = false;
  bool hasData = false;
  std::vector<double> doubles;
  std::vector<int64_t> ints;  // bytes, shorts, longs and long longs
  std::vector<std::string> strings;
  std::vector<Ref> refs;
  std::vector<DateValue> dates;
};

// Failures of the host that a value request meets (after the test's own reference was made).
struct HostFailures {
  int32_t creations = 0;
  int32_t news = 0;
};

// The values of the sample's channel "Speed": k / 2, with the channel NoValue -1000 at k = 10.
inline double SpeedValue(int64_t k) { return k == 10 ? -1000.0 : 0.5 * static_cast<double>(k); }

// The sample measurement in a folder: three channels of 1000 values (REAL64 "Speed" with a
// NoValue, implicit "Time" from 10 by 0.5, INT16 "Force"), two comment lines of key 102 and one
// of key 106. Returns the header path.
inline std::string WriteSample(const testsupport::TempDir& dir,
                               const std::string& title = "Bench run", bool withForce = true) {
  testsupport::DataColumn speed{7, {}, {}};
  for (int64_t k = 0; k < 1000; ++k) speed.values.push_back(SpeedValue(k));
  testsupport::WriteDataFile(dir.Join("speed.r64"), testsupport::ChannelBytes(speed));
  testsupport::DataColumn force{0, {}, {}};
  for (int64_t k = 0; k < 1000; ++k) force.values.push_back(static_cast<double>(k - 500));
  testsupport::WriteDataFile(dir.Join("force.i16"), testsupport::ChannelBytes(force));

  DatHeader h;
  h.firstLine = testsupport::DatFirstLine(3);
  if (!title.empty()) h.Global(101, title);
  h.Global(102, "first comment")
      .Global(102, "second comment")
      .Global(106, "Note A")
      .Global(103, "Ann")
      .Global(104, "17.03.2021")
      .Global(105, "12:34:56")
      .Global(110, "#dd.mm.yyyy hh:nn:ss")
      .Global(120, "Arial")
      .Global(121, "9")
      .Global(131, "second add text");
  DatChannelBlock s = testsupport::DatExplicitChannel({"Speed", 7, "speed.r64", 1000});
  s.Key(201, "engine speed")
      .Key(202, "1/min")
      .Key(230, ";")
      .Key(250, "0")
      .Key(251, "499.5")
      .Key(252, "yes")
      .Key(253, "increasing")
      .Key(254, "-1000")
      .Key(260, "TIME")
      .Key(270, "-1000")
      .Key(271, "2.5")
      .Key(280, "7")
      .Key(284, "-3")
      .Key(300, "first text");
  h.Channel(s);
  h.Channel(testsupport::DatImplicitChannel("Time", 1000, 10.0, 0.5));
  if (withForce) h.Channel(testsupport::DatExplicitChannel({"Force", 0, "force.i16", 1000}));
  return h.Write(dir.Join("bench.dat"));
}

class DatDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vekhost::InstallInProcessHost();
    VekHostGetCounts(&before_);
  }
  void TearDown() override {
    drivers_.clear();
    VekHostFailNextCreations(0);
    VekHostFailNextNews(0);
    VekHostCounts after;
    VekHostGetCounts(&after);
    EXPECT_EQ(after.strings, before_.strings) << "host strings left alive";
    EXPECT_EQ(after.arrays, before_.arrays) << "host arrays left alive";
    EXPECT_EQ(after.references, before_.references) << "host references left alive";
    EXPECT_EQ(after.misuses, before_.misuses) << "blocks given back wrongly";
  }

  // A driver opened as the file-system driver opens one: construct, defaults, parameter,
  // initialise. code receives the status of Initialize.
  ZelDriv::ToDriver& Open(const std::string& parameter, int32_t* code = nullptr,
                          const double* noValueDefault = nullptr) {
    DataCache::OwnStatus st;
    drivers_.push_back(std::make_unique<ZelDriv::ToDriver>(0, st.get()));
    ZelDriv::ToDriver& d = *drivers_.back();
    if (noValueDefault != nullptr) SetNoValueDefault(d, *noValueDefault);
    std::string text = parameter;
    d.SetParameter(text, st.get());
    d.Initialize(st.get());
    if (code != nullptr) {
      *code = st.code();
    } else {
      EXPECT_EQ(st.code(), 0) << "Initialize of " << parameter;
    }
    return d;
  }

  static void SetNoValueDefault(ZelDriv::ToDriver& d, double value) {
    DataCache::ToTypedValue r("NOVALUE", 1, 1);
    r.SetDouble(value);
    d.SetDefaults(r.record(), 1, nullptr);
  }

  static int32_t Count(ZelDriv::ToDriver& d, const std::string& entity, int32_t held = 0) {
    DataCache::OwnStatus st;
    std::string e = entity, second;
    int32_t count = held;
    d.InstancesCount(e, second, 0, &count, st.get());
    EXPECT_EQ(st.code(), 0);
    return count;
  }

  struct Listing {
    std::vector<Ref> refs;
    int32_t skipped = -1;
    int32_t code = -1;
  };

  static Listing List(ZelDriv::ToDriver& d, const std::string& entity, int32_t skip = 0,
                      int32_t max = 100, const std::vector<uint32_t>& held = {}) {
    DataCache::OwnStatus st;
    std::string e = entity, second;
    std::vector<uintptr_t> words(std::max<size_t>(held.size(), 200), 0);
    for (size_t k = 0; k < held.size(); ++k) words[k] = held[k];
    int32_t count = static_cast<int32_t>(held.size());
    Listing out;
    d.InstancesGet(e, second, skip, max, &out.skipped, words.data(), &count, st.get());
    out.code = st.code();
    for (int32_t k = 0; k < count; ++k)
      out.refs.push_back(Take(reinterpret_cast<ToInstExIdDa*>(words[k])));
    return out;
  }

  // The one instance of an entity at a list position.
  static Ref Nth(ZelDriv::ToDriver& d, const std::string& entity, int32_t position) {
    Listing l = List(d, entity, position, 1);
    EXPECT_EQ(l.refs.size(), 1u) << entity << " " << position;
    return l.refs.empty() ? Ref{} : l.refs[0];
  }

  static int32_t CountValues(ZelDriv::ToDriver& d, const Ref& ref, const std::string& attribute,
                             int32_t* code = nullptr) {
    DataCache::OwnStatus st;
    ToInstExIdDa* r = MakeRef(ref);
    std::string a = attribute;
    int32_t count = -1;
    d.CountValues(r, a, &count, st.get());
    DeleteToInstExIdDa(r);
    if (code) *code = st.code();
    return count;
  }

  static Got Get(ZelDriv::ToDriver& d, const Ref& ref, const std::string& attribute,
                 int32_t start = 1, int32_t requested = 1, HostFailures fail = {}) {
    DataCache::OwnStatus st;
    ToInstExIdDa* r = MakeRef(ref);
    DataCache::ToTypedValue request(attribute, start, requested);
    VekHostFailNextCreations(fail.creations);
    VekHostFailNextNews(fail.news);
    d.GetValues(r, request.record(), st.get());
    VekHostFailNextCreations(0);
    VekHostFailNextNews(0);
    DeleteToInstExIdDa(r);
    Got g;
    g.code = st.code();
    g.reserved = request.reserved();
    g.hasData = request.record()->data != nullptr;
    g.type = request.type();
    g.count = request.count();
    const void* data = request.data();
    for (int32_t k = 0; data != nullptr && k < g.count; ++k) {
      switch (g.type) {
        case kDtByte:
          g.ints.push_back(static_cast<const uint8_t*>(data)[k]);
          break;
        case kDtShort:
          g.ints.push_back(static_cast<const int16_t*>(data)[k]);
          break;
        case kDtLong:
          g.ints.push_back(static_cast<const int32_t*>(data)[k]);
          break;
        case kDtLongLong:
          g.ints.push_back(static_cast<const int64_t*>(data)[k]);
          break;
        case kDtDouble:
          g.doubles.push_back(static_cast<const double*>(data)[k]);
          break;
        case kDtDate:
          g.dates.push_back(static_cast<const DateValue*>(data)[k]);
          break;
        case kDtString:
          g.strings.push_back(DataCache::Text(&static_cast<const HostString*>(data)[k]));
          break;
        case kDtReference: {
          ToInstExIdDa* const* refs = static_cast<ToInstExIdDa* const*>(data);
          g.refs.push_back(Take(refs[k]));
          break;
        }
        default:
          break;
      }
    }
    return g;
  }

  static ToInstExIdDa* MakeRef(const Ref& ref) {
    DataCache::OwnStatus st;
    return CreateToInstExIdDa(ref.name.c_str(), ref.id, ref.entity.c_str(), st.get());
  }

  testsupport::TempDir dir_;
  std::vector<std::unique_ptr<ZelDriv::ToDriver>> drivers_;
  VekHostCounts before_{};
};

}  // namespace zeltest

#endif  // VEKORV_TESTS_DATDRIVER_FIXTURE_H_
