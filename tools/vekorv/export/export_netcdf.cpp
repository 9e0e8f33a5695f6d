// The netCDF-4 writer, following the CF conventions: a float64 variable per channel with
// _FillValue NaN, units (units.h) and long_name; coordinates as variables of their own
// dimension, a time coordinate of a dated measurement in "<unit> since <start>"; auxiliary
// coordinates named in "coordinates". With raw, a stored integer channel is written in its
// stored type with scale_factor, add_offset and an integer _FillValue (export_raw.h).
#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "tools/vekorv/export/export_raw.h"
#include "tools/vekorv/export/export_writer.h"
#include "tools/vekorv/core/text.h"
#include "tools/vekorv/export/units.h"

namespace vekcli {

namespace {

class NetcdfWriter : public DatasetWriter {
 public:
  NetcdfWriter(const OutputFile& out, int compress, bool raw, bool relativeTime,
               std::function<void(const std::string&)> note)
      : path_(out.path()),
        compress_(compress),
        raw_(raw),
        relativeTime_(relativeTime),
        note_(std::move(note)) {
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
      // Always a fill value: without one a reader masks the type's default fill, a real value.
      // A stored channel whose every candidate for a fill value is taken stays float64.
      if (plan.integer && !plan.hasFill && !ChooseFill(ch, read, &plan, buffer)) plan = RawPlan();
      const nc_type type = plan.integer ? StoredType(plan) : NC_DOUBLE;
      Check(nc_def_var(grp, name.c_str(), type, 1, &dim, &var),
            "cannot define the variable " + name);
      size_t chunk = static_cast<size_t>(std::clamp<int64_t>(ch.c.length, 1, kExportRange));
      Check(nc_def_var_chunking(grp, var, NC_CHUNKED, &chunk), "cannot chunk " + name);
      if (compress_ > 0)
        Check(nc_def_var_deflate(grp, var, 1, 1, compress_), "cannot compress " + name);
      if (!plan.integer) {
        Check(nc_def_var_fill(grp, var, NC_FILL, &nan), "cannot set the fill value of " + name);
      } else {
        unsigned char value[8];
        StoredBytes(plan, plan.fill, value);
        Check(nc_def_var_fill(grp, var, NC_FILL, value), "cannot set the fill value of " + name);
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
      Units(grp, var, m, ch);
      int number = static_cast<int>(ch.c.number);
      Check(nc_put_att_int(grp, var, "channel_number", NC_INT, 1, &number),
            "cannot write an attribute of " + name);
      Text(grp, var, "stored_type", ch.c.implicit ? "implicit" : ch.c.dataType);
      if (!std::isnan(ch.minimum) && !std::isnan(ch.maximum)) {
        const double range[2] = {ch.minimum, ch.maximum};
        Double(grp, var, "actual_range", range, 2);
      }
      if (ch.stored.known) {
        Double(grp, var, "stored_factor", &ch.stored.factor, 1);
        Double(grp, var, "stored_offset", &ch.stored.offset, 1);
        // The reader's largest double stands for "no NoValue set".
        if (ch.stored.noValue != std::numeric_limits<double>::max())
          Double(grp, var, "novalue", &ch.stored.noValue, 1);
      }
      if (!ch.place.coordinates.empty()) {
        std::string names;
        for (const std::string& c : ch.place.coordinates) names += (names.empty() ? "" : " ") + c;
        Text(grp, var, "coordinates", names);
      }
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
    // A data file that held fewer values than the header claims: how many are its own.
    bool redef = false;
    for (size_t i = 0; i < m.channels.size(); ++i) {
      const ExportChannel& ch = m.channels[i];
      if (!ch.shortFile) continue;
      if (!redef) Check(nc_redef(grp), "cannot reopen the measurement " + m.label);
      redef = true;
      const long long count = ch.usable;
      Check(nc_put_att_longlong(grp, vars[i], "valid_count", NC_INT64, 1, &count),
            "cannot write an attribute of " + ch.place.variable);
    }
    if (redef) Check(nc_enddef(grp), "cannot define the measurement " + m.label);
  }

  void Close() override {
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
  // value takes. False only when every candidate is taken and no value is undefined.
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
    if (!chooser.Choose(&plan->fill)) {
      if (!undefined) return false;  // every value taken and none undefined: no fill at all
      throw Failure{kExitDriver, ch.c.label + ": --raw finds no " + plan->type +
                                     " value that no stored value takes for the undefined ones"};
    }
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
  // An ASCII text as char data; any other as a string (NC_STRING, UTF-8), so that every reader
  // decodes it as UTF-8.
  void Text(int grp, int var, const char* name, const std::string& value) {
    bool ascii = true;
    for (char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const char* text = value.c_str();
    Check(ascii ? nc_put_att_text(grp, var, name, value.size(), value.data())
                : nc_put_att_string(grp, var, name, 1, &text),
          std::string("cannot write the attribute ") + name);
  }
  void Double(int grp, int var, const char* name, const double* values, size_t n) {
    Check(nc_put_att_double(grp, var, name, NC_DOUBLE, n, values),
          std::string("cannot write the attribute ") + name);
  }
  // units in the form UDUNITS-2 reads, the header's text in units_text where that differs; a
  // unit it reads in no form is written as it is and noted once.
  void Units(int grp, int var, const ExportMeasurement& m, const ExportChannel& ch) {
    if (ch.c.unit.empty()) return;
    CfUnit u = ToCfUnit(ch.c.unit);
    std::string units = u.units;
    if (ch.place.coordinate && !relativeTime_ && !m.start.empty() && u.timeName)
      units = TimeSince(u, m.start);
    if (!u.known && std::find(noted_.begin(), noted_.end(), ch.c.unit) == noted_.end()) {
      noted_.push_back(ch.c.unit);
      if (note_)
        note_(ch.c.label + ": the unit \"" + ch.c.unit +
              "\" is none that UDUNITS-2 reads; it is written as it is");
    }
    Text(grp, var, "units", units);
    if (units != ch.c.unit) Text(grp, var, "units_text", ch.c.unit);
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
  bool relativeTime_;
  std::function<void(const std::string&)> note_;
  std::vector<std::string> noted_;  // the units noted so far
  int ncid_ = 0;
  bool open_ = false;
  std::map<std::string, std::pair<int, std::string>> groups_;  // source path: group, its name
};

}  // namespace

bool HaveNetcdf() { return true; }

std::unique_ptr<DatasetWriter> OpenNetcdf(const OutputFile& out, int compress, bool raw,
                                          bool relativeTime,
                                          std::function<void(const std::string&)> note) {
  return std::make_unique<NetcdfWriter>(out, compress, raw, relativeTime, std::move(note));
}

}  // namespace vekcli
