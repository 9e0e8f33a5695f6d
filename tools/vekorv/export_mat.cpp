// The MAT 5 writer: per measurement one struct with a double column per channel and the
// structs of export_mat_struct.h. Texts are UTF-16 characters, so that every element's size
// counts what it holds. Version 7.3 is export_mat73.cpp.
#include <matio.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <vector>

#include "tools/vekorv/export_mat_struct.h"
#include "tools/vekorv/export_writer.h"

namespace vekcli {

namespace {

class MatWriter : public DatasetWriter {
 public:
  MatWriter(const OutputFile& out, bool compress)
      : path_(out.path()), file_(out.temporary()), compress_(compress) {
    mat_ = Mat_CreateVer(file_.c_str(), nullptr, MAT_FT_MAT5);
    if (!mat_) Fail(path_, "cannot create the MAT file");
  }
  ~MatWriter() override {
    if (mat_) Mat_Close(mat_);
  }

  void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) override {
    // Every channel's values first: the struct is written in one piece.
    std::vector<std::vector<double>> columns(m.channels.size());
    int64_t done = 0;
    for (size_t i = 0; i < m.channels.size(); ++i) {
      ExportChannel& ch = m.channels[i];
      columns[i].resize(static_cast<size_t>(std::max<int64_t>(ch.c.length, 0)));
      for (int64_t first = 0; first < ch.c.length; first += kExportRange) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(kExportRange, ch.c.length - first));
        read(ch, first, n, columns[i].data() + first);
        done += n;
        progress(done);
      }
    }
    texts_.clear();
    const std::vector<std::string> names = MatStructFields(m);
    std::vector<const char*> fields;
    for (const std::string& f : names) fields.push_back(f.c_str());
    size_t one[2] = {1, 1};
    matvar_t* s = Mat_VarCreateStruct(m.structName.c_str(), 2, one, fields.data(),
                                      static_cast<unsigned>(fields.size()));
    if (!s) Fail(path_, "cannot make the struct " + m.structName);
    for (size_t i = 0; i < m.channels.size(); ++i) {
      size_t dims[2] = {columns[i].size(), 1};
      Set(s, fields[i],
          Mat_VarCreate(fields[i], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, columns[i].data(),
                        MAT_F_DONT_COPY_DATA));
    }
    for (const MatTexts::Struct& sub : MakeMatTexts(m).structs) {
      std::vector<const char*> subFields;
      for (const auto& f : sub.fields) subFields.push_back(f.first.c_str());
      matvar_t* v = Struct(sub.name.c_str(), subFields);
      for (const auto& [field, value] : sub.fields)
        Set(v, field.c_str(),
            value.isNumber ? Number(field.c_str(), value.number) : Char(field.c_str(), value.text));
      Set(s, sub.name.c_str(), v);
    }
    int rc = Mat_VarWrite(mat_, s, compress_ ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
    Mat_VarFree(s);
    texts_.clear();
    numbers_.clear();
    if (rc != 0) Fail(path_, "cannot write the struct " + m.structName);
  }

  void Close() override {
    int rc = Mat_Close(mat_);
    mat_ = nullptr;
    if (rc != 0) Fail(path_, "cannot finish the MAT file");
  }

 private:
  matvar_t* Struct(const char* name, std::vector<const char*> fields) {
    size_t one[2] = {1, 1};
    matvar_t* v =
        Mat_VarCreateStruct(name, 2, one, fields.data(), static_cast<unsigned>(fields.size()));
    if (!v) Fail(path_, std::string("cannot make the struct ") + name);
    return v;
  }
  // A row of UTF-16 characters; its code units live in texts_ until the struct is written.
  matvar_t* Char(const char* name, const std::string& text) {
    texts_.push_back(Utf16(text));
    std::vector<uint16_t>& t = texts_.back();
    size_t dims[2] = {t.empty() ? 0u : 1u, t.size()};
    return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT16, 2, dims, t.empty() ? nullptr : t.data(),
                         MAT_F_DONT_COPY_DATA);
  }
  // A double, or an empty one for NaN.
  matvar_t* Number(const char* name, double v) {
    numbers_.push_back(v);
    size_t dims[2] = {v == v ? 1u : 0u, v == v ? 1u : 0u};
    return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                         v == v ? &numbers_.back() : nullptr, MAT_F_DONT_COPY_DATA);
  }
  void Set(matvar_t* s, const char* field, matvar_t* value) {
    if (!value) Fail(path_, std::string("cannot make the field ") + field);
    // Every field starts empty, so no earlier value comes back to be freed.
    Mat_VarSetStructFieldByName(s, field, 0, value);
  }

  std::string path_;  // the output, for messages
  std::string file_;  // the file written
  bool compress_;
  mat_t* mat_ = nullptr;
  std::deque<std::vector<uint16_t>> texts_;  // a deque keeps its items in place
  std::deque<double> numbers_;
};

}  // namespace

bool HaveMat() { return true; }

std::unique_ptr<DatasetWriter> OpenMat(const OutputFile& out, bool v73, int compress) {
  // The default level is zlib's own; MAT 5 deflates at that level whatever is asked above 0.
  if (v73) return OpenMat73(out, compress < 0 ? 6 : compress);
  return std::make_unique<MatWriter>(out, compress != 0);
}

}  // namespace vekcli
