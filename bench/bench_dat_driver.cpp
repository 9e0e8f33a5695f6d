// What a host gets from the DAT driver, against the reader alone on the same measurement:
// - 10 million REAL64 values of a double_sequence in one value request, against the reader's
//   own GetChannelValues of the same range into an array of the same allocator: the substitute
//   host's DaNew, fresh for every request, as the driver's request gets it;
// - counting and listing the channels of a header of 36,000 channel blocks (references made by
//   the host included), against parsing that header alone.
//
//   bench_dat_driver --work=DIR [benchmark flags]
//
// The files are made once in DIR and reused; each is read once before anything is timed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/alloc_watch.h"
#include "bench/bench_support.h"
#include "datdriver/driver.h"
#include "datfile/matrix.h"
#include "host/inprocess.h"
#include "host/services.h"
#include "platform/platform.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace {

constexpr int32_t kCount = 10'000'000;
constexpr int32_t kChannels = 36'000;

std::string gValuesHeader;
std::string gWideHeader;

bool MakeFile(const std::string& path, int64_t size, const std::string& (*bytes)()) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == static_cast<uintmax_t>(size) && !ec) return true;
  const std::string& b = bytes();
  return static_cast<int64_t>(b.size()) == size && testsupport::WriteDataFile(path, b);
}

const std::string& Real64Bytes() {
  static const std::string bytes = testsupport::ChannelBytes(
      ZelFile::kReal64, kCount, [](int64_t i) { return std::sin(i * 1e-3) * 1e3; });
  return bytes;
}

bool Warm(const std::string& path) {
  std::unique_ptr<platform::ReadFile> f = platform::ReadFile::Open(path);
  if (!f) return false;
  std::vector<char> buffer(1 << 20);
  for (int64_t at = 0; at < f->Size(); at += static_cast<int64_t>(buffer.size()))
    if (f->ReadAt(at, buffer.data(), static_cast<int64_t>(buffer.size())) <= 0) return false;
  return true;
}

std::unique_ptr<ZelDriv::ToDriver> OpenDriver(const std::string& path) {
  DataCache::OwnStatus st;
  auto d = std::make_unique<ZelDriv::ToDriver>(0, st.get());
  std::string text = path;
  d->SetParameter(text, st.get());
  d->Initialize(st.get());
  if (st.code() != 0) return nullptr;
  return d;
}

// The one double_sequence of the values header.
ToInstExIdDa* FirstSequence(ZelDriv::ToDriver& d) {
  DataCache::OwnStatus st;
  std::string entity = "double_sequence", second;
  uintptr_t ref = 0;
  int32_t count = 0, skipped = 0;
  d.InstancesGet(entity, second, 0, 1, &skipped, &ref, &count, st.get());
  return count == 1 ? reinterpret_cast<ToInstExIdDa*>(ref) : nullptr;
}

// ---- Values ----

