// A CSV writer that keeps one buffer and hands it to the stream in large pieces, so an export
// costs little beyond formatting the numbers.
#ifndef VEKORV_TOOLS_VEKORV_CSV_H_
#define VEKORV_TOOLS_VEKORV_CSV_H_

#include <ostream>
#include <string>
#include <vector>

namespace vekcli {

// How an undefined value (the driver's stand-in for a missing one) is written.
enum class UndefinedAs {
  kEmpty,  // an empty field
  kNan,    // the text "nan"
  kRaw,    // the stand-in number itself (1.1111111e+300)
  kNoValue,  // the channel's own NoValue (export puts it in place before writing; the writer
             // then writes it as kRaw does)
};

// Formats rows [begin, end) of columns side by side, one line per row, and appends them to out:
// value k of column c is columns[c][k] when k < counts[c], an empty field otherwise (a channel
// that has ended). Numbers and the undefined value as CsvWriter::Number writes them. Pieces of
// rows may be formatted on several threads at once and joined in order.
void FormatRows(const std::vector<const double*>& columns, const std::vector<int32_t>& counts,
                int32_t begin, int32_t end, UndefinedAs undefined, std::string* out);

class CsvWriter {
 public:
  // out must outlive the writer; the writer flushes when it dies.
  explicit CsvWriter(std::ostream& out, UndefinedAs undefined = UndefinedAs::kEmpty);
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // One text field, quoted when it holds a comma, a double quote or a line break.
  void Text(const std::string& field);
  // One number in its shortest exact form, or the undefined form for the stand-in value.
  void Number(double value);
  // An empty field (a channel that has ended).
  void Empty();
  // Ends the row. A row of one empty field is written as "", so it is not read as no row.
  void EndRow();
  // Text already in CSV form (whole rows), after what was written before.
  void Rows(const std::string& rows);
  // Hands the buffer to the stream; false when the stream has failed.
  bool Flush();

 private:
  void Separate();
  std::ostream& out_;
  UndefinedAs undefined_;
  std::string buffer_;
  bool rowStarted_ = false;
  int fields_ = 0;          // fields of the current row
  bool lastEmpty_ = false;  // the last field written was empty
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CSV_H_
