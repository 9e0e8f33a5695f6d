#include "tools/vekorv/csv.h"

#include "tools/vekorv/text.h"

namespace vekcli {

namespace {
constexpr size_t kFlushSize = 1 << 20;
}

CsvWriter::CsvWriter(std::ostream& out, UndefinedAs undefined) : out_(out), undefined_(undefined) {
  buffer_.reserve(kFlushSize + 4096);
}

CsvWriter::~CsvWriter() { Flush(); }

void CsvWriter::Separate() {
  if (rowStarted_) buffer_.push_back(',');
  rowStarted_ = true;
}

void CsvWriter::Text(const std::string& field) {
  Separate();
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    buffer_ += field;
    return;
  }
  buffer_.push_back('"');
  for (char c : field) {
    if (c == '"') buffer_.push_back('"');
    buffer_.push_back(c);
  }
  buffer_.push_back('"');
}

void CsvWriter::Number(double value) {
  Separate();
  if (value == kUndefined && undefined_ != UndefinedAs::kRaw) {
    if (undefined_ == UndefinedAs::kNan) buffer_ += "nan";
    return;
  }
  AppendShortest(value, &buffer_);
}

void CsvWriter::Empty() { Separate(); }

void CsvWriter::EndRow() {
  buffer_.push_back('\n');
  rowStarted_ = false;
  if (buffer_.size() >= kFlushSize) Flush();
}

bool CsvWriter::Flush() {
  if (!buffer_.empty()) {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  return static_cast<bool>(out_);
}

}  // namespace vekcli