void BM_ReaderValues(benchmark::State& state) {
  auto m = ZelFile::CreateZelMatrix(gValuesHeader, true, 1.1111111e+300, true);
  m->Read();
  for (auto _ : state) {
    double* out = static_cast<double*>(DaNew(kDtDouble, kCount));
    int32_t channel = 0, start = 0, count = kCount;
    if (!out || !m->GetChannelValues(channel, start, count, out)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    DaDelete(kDtDouble, out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DriverValues(benchmark::State& state) {
  std::unique_ptr<ZelDriv::ToDriver> d = OpenDriver(gValuesHeader);
  ToInstExIdDa* seq = d ? FirstSequence(*d) : nullptr;
  if (!seq) return state.SkipWithError("no driver");
  DataCache::ToTypedValue request("values", 1, kCount);
  for (auto _ : state) {
    DataCache::OwnStatus st;
    d->GetValues(seq, request.record(), st.get());
    if (st.code() != 0 || request.count() != kCount) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(request.data());
    benchmark::ClobberMemory();
    request.Reset();
  }
  DeleteToInstExIdDa(seq);
  state.SetItemsProcessed(state.iterations() * kCount);
}

// ---- Channel listing ----

void BM_ParseHeader(benchmark::State& state) {
  for (auto _ : state) {
    auto m = ZelFile::CreateZelMatrix(gWideHeader, true, 1.1111111e+300, true);
    m->Read();
    if (m->GetChannelCount() != kChannels) state.SkipWithError("wrong channel count");
    benchmark::DoNotOptimize(m.get());
  }
}

void BM_DriverChannelListing(benchmark::State& state) {
  std::vector<uintptr_t> refs(kChannels);
  for (auto _ : state) {
    // Every listing meets a driver that has issued no ids yet, as the first listing does.
    state.PauseTiming();
    std::unique_ptr<ZelDriv::ToDriver> d = OpenDriver(gWideHeader);
    if (!d) return state.SkipWithError("no driver");
    state.ResumeTiming();
    DataCache::OwnStatus st;
    std::string entity = "ZELChannel", second;
    int32_t count = 0, skipped = 0;
    d->InstancesCount(entity, second, 0, &count, st.get());
    const int32_t total = count;
    count = 0;
    d->InstancesGet(entity, second, 0, total, &skipped, refs.data(), &count, st.get());
    if (count != kChannels) state.SkipWithError("wrong listing");
    // Giving the references back is the host's work, not timed.
    state.PauseTiming();
    for (int32_t k = 0; k < count; ++k)
      DeleteToInstExIdDa(reinterpret_cast<ToInstExIdDa*>(refs[k]));
    d.reset();
    state.ResumeTiming();
  }
}

// Not the driver's work: the host making and giving back as many references, for the note line.
void BM_HostReferences(benchmark::State& state) {
  std::vector<ToInstExIdDa*> refs(kChannels);
  for (auto _ : state) {
    DataCache::OwnStatus st;
    for (int32_t k = 0; k < kChannels; ++k)
      refs[k] = CreateToInstExIdDa(("channel " + std::to_string(k)).c_str(), k + 1, "ZELChannel",
                                   st.get());
    state.PauseTiming();
    for (ToInstExIdDa* r : refs) DeleteToInstExIdDa(r);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ReaderValues)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_DriverValues)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_ParseHeader)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_DriverChannelListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_HostReferences)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);

using benchsupport::Goal;

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  const std::string work = benchsupport::WorkFolder(argc, argv, &args);
  const std::filesystem::path dir(work);
  const std::string data = (dir / "driver_real64.r64").string();

  testsupport::DatHeader values;
  values.Channel(
      testsupport::DatExplicitChannel({"values", ZelFile::kReal64, "driver_real64.r64", kCount}));
  gValuesHeader = values.Write((dir / "driver_values.dat").string());
  testsupport::DatHeader wide;
  for (int32_t k = 0; k < kChannels; ++k)
    wide.Channel(testsupport::DatImplicitChannel("channel " + std::to_string(k), 1000, k, 0.5));
  gWideHeader = wide.Write((dir / "driver_36000_channels.dat").string());

  if (gValuesHeader.empty() || gWideHeader.empty() ||
      !MakeFile(data, int64_t{kCount} * 8, &Real64Bytes) || !Warm(data) || !Warm(gWideHeader)) {
    std::fprintf(stderr, "cannot make the measurement files in %s\n", work.c_str());
    return 1;
  }
  vekhost::InstallInProcessHost();

  // The largest allocation of the driver's own in one request of all values (the host's array
  // comes from the host's allocator and is not counted), as a fraction of that array, in each of
  // three requests.
  benchsupport::Samples extraFraction;
  {
    std::unique_ptr<ZelDriv::ToDriver> d = OpenDriver(gValuesHeader);
    ToInstExIdDa* seq = d ? FirstSequence(*d) : nullptr;
    for (int run = 0; run < 3; ++run) {
      double fraction = -1;
      if (seq) {
        DataCache::ToTypedValue request("values", 1, kCount);
        DataCache::OwnStatus st;
        allocwatch::Start();
        d->GetValues(seq, request.record(), st.get());
        const size_t largest = allocwatch::Stop();
        if (st.code() == 0 && request.count() == kCount)
          fraction = static_cast<double>(largest) / (double{kCount} * 8);
      }
      extraFraction.push_back(fraction);
    }
    if (seq) DeleteToInstExIdDa(seq);
  }

  benchsupport::BestTimes reporter;
  benchsupport::RunInterleaved(args, &reporter);

  auto time = [&](const char* name) { return reporter.Of(name); };
  std::printf(
      "seconds (medians): reader values %.6f driver values %.6f parse %.6f count+list %.6f\n",
      time("BM_ReaderValues"), time("BM_DriverValues"), time("BM_ParseHeader"),
      time("BM_DriverChannelListing"));
  std::printf("note: the host's own making of %d references: %.6f seconds\n", kChannels,
              time("BM_HostReferences"));
  Goal("dat_driver_values_vs_reader",
       benchsupport::Ratios(reporter.Runs("BM_ReaderValues"), reporter.Runs("BM_DriverValues")),
       ">=", 0.95);
  Goal("dat_driver_channel_listing_vs_parse",
       benchsupport::Ratios(reporter.Runs("BM_DriverChannelListing"),
                            reporter.Runs("BM_ParseHeader")),
       "<=", 1.1);
  Goal("dat_driver_values_extra_alloc", extraFraction, "<=", 0.1);
  return 0;
}
