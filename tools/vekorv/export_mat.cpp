// The MAT writer (version 5, compressed by default, or 7.3): per measurement one struct with a
// double column per channel and the structs units, descriptions, names (the channel names as
// the header gives them) and header (title, author, date, comment, file).
#include <matio.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <vector>

#include "tools/vekorv/export_writer.h"

namespace vekcli {

namespace {

// UTF-8 as UTF-16 code units, the form MATLAB keeps its characters in; a byte that is not
// part of a UTF-8 character stands for itself.
std::vector<uint16_t> Utf16(const std::string& s) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t cp = b;
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n > 1 && i + n <= s.size()) {
      cp = b & (0x3F >> (n - 1));
      for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    } else {
      n = 1;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += n;
  }
  return out;
}

// A struct of version 5 keeps its size in 32 bits, and files of 2 GiB or more in one variable
// are not read back: the bytes one measurement's struct takes, counted generously (each
// element's tag, flags, dimensions and name with their padding).
int64_t StructBytesV5(const ExportMeasurement& m) {
  auto padded = [](int64_t n) { return (n + 7) / 8 * 8; };
  auto element = [&](int64_t nameBytes, int64_t dataBytes) {
    return 8 + 16 + 16 + 8 + padded(nameBytes) + 8 + padded(dataBytes);
  };
  int64_t bytes = element(static_cast<int64_t>(m.structName.size()), 0) +
                  8 * static_cast<int64_t>(m.channels.size() + 8) * 64;
  for (const ExportChannel& ch : m.channels) {
    bytes += element(0, 8 * std::max<int64_t>(ch.c.length, 0));
    bytes += 3 * element(0, 0) + padded(static_cast<int64_t>(ch.c.unit.size())) +
             padded(static_cast<int64_t>(ch.description.size())) +
             padded(static_cast<int64_t>(ch.c.name.size())) + 3 * 64 * 8;
  }
  for (const std::string* t : {&m.title, &m.author, &m.date, &m.comment, &m.file})
    bytes += element(0, static_cast<int64_t>(t->size()));
  return bytes;
}
constexpr int64_t kStructLimitV5 = int64_t{1} << 31;

// What one struct written holds, for the look at the finished file.
struct Written {
  std::string name;
  std::vector<std::pair<std::string, int64_t>> columns;  // field, length
};

