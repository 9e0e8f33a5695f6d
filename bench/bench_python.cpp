// The Python package's channel read: ch.values() of 10 million REAL64 values, against the same
// read through the exports from C++ doing what Python does (one IndGetValues into the host's
// array, which is then kept as it is: no copy) and against numpy.fromfile of the same bytes,
// all from the page cache. Each round is one client read and one Python process with one read
// of each of its five kinds; a ratio is taken within a round. The driver's array as it comes
// (undefined="raw") is compared with the client and with fromfile; values() as it is called by
// default (NaN where there is no value) with fromfile followed by the same NaN in numpy, and
// with xr.open_dataset(engine="vekorv") + load() of the same file, which gives that array.
//
//   bench_python --work=DIR
//
// The measurement is made once in DIR (and reused when it is there with the right size). The
// Python side runs in /usr/bin/python3 as a child (bench_python_values.py beside this file), with
// the package of this source tree and the libraries of this program's folder.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/client.h"
#include "host/services.h"
#include "tests/support/dat_data_writer.h"
#include "tests/support/dat_header_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kCount = 10'000'000;
constexpr int kRounds = 5;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The folder of this program, which holds the driver library and the host module.
std::string ProgramFolder() {
  std::error_code e;
  fs::path self = fs::read_symlink("/proc/self/exe", e);
  return e ? std::string(".") : self.parent_path().string();
}

bool MakeMeasurement(const fs::path& folder, std::string* header, std::string* data) {
  *header = (folder / "python_real64.dat").string();
  *data = (folder / "python_real64.r64").string();
  std::error_code e;
  if (!fs::exists(*data) || fs::file_size(*data, e) != uint64_t{kCount} * 8) {
    const std::string bytes =
        testsupport::ChannelBytes(7, kCount, [](int64_t i) { return std::sin(i * 1e-3) * 1e3; });
    if (!testsupport::WriteDataFile(*data, bytes)) return false;
  }
  testsupport::DatHeader h;
  h.firstLine = testsupport::DatFirstLine(110, true);
  h.Global(1, "WINDOWS").Global(101, "Python read");
  testsupport::DatFileChannel c{"values", 7, "python_real64.r64", kCount};
  h.Channel(testsupport::DatExplicitChannel(c));
  return !h.Write(*header).empty();
}

// Reads the whole file once so every timed read comes from the page cache.
bool Warm(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buffer(1 << 20);
  while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {
  }
  std::fclose(f);
  return true;
}

// The value sequence of the measurement's one channel, reached as a host walks to it.
struct ClientRead {
  std::unique_ptr<vekhost::Client> client;
  vekhost::Reference sequence;
};

bool Follow(vekhost::Client& c, const vekhost::Reference& from, const char* attribute,
            vekhost::Reference* to) {
  vekhost::Values v;
  if (!c.GetValues(from, attribute, 1, 1, &v).ok() || v.references.size() != 1) return false;
  *to = std::move(v.references[0]);
  return true;
}

bool OpenClient(const std::string& bin, const std::string& header, ClientRead* r) {
  std::string error;
  r->client = vekhost::Client::Open(bin, &error);
  if (!r->client) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  vekhost::Client& c = *r->client;
  if (!c.Init().ok() || !c.Create().ok()) return false;
  if (!c.SetParameter("<rootfile>" + header + "</rootfile>").ok() || !c.Initialize().ok())
    return false;
  std::vector<vekhost::Reference> roots;
  if (!c.GetInstances("rootfile", 0, 1, &roots).ok() || roots.size() != 1) return false;
  vekhost::Reference matrix, channel, column;
  return Follow(c, roots[0], "measurements", &matrix) &&
         Follow(c, matrix, "measurement_quantities", &channel) &&
         Follow(c, channel, "local_columns", &column) && Follow(c, column, "values", &r->sequence);
}

