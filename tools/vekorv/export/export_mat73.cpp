// The MAT 7.3 writer: an HDF5 file behind a 512-byte block that holds the MAT header text, one
// group per struct, as MATLAB lays out its own: a double column of N values is a dataset of
// (1, N), a character row of n UTF-16 code units one of (n, 1) uint16 with MATLAB_int_decode 2,
// an empty value the dataset of its dimensions with MATLAB_empty, and every item names its
// class in MATLAB_class. The values are written range by range into chunks of kExportRange
// values, deflated at the level asked, so memory stays that of one range.
#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "tools/vekorv/export/export_mat_struct.h"
#include "tools/vekorv/export/export_writer.h"

namespace vekcli {

namespace {

// The constructor opens the file, Write adds one struct per call, and Close must come last: it
// ends the HDF5 file, fills in the header and reads the result back against written_. The code
// after each Fail or Check counts on a failure not returning.
class Mat73Writer : public DatasetWriter {
 public:
  Mat73Writer(const OutputFile& out, int compress)
      : path_(out.path()), file_name_(out.temporary()), compress_(compress) {
    // Stops HDF5 from printing its own error stack; failures are told through Fail instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    if (fcpl < 0 || H5Pset_userblock(fcpl, 512) < 0) Fail(path_, "cannot create the MAT 7.3 file");
    file_ = H5Fcreate(file_name_.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    H5Pclose(fcpl);
    if (file_ < 0) Fail(path_, "cannot create the MAT 7.3 file");
  }
  ~Mat73Writer() override {
    // Close sets file_ to -1, so this acts only when the writer is dropped without it.
    if (file_ >= 0) H5Fclose(file_);
  }

  void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) override {
    // The group gets its full list of field names before any field exists, so what is created
    // below has to match MatStructFields.
    hid_t s = Struct(file_, m.structName, MatStructFields(m));
    std::vector<double> buffer;
    int64_t done = 0;
    for (ExportChannel& ch : m.channels) {
      const int64_t n = std::max<int64_t>(ch.c.length, 0);
      // A chunk of length 0 is not allowed in HDF5, so a channel without values takes the form of
      // an empty 0 by 1 double.
      if (n == 0) {
        Empty(s, ch.field, "double", {0, 1});
        continue;
      }
      const hsize_t dims[2] = {1, static_cast<hsize_t>(n)};
      // HDF5 refuses a chunk larger than a dataset of fixed size, so a channel shorter than
      // kExportRange gets one chunk of its own length.
      const hsize_t chunk[2] = {1, static_cast<hsize_t>(std::min<int64_t>(n, kExportRange))};
      hid_t space = H5Screate_simple(2, dims, nullptr);
      hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
      // Shuffle groups the bytes of the doubles by position, which helps deflate; at level 0 both
      // filters are left out.
      Check(space >= 0 && dcpl >= 0 && H5Pset_chunk(dcpl, 2, chunk) >= 0 &&
                (compress_ == 0 ||
                 (H5Pset_shuffle(dcpl) >= 0 && H5Pset_deflate(dcpl, compress_) >= 0)),
            "cannot define " + ch.field);
      // Chunks are written whole and in order: a cache of two keeps memory small.
      hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
      // The cache has 11 hash slots and room for two chunks of doubles; 1.0 lets chunks already
      // fully written go first.
      H5Pset_chunk_cache(dapl, 11, 2 * chunk[1] * sizeof(double), 1.0);
      hid_t d = H5Dcreate2(s, ch.field.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, dapl);
      H5Pclose(dcpl);
      H5Pclose(dapl);
      Check(d >= 0, "cannot define " + ch.field);
      Class(d, "double");
      buffer.resize(static_cast<size_t>(chunk[1]));
      // Ranges begin at multiples of the chunk length, so each write fills one chunk and none has
      // to be inflated and packed again. With n = 2 * kExportRange + 5 the last round has k = 5.
      for (int64_t first = 0; first < n; first += kExportRange) {
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(kExportRange, n - first));
        read(ch, first, k, buffer.data());
        const hsize_t start[2] = {0, static_cast<hsize_t>(first)};
        const hsize_t count[2] = {1, static_cast<hsize_t>(k)};
        hid_t mem = H5Screate_simple(2, count, nullptr);
        // mem describes the k values in the buffer, the selection in space where they go in the
        // file. A failed selection stops the chain before anything is written.
        bool ok = mem >= 0 &&
                  H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                  H5Dwrite(d, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, buffer.data()) >= 0;
        if (mem >= 0) H5Sclose(mem);
        if (!ok) {
          H5Dclose(d);
          H5Sclose(space);
          Fail(path_, "cannot write the values of " + ch.c.label);
        }
        // Counts across all channels of the measurement, not within one.
        done += k;
        progress(done);
      }
      H5Dclose(d);
      H5Sclose(space);
    }
    for (const MatTexts::Struct& sub : MakeMatTexts(m).structs) {
      std::vector<std::string> fields;
      for (const auto& f : sub.fields) fields.push_back(f.first);
      hid_t g = Struct(s, sub.name, fields);
      for (const auto& [field, value] : sub.fields) {
        if (value.isNumber) {
          Number(g, field, value.number);
        } else {
          Char(g, field, value.text);
        }
      }
      H5Gclose(g);
    }
    Check(H5Gclose(s) >= 0, "cannot write the struct " + m.structName);
    // Recorded only after the group has closed without error; CheckMatBack then expects this
    // struct with these column lengths.
    written_.push_back(WrittenStruct(m));
  }

