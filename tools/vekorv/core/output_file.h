// The files the tool writes (export, plot -o): each is written into a temporary file beside its
// final name, in the same folder, and renamed over that name only when it is complete and
// checked. A failure, or SIGINT, SIGTERM or SIGHUP, removes the temporary file, so what was at
// the name before stays untouched. A temporary file that a killed run (SIGKILL) left behind is
// removed by the next run that writes the same name.
#ifndef VEKORV_TOOLS_VEKORV_CORE_OUTPUT_FILE_H_
#define VEKORV_TOOLS_VEKORV_CORE_OUTPUT_FILE_H_

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vekcli {

// Throws a Failure with the usage exit code, "<output>: the same file as the input <input>; an
// output may not be one of the inputs", when output names the same file as one of inputs (the
// same device and inode once links are followed). Paths that do not exist are passed over.
void RefuseInputAsOutput(const std::string& output, const std::vector<std::string>& inputs);

class OutputFile {
 public:
  // Makes the temporary file beside path (which is written as given in messages). what names
  // the file in messages ("the CSV file"). sync: Commit makes the file and its name durable
  // (fsync) before it returns. Throws a Failure "<path>: cannot write <what>: <reason>". An
  // output that exists and is no regular file (a device such as /dev/null, a pipe) is written
  // directly, as there is nothing to keep.
  OutputFile(const std::string& path, const std::string& what, bool sync);
  // Removes the temporary file unless Commit has succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The output as given.
  const std::string& path() const { return path_; }
  // The file to write: the temporary file (for writers that open a file by name).
  const std::string& temporary() const { return temporary_; }
  // A binary stream on the temporary file, opened at the first call.
  std::ostream& stream();
  // Closes the stream when it was opened, checks that everything reached the file, and renames
  // the temporary file over the output. Throws a Failure naming the output.
  void Commit();

 private:
  void Remove();

  std::string path_;
  std::string what_;
  std::string final_;      // where the temporary file is renamed to (links followed)
  std::string temporary_;  // the file written
  bool direct_ = false;    // written in place (not a regular file)
  bool sync_ = false;
  bool done_ = false;
  int slot_ = -1;  // in the list the signal handler removes
  std::unique_ptr<std::ofstream> stream_;
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_OUTPUT_FILE_H_
