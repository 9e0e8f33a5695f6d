// The model file: the temporary file into which the library writes the model text once per
// process, and the short tag that names it for the host.
//
// Everything here lives in the global namespace and is used from the host's thread only.
#ifndef VEKORV_MODEL_MODEL_FILE_H_
#define VEKORV_MODEL_MODEL_FILE_H_

#include <cstdio>
#include <functional>
#include <string>

#include "vekorv/abi.h"

// One model file. The process has one (ProcessModelFile), shared by every driver object of both
// kinds; further objects exist only in tests. Not copyable: it owns an open stream and, once
// written, the file on disk, which it deletes when it dies.
class ToModelFile {
 public:
  // Makes a new empty file for the model and answers its full path; "" when none can be made.
  using NameSource = std::function<std::string()>;
  // Opens a path for writing, truncating the file; null when it cannot be opened.
  using Opener = std::function<std::FILE*(const std::string& path)>;

  // A file in the user's temporary folder whose name begins with "EXP", opened in binary mode
  // (line ends are written as carriage return and line feed by Push itself).
  ToModelFile();
  // The same with other sources of names and streams; both must be callable.
  ToModelFile(NameSource names, Opener opener);
  // Closes the stream and deletes the file when there is one.
  ~ToModelFile();
  ToModelFile(const ToModelFile&) = delete;
  ToModelFile& operator=(const ToModelFile&) = delete;

  // Writes text, each line feed as carriage return and line feed, and nothing else. With no file
  // yet, a new one is made and opened first; when that fails the text is dropped and the name
  // stays empty, so the next Push starts again with a new name (a file that was made but could
  // not be opened is deleted, so failures leave nothing behind).
  void Push(const std::string& text);
  // Closes the stream (nothing happens when it is not open). A failed close marks the file
  // failed.
  void Close();
  // The full path of the file; empty until a first Push has opened one.
  std::string FileName() const { return fileName_; }
  // True when a write or the close failed since the file was opened.
  bool failed() const { return failed_; }
  // Gives the file up: closes the stream, deletes the file and empties the name, so the next
  // Push starts with a new file.
  void Discard();

 private:
  NameSource names_;
  Opener opener_;
  std::string fileName_;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
};

// The process's one model file. It is destroyed, and its file deleted, when the library is
// unloaded (or the process ends).
ToModelFile& ProcessModelFile();

// The modelfile tag for a path:
// <modelfile buildmodel=23 RemoveUnusedAttributes="YES">path</modelfile>.
std::string ModelFileTag(const std::string& path);

// Writes the model text into file unless it already names a written file, and returns the tag of
// its name. A text that cannot be written completely (no name, no open, a failed write or close)
// leaves no file and no name behind: the tag then holds an empty path and the next call tries
// again.
std::string WriteModelFile(ToModelFile& file);
// The same on the process's model file.
std::string WriteModelFile();

// Writes the process's model file if it has none yet, then sets output to its tag with the host
// service DaSetString. A null output only writes the file.
void DeliverModel(HostString* output);

#endif  // VEKORV_MODEL_MODEL_FILE_H_
