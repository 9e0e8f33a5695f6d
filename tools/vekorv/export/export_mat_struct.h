// What a measurement's MAT struct holds besides its channels' columns, for both MAT writers:
// the structs units, descriptions, names (the channel names as the header gives them),
// time_channels (the field of the channel that gives each channel's time, "" for none) and
// header (title, author, date, start, datenum, comment, file).
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_MAT_STRUCT_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_MAT_STRUCT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/vekorv/export/export_dataset.h"
#include "tools/vekorv/export/export_writer.h"

namespace vekcli {

struct MatValue {
  bool isNumber = false;
  std::string text;   // UTF-8
  double number = 0;  // NaN: an empty double
};

struct MatTexts {
  struct Struct {
    std::string name;
    std::vector<std::pair<std::string, MatValue>> fields;
  };
  std::vector<Struct> structs;  // in the order of MatReservedFields()
};

// The fields of the measurement's struct: its channels', then MatReservedFields().
std::vector<std::string> MatStructFields(const ExportMeasurement& m);

// The reserved structs of a measurement.
MatTexts MakeMatTexts(const ExportMeasurement& m);

// UTF-8 as UTF-16 code units, the form MATLAB keeps its characters in; a byte that is not
// part of a UTF-8 character stands for itself.
std::vector<uint16_t> Utf16(const std::string& s);

// What one struct written holds, for the look at the finished file.
struct MatWritten {
  std::string name;
  std::vector<std::pair<std::string, int64_t>> columns;  // field, length
};
MatWritten WrittenStruct(const ExportMeasurement& m);

// Reads the finished file back through matio: every struct written, by name and in order, with
// its channels' lengths and the fields after them. The libraries do not always say when the
// disk took less than they wrote. Throws a Failure naming path (the output).
void CheckMatBack(const std::string& path, const std::string& file,
                  const std::vector<MatWritten>& written);

// The MAT 7.3 writer (export_mat73.cpp).
std::unique_ptr<DatasetWriter> OpenMat73(const OutputFile& out, int compress);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_MAT_STRUCT_H_
