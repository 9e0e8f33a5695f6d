// The netCDF-4 writer, following the CF conventions: a float64 variable per channel with
// _FillValue NaN, units and long_name; coordinates as variables of their own dimension. With
// raw, a stored integer channel is written in its stored type with scale_factor, add_offset
// and an integer _FillValue (export_raw.h).
#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "tools/vekorv/export_raw.h"
#include "tools/vekorv/export_writer.h"
#include "tools/vekorv/text.h"

namespace vekcli {

namespace {

class NetcdfWriter : public DatasetWriter {
 public:
  NetcdfWriter(const OutputFile& out, int compress, bool raw)
      : path_(out.path()), compress_(compress), raw_(raw) {
    Check(nc_create(out.temporary().c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_),
          "cannot create the file");
    open_ = true;
    Text(ncid_, NC_GLOBAL, "Conventions", "CF-1.8");
  }
  ~NetcdfWriter() override {
    if (open_) nc_close(ncid_);
  }

  void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) override {
    int grp = Group(m);
    if (grp != ncid_) Text(grp, NC_GLOBAL, "Conventions", "CF-1.8");
    if (!m.title.empty()) Text(grp, NC_GLOBAL, "title", m.title);
    if (!m.author.empty()) Text(grp, NC_GLOBAL, "author", m.author);
    if (!m.date.empty()) Text(grp, NC_GLOBAL, "date", m.date);
    if (!m.comment.empty()) Text(grp, NC_GLOBAL, "comment", m.comment);

    std::vector<std::pair<std::string, int>> dims;
    for (const auto& [name, length] : m.dimensions) {
      int id = 0;
      Check(nc_def_dim(grp, name.c_str(), length > 0 ? static_cast<size_t>(length) : NC_UNLIMITED,
                       &id),
            "cannot define the dimension " + name);
      dims.emplace_back(name, id);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<int> vars;
    std::vector<RawPlan> plans;
    std::vector<double> buffer(kExportRange);
    for (ExportChannel& ch : m.channels) {
      int dim = 0;
      for (const auto& d : dims)
        if (d.first == ch.place.dimension) dim = d.second;
      int var = 0;
      const std::string& name = ch.place.variable;
      RawPlan plan = raw_ ? PlanRaw(ch.stored) : RawPlan();
      bool fill = true;
      if (plan.integer && !plan.hasFill) fill = ChooseFill(ch, read, &plan, buffer);
      const nc_type type = plan.integer ? StoredType(plan) : NC_DOUBLE;
      Check(nc_def_var(grp, name.c_str(), type, 1, &dim, &var),
            "cannot define the variable " + name);
      size_t chunk = static_cast<size_t>(std::clamp<int64_t>(ch.c.length, 1, kExportRange));
      Check(nc_def_var_chunking(grp, var, NC_CHUNKED, &chunk), "cannot chunk " + name);
      if (compress_ > 0)
        Check(nc_def_var_deflate(grp, var, 1, 1, compress_), "cannot compress " + name);
      if (!plan.integer) {
        Check(nc_def_var_fill(grp, var, NC_FILL, &nan), "cannot set the fill value of " + name);
      } else if (fill) {
        unsigned char value[8];
        StoredBytes(plan, plan.fill, value);
        Check(nc_def_var_fill(grp, var, NC_FILL, value), "cannot set the fill value of " + name);
      } else {
        Check(nc_def_var_fill(grp, var, NC_NOFILL, nullptr),
              "cannot set the fill value of " + name);
      }
      if (plan.integer && plan.scaled) {
        // Both, also an offset of 0: a reader unpacks into the type of the two, float64.
        Check(nc_put_att_double(grp, var, "scale_factor", NC_DOUBLE, 1, &plan.factor),
              "cannot write an attribute of " + name);
        Check(nc_put_att_double(grp, var, "add_offset", NC_DOUBLE, 1, &plan.offset),
              "cannot write an attribute of " + name);
      }
      plans.push_back(plan);
      // Chunks are written whole and in order: a cache of two keeps memory small.
      nc_set_var_chunk_cache(grp, var, 2 * chunk * sizeof(double), 11, 1.0f);
      Text(grp, var, "long_name", ch.description.empty() ? ch.c.name : ch.description);
      if (!ch.c.unit.empty()) Text(grp, var, "units", ch.c.unit);
      int number = static_cast<int>(ch.c.number);
      Check(nc_put_att_int(grp, var, "channel_number", NC_INT, 1, &number),
            "cannot write an attribute of " + name);
      Text(grp, var, "stored_type", ch.c.implicit ? "implicit" : ch.c.dataType);
      vars.push_back(var);
    }
    Check(nc_enddef(grp), "cannot define the measurement " + m.label);
    std::vector<long long> stored;
    int64_t done = 0;
    for (size_t i = 0; i < m.channels.size(); ++i) {
      ExportChannel& ch = m.channels[i];
      const RawPlan& plan = plans[i];
      for (int64_t first = 0; first < ch.c.length; first += kExportRange) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(kExportRange, ch.c.length - first));
        read(ch, first, n, buffer.data());
        size_t start = static_cast<size_t>(first), count = static_cast<size_t>(n);
        if (plan.integer) {
          stored.resize(count);
          for (int32_t k = 0; k < n; ++k) stored[k] = Stored(ch, plan, first + k, buffer[k]);
          Check(nc_put_vara_longlong(grp, vars[i], &start, &count, stored.data()),
                "cannot write the values of " + ch.c.label);
        } else {
          Check(nc_put_vara_double(grp, vars[i], &start, &count, buffer.data()),
                "cannot write the values of " + ch.c.label);
        }
        done += n;
        progress(done);
      }
    }
  }