// Seconds of one read of all values through the exports, as Python makes it: one IndGetValues
// whose array the host makes (DaNew) and hands over as it is; negative on failure.
double TimeClient(ClientRead& r, double* check) {
  vekhost::Client& c = *r.client;
  TypedValueRecord request{};
  DaSetString(&request.name, "values");
  request.start = 1;
  request.requested = kCount;
  vekhost::Status status;
  auto start = std::chrono::steady_clock::now();
  c.exports().IndGetValues(c.handle(), r.sequence.get(), &request, status.get());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ok = status.code() == 0 && request.type == kDtDouble && request.data != nullptr &&
                  request.count == kCount;
  if (ok) *check = static_cast<const double*>(request.data)[kCount / 2];
  if (request.data != nullptr && (request.flags & kValueBorrowed) == 0)
    DaDelete(request.type, request.data);
  DaClearString(&request.name);
  return ok ? seconds : -1;
}

// Runs the Python side for one round; the seconds of its ch.values() and numpy.fromfile.
bool RunPython(const std::string& bin, const std::string& header, const std::string& data,
               double* values, double* fromfile, double* valuesNan, double* fromfileNan,
               double* engine) {
  fs::path source = fs::path(__FILE__).parent_path();
  const std::string command =
      "/usr/bin/python3 " + Quote((source / "bench_python_values.py").string()) + " " +
      Quote((source.parent_path() / "python").string()) + " " + Quote(bin) + " " + Quote(header) +
      " " + Quote(data) + " " + std::to_string(kCount) + " 1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[256];
  *values = *fromfile = *valuesNan = *fromfileNan = *engine = -1;
  while (std::fgets(line, sizeof line, pipe)) {
    std::fputs(line, stdout);
    std::sscanf(line, "values: %lf", values);
    std::sscanf(line, "fromfile: %lf", fromfile);
    std::sscanf(line, "values_nan: %lf", valuesNan);
    std::sscanf(line, "fromfile_nan: %lf", fromfileNan);
    std::sscanf(line, "engine: %lf", engine);
  }
  return pclose(pipe) == 0 && *values > 0 && *fromfile > 0 && *valuesNan > 0 && *fromfileNan > 0 &&
         *engine > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = benchsupport::WorkFolder(argc, argv, nullptr);
  std::string header, data;
  if (!MakeMeasurement(work, &header, &data) || !Warm(data)) {
    std::fprintf(stderr, "cannot make the measurement in %s\n", work.c_str());
    return 1;
  }
  const std::string bin = ProgramFolder();
  ClientRead clientRead;
  if (!OpenClient(bin, header, &clientRead)) {
    std::fprintf(stderr, "the C++ client cannot reach the channel of %s\n", header.c_str());
    return 1;
  }

  // Rounds of client reads and Python runs alternate, so a noisy neighbour weighs on both.
  benchsupport::Samples client, values, fromfile, valuesNan, fromfileNan, engine;
  double check = 0;
  TimeClient(clientRead, &check);  // the data file is open and the driver's tables are made
  for (int round = 0; round < kRounds; ++round) {
    const double s = TimeClient(clientRead, &check);
    if (s < 0) {
      std::fprintf(stderr, "the C++ client's read failed\n");
      return 1;
    }
    double v = -1, f = -1, vn = -1, fn = -1, e = -1;
    if (!RunPython(bin, header, data, &v, &f, &vn, &fn, &e)) {
      std::fprintf(stderr, "the Python side failed\n");
      return 1;
    }
    client.push_back(s);
    values.push_back(v);
    fromfile.push_back(f);
    valuesNan.push_back(vn);
    fromfileNan.push_back(fn);
    engine.push_back(e);
  }
  std::printf("seconds (medians): client %.6f python %.6f fromfile %.6f (check %g)\n",
              benchsupport::Median(client), benchsupport::Median(values),
              benchsupport::Median(fromfile), check);
  benchsupport::Goal("python_values_vs_client", benchsupport::Ratios(client, values), ">=", 0.9);
  benchsupport::Goal("python_values_vs_fromfile", benchsupport::Ratios(fromfile, values), ">=",
                     0.8);
  benchsupport::Goal("python_values_nan_vs_fromfile_nan",
                     benchsupport::Ratios(fromfileNan, valuesNan), ">=", 0.8);
  // The xarray engine's open_dataset + load against values() with NaN, the same array.
  benchsupport::Goal("python_engine_load_vs_values", benchsupport::Ratios(engine, valuesNan),
                     "<=", 1.2);
  return 0;
}
