#include "model/model_file.h"

#include <utility>

#include "model/model_text.h"
#include "platform/platform.h"
#include "plugin/host_services.h"

namespace {

std::string NewTemporaryModelFile() {
  const std::string folder = platform::TempFolder();
  if (folder.empty()) return "";
  return platform::MakeUniqueFile(folder, "EXP");
}

std::FILE* OpenForWriting(const std::string& path) {
  // Binary mode on every build: Push writes the carriage returns itself, so the file is the same
  // on Linux and Windows. The runtime's fopen lets other openers read and write meanwhile.
  return std::fopen(path.c_str(), "wb");
}

// The process's model file: made empty when the library is loaded, destroyed (and its file
// deleted) when the library is unloaded, by the runtime's destructor list of the library itself.
ToModelFile g_modelFile;

}  // namespace

ToModelFile::ToModelFile() : ToModelFile(NewTemporaryModelFile, OpenForWriting) {}

ToModelFile::ToModelFile(NameSource names, Opener opener)
    : names_(std::move(names)), opener_(std::move(opener)) {}

ToModelFile::~ToModelFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!fileName_.empty()) platform::RemoveFile(fileName_);
}

void ToModelFile::Push(const std::string& text) {
  if (fileName_.empty()) {
    const std::string candidate = names_();
    if (candidate.empty()) return;
    std::FILE* stream = opener_(candidate);
    if (stream == nullptr) {
      // The name source made the file; an open that fails must not leave it behind.
      platform::RemoveFile(candidate);
      return;
    }
    stream_ = stream;
    fileName_ = candidate;
    failed_ = false;
  }
  if (stream_ == nullptr) {
    failed_ = true;  // written after Close
    return;
  }
  size_t from = 0;
  while (from < text.size()) {
    const size_t lineFeed = text.find('\n', from);
    const size_t end = lineFeed == std::string::npos ? text.size() : lineFeed;
    if (end > from && std::fwrite(text.data() + from, 1, end - from, stream_) != end - from) {
      failed_ = true;
    }
    if (lineFeed == std::string::npos) break;
    if (std::fwrite("\r\n", 1, 2, stream_) != 2) failed_ = true;
    from = lineFeed + 1;
  }
}

void ToModelFile::Close() {
  if (stream_ == nullptr) return;
  // A buffered write that fails shows only here, when the last block goes to the disk.
  if (std::ferror(stream_) != 0) failed_ = true;
  if (std::fclose(stream_) != 0) failed_ = true;
  stream_ = nullptr;
}

void ToModelFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!fileName_.empty()) platform::RemoveFile(fileName_);
  fileName_.clear();
  failed_ = false;
}

ToModelFile& ProcessModelFile() { return g_modelFile; }

std::string ModelFileTag(const std::string& path) {
  return "<modelfile buildmodel=23 RemoveUnusedAttributes=\"YES\">" + path + "</modelfile>";
}

std::string WriteModelFile(ToModelFile& file) {
  if (file.FileName().empty()) {
    for (int i = 0; i < kModelLineCount; ++i) {
      file.Push(std::string(kModelText[i]) + "\n");
      // A model with a line missing is worse than none: the whole text goes into one file or the
      // attempt is given up, and the next load starts again.
      if (file.FileName().empty() || file.failed()) break;
    }
    file.Close();
    if (file.failed()) file.Discard();
  }
  return ModelFileTag(file.FileName());
}

std::string WriteModelFile() { return WriteModelFile(ProcessModelFile()); }

void DeliverModel(HostString* output) {
  const std::string tag = WriteModelFile();
  const DataCache::HostServices& host = DataCache::Host();
  if (output != nullptr && host.DaSetString != nullptr) host.DaSetString(output, tag.c_str());
}