  void Close() override {
    // Cleared before the result is checked: if Check throws, the destructor must not close the
    // same handle again.
    open_ = false;
    Check(nc_close(ncid_), "cannot finish the file");
  }

 private:
  static nc_type StoredType(const RawPlan& p) {
    if (p.bits == 8) return p.isSigned ? NC_BYTE : NC_UBYTE;
    if (p.bits == 16) return p.isSigned ? NC_SHORT : NC_USHORT;
    return p.isSigned ? NC_INT : NC_UINT;
  }
  // A stored value in the bytes of the variable's type.
  static void StoredBytes(const RawPlan& p, int64_t v, unsigned char* out) {
    if (p.bits == 8) {
      const uint8_t b = static_cast<uint8_t>(v);
      std::memcpy(out, &b, 1);
    } else if (p.bits == 16) {
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(out, &w, 2);
    } else {
      const uint32_t w = static_cast<uint32_t>(v);
      std::memcpy(out, &w, 4);
    }
  }
  // Without a NoValue among the stored values, a look at all values finds one that no stored
  // value takes. False when no value is undefined: the variable then needs no fill value.
  bool ChooseFill(ExportChannel& ch, const RangeReader& read, RawPlan* plan,
                  std::vector<double>& buffer) {
    FillChooser chooser(*plan);
    bool undefined = false;
    for (int64_t first = 0; first < ch.c.length; first += kExportRange) {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(kExportRange, ch.c.length - first));
      read(ch, first, n, buffer.data());
      for (int32_t k = 0; k < n; ++k) {
        int64_t s = 0;
        if (std::isnan(buffer[k])) {
          undefined = true;
        } else if (StoredOf(*plan, buffer[k], &s)) {
          chooser.Use(s);
        }
      }
    }
    if (!undefined) return false;
    if (!chooser.Choose(&plan->fill))
      throw Failure{kExitDriver, ch.c.label + ": --raw finds no " + plan->type +
                                     " value that no stored value takes for the undefined ones"};
    plan->hasFill = true;
    return true;
  }
  // The stored integer of value number index (0-based), the fill value where it is undefined.
  static long long Stored(const ExportChannel& ch, const RawPlan& plan, int64_t index, double v) {
    if (std::isnan(v)) return plan.fill;
    int64_t s = 0;
    if (!StoredOf(plan, v, &s) || (plan.hasFill && s == plan.fill))
      throw Failure{kExitDriver, ch.c.label + ": value " + std::to_string(index + 1) + " (" +
                                     Shortest(v) + ") is no " + plan.type +
                                     " value of the header's scaling; export it without --raw"};
    return s;
  }
  void Check(int status, const std::string& what) {
    if (status == NC_NOERR) return;
    // The library says only that HDF5 failed; a full disk is worth saying.
    const char* full = status == NC_EHDFERR && errno == ENOSPC ? "; the disk is full" : "";
    throw Failure{kExitDriver,
                  path_ + ": " + what + " (netCDF: " + nc_strerror(status) + ")" + full};
  }
  void Text(int grp, int var, const char* name, const std::string& value) {
    Check(nc_put_att_text(grp, var, name, value.size(), value.data()),
          std::string("cannot write the attribute ") + name);
  }
  // The group of a measurement, made with its parents where they do not exist yet. A group
  // stands for one folder or file: a name that the library finds taken by a group of another
  // source (netCDF compares names in NFC) gets "_2", "_3", ... in place of its end.
  int Group(ExportMeasurement& m) {
    int grp = ncid_;
    std::string source;
    for (size_t k = 0; k < m.group.size(); ++k) {
      source += "/" + (k < m.groupSources.size() ? m.groupSources[k] : m.group[k]);
      auto known = groups_.find(source);
      if (known != groups_.end()) {
        grp = known->second.first;
        m.group[k] = known->second.second;
        continue;
      }
      const std::string wanted = m.group[k];
      int child = 0;
      for (int n = 1;; ++n) {
        const std::string name =
            n == 1 ? wanted : UniqueNetcdfName(wanted, "_" + std::to_string(n), {wanted});
        const int status = nc_def_grp(grp, name.c_str(), &child);
        if (status == NC_ENAMEINUSE && n < 10000) continue;
        Check(status, "cannot make the group " + name);
        // The name as the file keeps it (the library stores names in NFC).
        char stored[NC_MAX_NAME + 1] = {};
        m.group[k] = nc_inq_grpname(child, stored) == NC_NOERR ? stored : name;
        break;
      }
      groups_[source] = {child, m.group[k]};
      grp = child;
    }
    return grp;
  }

  std::string path_;
  int compress_;
  bool raw_;
  int ncid_ = 0;
  bool open_ = false;
  std::map<std::string, std::pair<int, std::string>> groups_;  // source path: group, its name
};

}  // namespace

bool HaveNetcdf() { return true; }

std::unique_ptr<DatasetWriter> OpenNetcdf(const OutputFile& out, int compress, bool raw) {
  return std::make_unique<NetcdfWriter>(out, compress, raw);
}

}  // namespace vekcli