  void Close() override {
    herr_t rc = H5Fclose(file_);
    // Set before the result is checked, so that a failure does not make the destructor close the
    // file again.
    file_ = -1;
    if (rc < 0) Fail(path_, "cannot finish the MAT 7.3 file");
    // The header text in the block before the HDF5 data, as MATLAB writes it.
    char header[128];
    std::memset(header, ' ', 116);
    std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", std::gmtime(&now));
    // The text takes 95 bytes with a date of 24 characters; the blanks set above fill the rest of
    // the 116.
    std::string text = std::string("MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: ") + when +
                       " HDF5 schema 1.00 .";
    std::memcpy(header, text.data(), std::min<size_t>(text.size(), 116));
    std::memset(header + 116, 0, 8);
    header[124] = 0x00;
    header[125] = 0x02;
    header[126] = 'I';
    header[127] = 'M';
    // Opened for both reading and writing because writing alone would empty the file. The header
    // lands at byte 0, inside the user block, and HDF5 must have closed the file by now.
    std::fstream f(file_name_, std::ios::in | std::ios::out | std::ios::binary);
    f.write(header, sizeof header);
    f.flush();
    f.close();
    // One check is enough: a failed open, write, flush or close each leaves the stream in a failed
    // state.
    if (!f) Fail(path_, "cannot write the MAT header");
    CheckMatBack(path_, file_name_, written_);
  }

