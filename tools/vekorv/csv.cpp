/*
 * Builds CSV text in memory and passes it to a stream once about 1 MiB has gathered. Fields go
 * through Separate, which places commas and tracks the state EndRow needs to mark a row of one
 * empty field. FormatRows makes whole rows without a writer, and Rows adds them behind what is
 * already buffered.
 */
#include "tools/vekorv/csv.h"

#include <charconv>

#include "tools/vekorv/core/text.h"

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
  ++fields_;
  // Cleared for each new field, so a method that writes an empty one must set it after calling
  // Separate.
  lastEmpty_ = false;
}

void CsvWriter::Text(const std::string& field) {
  Separate();
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    buffer_ += field;
    lastEmpty_ = field.empty();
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
    if (undefined_ == UndefinedAs::kNan)
      buffer_ += "nan";
    else
      lastEmpty_ = true;
    return;
  }
  AppendShortest(value, &buffer_);
}

void CsvWriter::Rows(const std::string& rows) {
  // Buffered text has to leave first, because a large piece is written straight to the stream
  // below and would otherwise overtake it.
  if (buffer_.size() + rows.size() > kFlushSize) Flush();
  if (rows.size() >= kFlushSize) {
    out_.write(rows.data(), static_cast<std::streamsize>(rows.size()));
  } else {
    buffer_ += rows;
  }
}

void FormatRows(const std::vector<const double*>& columns, const std::vector<int32_t>& counts,
                int32_t begin, int32_t end, UndefinedAs undefined, std::string* out) {
  if (end <= begin) return;
  // Room for the longest number (24 characters) and a separator per field, then cut to size.
  const size_t start = out->size();
  const size_t fields = columns.size() ? columns.size() : 1;
  // The 3 extra characters per row hold the line feed and the pair of quotes that a lone empty
  // field gets. The loop writes through a raw pointer without bounds checks, so any longer output
  // needs more room here.
  out->resize(start + static_cast<size_t>(end - begin) * (fields * 25 + 3));
  char* p = out->data() + start;
  const bool lone = columns.size() == 1;
  for (int32_t k = begin; k < end; ++k) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) *p++ = ',';
      bool empty = true;
      if (k < counts[c]) {
        double v = columns[c][k];
        if (v != kUndefined || undefined == UndefinedAs::kRaw) {
          p = std::to_chars(p, p + 25, v).ptr;
          empty = false;
        } else if (undefined == UndefinedAs::kNan) {
          *p++ = 'n', *p++ = 'a', *p++ = 'n';
          empty = false;
        }
      }
      if (empty && lone) *p++ = '"', *p++ = '"';
    }
    *p++ = '\n';
  }
  out->resize(static_cast<size_t>(p - out->data()));
}

void CsvWriter::Empty() {
  Separate();
  lastEmpty_ = true;
}

void CsvWriter::EndRow() {
  if (fields_ == 1 && lastEmpty_) buffer_ += "\"\"";
  buffer_.push_back('\n');
  rowStarted_ = false;
  fields_ = 0;
  lastEmpty_ = false;
  if (buffer_.size() >= kFlushSize) Flush();
}

bool CsvWriter::Flush() {
  if (!buffer_.empty()) {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    // The text is dropped even when the write failed; a second Flush does not send it again.
    buffer_.clear();
  }
  return static_cast<bool>(out_);
}

}  // namespace vekcli
