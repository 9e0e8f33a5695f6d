// The netCDF-4 writer, following the CF conventions: a float64 variable per channel with
// _FillValue NaN, units and long_name; coordinates as variables of their own dimension.
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tools/vekorv/export_writer.h"

namespace vekcli {

namespace {

class NetcdfWriter : public DatasetWriter {
 public:
  NetcdfWriter(const std::string& path, int compress) : path_(path), compress_(compress) {
    Check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid_), "cannot create the file");
    open_ = true;
    Text(ncid_, NC_GLOBAL, "Conventions", "CF-1.8");
  }
  ~NetcdfWriter() override {
    if (open_) nc_close(ncid_);
  }

  void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) override {
    int grp = Group(m.group);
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
    for (ExportChannel& ch : m.channels) {
      int dim = 0;
      for (const auto& d : dims)
        if (d.first == ch.place.dimension) dim = d.second;
      int var = 0;
      const std::string& name = ch.place.variable;
      Check(nc_def_var(grp, name.c_str(), NC_DOUBLE, 1, &dim, &var),
            "cannot define the variable " + name);
      size_t chunk = static_cast<size_t>(std::clamp<int64_t>(ch.c.length, 1, kExportRange));
      Check(nc_def_var_chunking(grp, var, NC_CHUNKED, &chunk), "cannot chunk " + name);
      if (compress_ > 0)
        Check(nc_def_var_deflate(grp, var, 1, 1, compress_), "cannot compress " + name);
      Check(nc_def_var_fill(grp, var, NC_FILL, &nan), "cannot set the fill value of " + name);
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
    std::vector<double> buffer(kExportRange);
    int64_t done = 0;
    for (size_t i = 0; i < m.channels.size(); ++i) {
      ExportChannel& ch = m.channels[i];
      for (int64_t first = 0; first < ch.c.length; first += kExportRange) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(kExportRange, ch.c.length - first));
        read(ch, first, n, buffer.data());
        size_t start = static_cast<size_t>(first), count = static_cast<size_t>(n);
        Check(nc_put_vara_double(grp, vars[i], &start, &count, buffer.data()),
              "cannot write the values of " + ch.c.label);
        done += n;
        progress(done);
      }
    }
  }

  void Close() override {
    open_ = false;
    Check(nc_close(ncid_), "cannot finish the file");
  }

 private:
  void Check(int status, const std::string& what) {
    if (status == NC_NOERR) return;
    throw Failure{kExitDriver, path_ + ": " + what + " (netCDF: " + nc_strerror(status) + ")"};
  }
  void Text(int grp, int var, const char* name, const std::string& value) {
    Check(nc_put_att_text(grp, var, name, value.size(), value.data()),
          std::string("cannot write the attribute ") + name);
  }
  // The group of a path of names below the root, made where it does not exist yet.
  int Group(const std::vector<std::string>& names) {
    int grp = ncid_;
    for (const std::string& name : names) {
      int child = 0;
      if (nc_inq_grp_ncid(grp, name.c_str(), &child) != NC_NOERR)
        Check(nc_def_grp(grp, name.c_str(), &child), "cannot make the group " + name);
      grp = child;
    }
    return grp;
  }

  std::string path_;
  int compress_;
  int ncid_ = 0;
  bool open_ = false;
};

}  // namespace

bool HaveNetcdf() { return true; }

std::unique_ptr<DatasetWriter> OpenNetcdf(const std::string& path, int compress) {
  return std::make_unique<NetcdfWriter>(path, compress);
}

}  // namespace vekcli