 private:
  void Check(bool ok, const std::string& what) {
    if (!ok) Fail(path_, what);
  }
  // A fixed-length ASCII text attribute.
  void TextAttribute(hid_t item, const char* name, const std::string& value) {
    hid_t type = H5Tcopy(H5T_C_S1);
    // The length excludes a terminating zero, and HDF5 accepts no size of 0, so value must not be
    // empty.
    H5Tset_size(type, value.size());
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t a = H5Acreate2(item, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = a >= 0 && H5Awrite(a, type, value.data()) >= 0;
    if (a >= 0) H5Aclose(a);
    H5Sclose(space);
    H5Tclose(type);
    Check(ok, std::string("cannot write the attribute ") + name);
  }
  // type describes both the stored attribute and the memory at value, so T has to match it, as
  // int32_t does H5T_STD_I32LE.
  template <typename T>
  void NumberAttribute(hid_t item, const char* name, hid_t type, T value) {
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t a = H5Acreate2(item, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = a >= 0 && H5Awrite(a, type, &value) >= 0;
    if (a >= 0) H5Aclose(a);
    H5Sclose(space);
    Check(ok, std::string("cannot write the attribute ") + name);
  }
  void Class(hid_t item, const char* matlabClass) {
    TextAttribute(item, "MATLAB_class", matlabClass);
  }
  // A struct: a group with its field names in order (MATLAB_fields, variable-length texts).
  hid_t Struct(hid_t parent, const std::string& name, const std::vector<std::string>& fields) {
    // The group is returned open, and the caller has to close it.
    hid_t g = H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    Check(g >= 0, "cannot make the struct " + name);
    Class(g, "struct");
    hid_t ch = H5Tcopy(H5T_C_S1);
    H5Tset_size(ch, 1);
    hid_t type = H5Tvlen_create(ch);
    std::vector<hvl_t> names;
    // The entries point into the strings of fields without copying them, so fields must stay
    // unchanged until H5Awrite is done; the cast is needed only because hvl_t holds a plain
    // pointer.
    for (const std::string& f : fields) names.push_back({f.size(), const_cast<char*>(f.data())});
    const hsize_t n = names.size();
    hid_t space = H5Screate_simple(1, &n, nullptr);
    hid_t a = H5Acreate2(g, "MATLAB_fields", type, space, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = a >= 0 && H5Awrite(a, type, names.data()) >= 0;
    if (a >= 0) H5Aclose(a);
    H5Sclose(space);
    H5Tclose(type);
    H5Tclose(ch);
    Check(ok, "cannot name the fields of " + name);
    return g;
  }
  // An empty value of a class: the dataset of its dimensions.
  void Empty(hid_t parent, const std::string& name, const char* matlabClass,
             std::vector<uint64_t> dims) {
    // The dimensions are themselves the data: {0, 1} is stored as a list of two integers, 0 and 1.
    // MATLAB_empty tells a reader not to take them for values.
    const hsize_t n = dims.size();
    hid_t space = H5Screate_simple(1, &n, nullptr);
    hid_t d = H5Dcreate2(parent, name.c_str(), H5T_STD_U64LE, space, H5P_DEFAULT, H5P_DEFAULT,
                         H5P_DEFAULT);
    bool ok =
        d >= 0 && H5Dwrite(d, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, dims.data()) >= 0;
    H5Sclose(space);
    Check(ok, "cannot write " + name);
    Class(d, matlabClass);
    NumberAttribute<uint8_t>(d, "MATLAB_empty", H5T_STD_U8LE, 1);
    H5Dclose(d);
  }
  // For values written in one piece, without chunks or compression. dims must hold two entries.
  void Small(hid_t parent, const std::string& name, hid_t fileType, hid_t memType,
             const hsize_t* dims, const void* data, const char* matlabClass) {
    hid_t space = H5Screate_simple(2, dims, nullptr);
    hid_t d =
        H5Dcreate2(parent, name.c_str(), fileType, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    bool ok = d >= 0 && H5Dwrite(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0;
    H5Sclose(space);
    Check(ok, "cannot write " + name);
    Class(d, matlabClass);
    if (std::strcmp(matlabClass, "char") == 0)
      NumberAttribute<int32_t>(d, "MATLAB_int_decode", H5T_STD_I32LE, 2);
    H5Dclose(d);
  }
  void Char(hid_t parent, const std::string& name, const std::string& text) {
    std::vector<uint16_t> units = Utf16(text);
    if (units.empty()) return Empty(parent, name, "char", {0, 0});
    // HDF5 lists dimensions in the reverse of MATLAB's order, so "Speed", five code units, is
    // stored as (5, 1) and is a 1 by 5 row in MATLAB.
    const hsize_t dims[2] = {units.size(), 1};
    Small(parent, name, H5T_STD_U16LE, H5T_NATIVE_UINT16, dims, units.data(), "char");
  }
  void Number(hid_t parent, const std::string& name, double v) {
    // Only NaN differs from itself; it is stored as an empty 0 by 0 double.
    if (v != v) return Empty(parent, name, "double", {0, 0});
    const hsize_t dims[2] = {1, 1};
    Small(parent, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, dims, &v, "double");
  }

  std::string path_;       // the output, for messages
  std::string file_name_;  // the file written
  int compress_;
  hid_t file_ = -1;
  std::vector<MatWritten> written_;
};

}  // namespace

// compress must be 0 to 9 here, the range deflate takes; OpenMat turns a negative level into 6
// before calling.
std::unique_ptr<DatasetWriter> OpenMat73(const OutputFile& out, int compress) {
  return std::make_unique<Mat73Writer>(out, compress);
}

}  // namespace vekcli
