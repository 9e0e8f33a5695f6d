// The MAT 5 writer: per measurement one struct with a double column per channel and the
// structs of export_mat_struct.h. Texts are UTF-16 characters, so that every element's size
// counts what it holds. Version 7.3 is export_mat73.cpp.
#include <matio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <vector>

#include "tools/vekorv/export/export_mat_struct.h"
#include "tools/vekorv/export/export_writer.h"

namespace vekcli {

namespace {

// A struct of version 5 keeps its size in 32 bits, and files of 2 GiB or more in one variable
// are not read back: the bytes one measurement's struct takes, counted generously (each
// element's tag, flags, dimensions and name with their padding; texts as UTF-16).
int64_t StructBytesV5(const ExportMeasurement& m) {
  auto padded = [](int64_t n) { return (n + 7) / 8 * 8; };
  auto element = [&](int64_t nameBytes, int64_t dataBytes) {
    return 8 + 16 + 16 + 8 + padded(nameBytes) + 8 + padded(dataBytes);
  };
  auto text = [&](const std::string& t) { return element(0, 2 * static_cast<int64_t>(t.size())); };
  int64_t bytes = element(static_cast<int64_t>(m.structName.size()), 0) +
                  8 * static_cast<int64_t>(m.channels.size() + 8) * 64;
  for (const ExportChannel& ch : m.channels) {
    bytes += element(0, 8 * std::max<int64_t>(ch.c.length, 0));
    bytes += text(ch.c.unit) + text(ch.description) + text(ch.c.name) + text(ch.field) + 4 * 64 * 8;
  }
  for (const std::string* t : {&m.title, &m.author, &m.date, &m.start, &m.comment, &m.file})
    bytes += text(*t);
  return bytes + element(0, 8);
}
constexpr int64_t kStructLimitV5 = int64_t{1} << 31;

class MatWriter : public DatasetWriter {
 public:
  // level: 0 uncompressed, -1 or 6 zlib's default (matio's own), 1-9 that level.
  MatWriter(const OutputFile& out, int level)
      : path_(out.path()), file_(out.temporary()), level_(level) {
    mat_ = Mat_CreateVer(file_.c_str(), nullptr, MAT_FT_MAT5);
    if (!mat_) Fail(path_, "cannot create the MAT file");
  }
  ~MatWriter() override {
    if (mat_) Mat_Close(mat_);
  }

  void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) override {
    if (StructBytesV5(m) >= kStructLimitV5)
      Fail(path_, m.label + " takes 2 GiB or more, more than a MAT 5 variable holds; "
                            "--mat73 writes it");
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
    // matio deflates at zlib's default level only; any other level is applied on Close.
    const bool own = level_ < 0 || level_ == kMatioLevel;
    int rc = Mat_VarWrite(mat_, s, own ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
    Mat_VarFree(s);
    texts_.clear();
    numbers_.clear();
    if (rc != 0) Fail(path_, "cannot write the struct " + m.structName);
    written_.push_back(WrittenStruct(m));
  }

  void Close() override {
    int rc = Mat_Close(mat_);
    mat_ = nullptr;
    if (rc != 0) Fail(path_, "cannot finish the MAT file");
    // The library does not say when the disk took less than it wrote: the file is checked.
    CheckSizeV5();
    if (level_ > 0 && level_ != kMatioLevel) {
      DeflateElements();
      CheckSizeV5();
    }
    CheckMatBack(path_, file_, written_);
  }

 private:
  // Deflates every element of the finished file at level_, in place: each is read whole (one
  // struct, as large as the values Write held) and written back from where the elements before
  // it ended, as a compressed element where that is smaller, else as it was. So no write ever
  // reaches bytes not yet read.
  void DeflateElements() {
    std::FILE* f = std::fopen(file_.c_str(), "r+b");
    if (!f) Fail(path_, "cannot reopen the MAT file");
    int64_t read = 128, write = 128;
    std::vector<unsigned char> element, packed;
    bool ok = true;
    unsigned char tag[8];
    while (ok && fseeko(f, read, SEEK_SET) == 0 && std::fread(tag, 1, 8, f) == 8) {
      uint32_t type = 0, bytes = 0;
      std::memcpy(&type, tag, 4);  // written in this machine's order, as matio does
      std::memcpy(&bytes, tag + 4, 4);
      int64_t size = 8 + static_cast<int64_t>(bytes);
      if (type == 14) size = (size + 7) / 8 * 8;
      element.resize(static_cast<size_t>(size));
      ok = fseeko(f, read, SEEK_SET) == 0 &&
           std::fread(element.data(), 1, element.size(), f) == element.size();
      if (!ok) break;
      read += size;
      const unsigned char* out = element.data();
      size_t outSize = element.size();
      if (type == 14) {
        uLongf n = compressBound(static_cast<uLong>(8 + bytes));
        packed.resize(8 + n);
        if (compress2(packed.data() + 8, &n, element.data(), 8 + bytes, level_) == Z_OK &&
            8 + n < element.size()) {
          const uint32_t compressed = 15, packedBytes = static_cast<uint32_t>(n);
          std::memcpy(packed.data(), &compressed, 4);
          std::memcpy(packed.data() + 4, &packedBytes, 4);
          out = packed.data();
          outSize = 8 + n;
        }
      }
      ok = fseeko(f, write, SEEK_SET) == 0 && std::fwrite(out, 1, outSize, f) == outSize;
      write += static_cast<int64_t>(outSize);
    }
    ok = ok && std::fflush(f) == 0 && ftruncate(fileno(f), write) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) Fail(path_, "cannot compress the MAT file (is the disk full?)");
  }
  // The elements of a version 5 file, one after another from byte 128, must end where the file
  // ends, one per struct written.
  void CheckSizeV5() {
    std::FILE* f = std::fopen(file_.c_str(), "rb");
    if (!f) Fail(path_, "cannot read the MAT file back");
    unsigned char head[128];
    bool ok = std::fread(head, 1, sizeof head, f) == sizeof head;
    const bool swapped = ok && head[126] == 'M' && head[127] == 'I';
    int64_t at = 128, elements = 0;
    unsigned char tag[8];
    while (ok && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(tag, 1, 8, f) == 8) {
      auto word = [&](int k) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
          v |= static_cast<uint32_t>(tag[k + (swapped ? 3 - b : b)]) << (8 * b);
        return v;
      };
      const uint32_t type = word(0), bytes = word(4);
      at += 8 + static_cast<int64_t>(bytes);
      if (type == 14) at = (at + 7) / 8 * 8;  // an uncompressed matrix is padded to 8 bytes
      ++elements;
    }
    std::fseek(f, 0, SEEK_END);
    const int64_t size = std::ftell(f);
    std::fclose(f);
    if (!ok || at != size || elements != static_cast<int64_t>(written_.size()))
      Fail(path_, "the MAT file holds " + std::to_string(size) +
                      " bytes, fewer than were written (is the disk full?)");
  }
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
  static constexpr int kMatioLevel = 6;  // zlib's default, at which matio deflates
  int level_;
  mat_t* mat_ = nullptr;
  std::deque<std::vector<uint16_t>> texts_;  // a deque keeps its items in place
  std::deque<double> numbers_;
  std::vector<MatWritten> written_;
};

}  // namespace