class MatWriter : public DatasetWriter {
 public:
  MatWriter(const OutputFile& out, bool v73, bool compress)
      : path_(out.path()), file_(out.temporary()), compress_(compress), v73_(v73) {
    mat_ = Mat_CreateVer(file_.c_str(), nullptr, v73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
    if (!mat_) Fail(path_, v73 ? "cannot create the MAT 7.3 file" : "cannot create the MAT file");
  }
  ~MatWriter() override {
    if (mat_) Mat_Close(mat_);
  }

  void Write(ExportMeasurement& m, const RangeReader& read, const ProgressFn& progress) override {
    if (!v73_ && StructBytesV5(m) >= kStructLimitV5)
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
    utf8_.clear();
    std::vector<const char*> fields;
    for (const ExportChannel& ch : m.channels) fields.push_back(ch.field.c_str());
    for (const std::string& f : MatReservedFields()) fields.push_back(f.c_str());
    size_t one[2] = {1, 1};
    matvar_t* s = Mat_VarCreateStruct(m.structName.c_str(), 2, one, fields.data(),
                                      static_cast<unsigned>(fields.size()));
    if (!s) Fail(path_, "cannot make the struct " + m.structName);
    std::vector<const char*> channelFields(fields.begin(), fields.begin() + m.channels.size());
    matvar_t* units = Struct("units", channelFields);
    matvar_t* descriptions = Struct("descriptions", channelFields);
    matvar_t* names = Struct("names", channelFields);
    for (size_t i = 0; i < m.channels.size(); ++i) {
      const ExportChannel& ch = m.channels[i];
      size_t dims[2] = {columns[i].size(), 1};
      Set(s, fields[i],
          Mat_VarCreate(fields[i], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, columns[i].data(),
                        MAT_F_DONT_COPY_DATA));
      Set(units, fields[i], Char(fields[i], ch.c.unit));
      Set(descriptions, fields[i], Char(fields[i], ch.description));
      Set(names, fields[i], Char(fields[i], ch.c.name));
    }
    const char* headerFields[] = {"title", "author", "date", "comment", "file"};
    matvar_t* header = Struct("header", {std::begin(headerFields), std::end(headerFields)});
    Set(header, "title", Char("title", m.title));
    Set(header, "author", Char("author", m.author));
    Set(header, "date", Char("date", m.date));
    Set(header, "comment", Char("comment", m.comment));
    Set(header, "file", Char("file", m.file));
    Set(s, "units", units);
    Set(s, "descriptions", descriptions);
    Set(s, "names", names);
    Set(s, "header", header);
    int rc = Mat_VarWrite(mat_, s, compress_ ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
    Mat_VarFree(s);
    texts_.clear();
    utf8_.clear();
    if (rc != 0) Fail(path_, "cannot write the struct " + m.structName);
    Written w{m.structName, {}};
    for (size_t i = 0; i < m.channels.size(); ++i)
      w.columns.emplace_back(m.channels[i].field, static_cast<int64_t>(columns[i].size()));
    written_.push_back(std::move(w));
  }

  void Close() override {
    int rc = Mat_Close(mat_);
    mat_ = nullptr;
    if (rc != 0) Fail(path_, "cannot finish the MAT file");
    // The library does not say when the disk took less than it wrote: the file is checked.
    if (!v73_) CheckSizeV5();
    CheckDirectory();
  }

 private:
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
  // Every struct written is read back by name, with its channels' lengths.
  void CheckDirectory() {
    mat_t* back = Mat_Open(file_.c_str(), MAT_ACC_RDONLY);
    if (!back) Fail(path_, "the MAT file written cannot be read back (is the disk full?)");
    std::string wrong;
    for (const Written& w : written_) {
      // Names and sizes only: that the bytes are all there the element walk of CheckSizeV5
      // has shown (a whole read back would cost a tenth of the export).
      matvar_t* v = Mat_VarReadNextInfo(back);
      if (!v || !v->name || w.name != v->name || v->class_type != MAT_C_STRUCT) {
        wrong = "the struct " + w.name + " is not in it";
      } else {
        for (const auto& [field, length] : w.columns) {
          matvar_t* c = Mat_VarGetStructFieldByName(v, field.c_str(), 0);
          if (!c || c->rank != 2 || static_cast<int64_t>(c->dims[0]) != length) {
            wrong = "the field " + field + " of the struct " + w.name + " is not as written";
            break;
          }
        }
        // The fields after the channels are written last: they are there when all is.
        for (const std::string& field : MatReservedFields())
          if (wrong.empty() && !Mat_VarGetStructFieldByName(v, field.c_str(), 0))
            wrong = "the field " + field + " of the struct " + w.name + " is missing";
      }
      if (v) Mat_VarFree(v);
      if (!wrong.empty()) break;
    }
    Mat_Close(back);
    if (!wrong.empty()) Fail(path_, "the MAT file written does not read back: " + wrong);
  }

  matvar_t* Struct(const char* name, std::vector<const char*> fields) {
    size_t one[2] = {1, 1};
    matvar_t* v =
        Mat_VarCreateStruct(name, 2, one, fields.data(), static_cast<unsigned>(fields.size()));
    if (!v) Fail(path_, std::string("cannot make the struct ") + name);
    return v;
  }
  // A row of characters; its bytes live in texts_ until the struct is written. Version 5
  // keeps them in UTF-8 (its miUTF8 type), 7.3 as MATLAB's UTF-16 code units.
  matvar_t* Char(const char* name, const std::string& text) {
    std::vector<uint16_t> units = Utf16(text);
    size_t dims[2] = {1, units.size()};
    if (v73_) {
      texts_.push_back(std::move(units));
      std::vector<uint16_t>& t = texts_.back();
      return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UINT16, 2, dims, t.empty() ? nullptr : t.data(),
                           MAT_F_DONT_COPY_DATA);
    }
    utf8_.push_back(text);
    std::string& t = utf8_.back();
    return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UTF8, 2, dims, t.empty() ? nullptr : t.data(),
                         MAT_F_DONT_COPY_DATA);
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
  bool v73_ = false;
  std::vector<std::vector<uint16_t>> texts_;
  std::deque<std::string> utf8_;  // a deque keeps its strings in place
  std::vector<Written> written_;
};

}  // namespace

bool HaveMat() { return true; }

std::unique_ptr<DatasetWriter> OpenMat(const OutputFile& out, bool v73, bool compress) {
  return std::make_unique<MatWriter>(out, v73, compress);
}

}  // namespace vekcli