MatWritten WrittenStruct(const ExportMeasurement& m) {
  MatWritten w{m.structName, {}};
  for (const ExportChannel& ch : m.channels)
    w.columns.emplace_back(ch.field, std::max<int64_t>(ch.c.length, 0));
  return w;
}

void CheckMatBack(const std::string& path, const std::string& file,
                  const std::vector<MatWritten>& written) {
  mat_t* back = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
  if (!back) Fail(path, "the MAT file written cannot be read back (is the disk full?)");
  // Names and sizes only: that the bytes of a version 5 file are all there its element walk has
  // shown (a whole read back would cost a tenth of the export). Version 7.3 (an HDF5 file) gives
  // its structs in the order of its own index, not as written: each is known by its name, and
  // let go as soon as it is looked at (each one read holds tens of KiB).
  std::map<std::string, const MatWritten*> expected;
  for (const MatWritten& w : written) expected.emplace(w.name, &w);
  std::string wrong;
  while (wrong.empty() && !expected.empty()) {
    matvar_t* v = Mat_VarReadNextInfo(back);
    if (!v) break;
    auto it = v->name ? expected.find(v->name) : expected.end();
    if (it != expected.end()) {
      const MatWritten& w = *it->second;
      if (v->class_type != MAT_C_STRUCT) wrong = "the struct " + w.name + " is not in it";
      for (const auto& [field, length] : w.columns) {
        if (!wrong.empty()) break;
        matvar_t* c = Mat_VarGetStructFieldByName(v, field.c_str(), 0);
        if (!c || c->rank != 2 || static_cast<int64_t>(c->dims[0]) != length)
          wrong = "the field " + field + " of the struct " + w.name + " is not as written";
      }
      // The fields after the channels are written last: they are there when all is.
      for (const std::string& field : MatReservedFields())
        if (wrong.empty() && !Mat_VarGetStructFieldByName(v, field.c_str(), 0))
          wrong = "the field " + field + " of the struct " + w.name + " is missing";
      expected.erase(it);
    }
    Mat_VarFree(v);
  }
  // The first one written of those not found.
  for (const MatWritten& w : written)
    if (wrong.empty() && expected.count(w.name)) wrong = "the struct " + w.name + " is not in it";
  Mat_Close(back);
  if (!wrong.empty()) Fail(path, "the MAT file written does not read back: " + wrong);
}

bool HaveMat() { return true; }

std::unique_ptr<DatasetWriter> OpenMat(const OutputFile& out, bool v73, int compress) {
  // The default level is zlib's own.
  if (v73) return OpenMat73(out, compress < 0 ? 6 : compress);
  return std::make_unique<MatWriter>(out, compress);
}

}  // namespace vekcli
