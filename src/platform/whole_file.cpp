// Reading a whole file, the same on every platform on top of ReadFile.
#include <new>

#include "platform/platform.h"

namespace platform {

bool ReadWholeFile(const std::string& path, std::vector<char>* bytes) {
  if (bytes == nullptr) return false;
  bytes->clear();
  std::unique_ptr<ReadFile> file = ReadFile::Open(path);
  if (!file) return false;
  int64_t size = file->Size();
  if (size < 0 || static_cast<uint64_t>(size) >= bytes->max_size()) return false;
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  int64_t got = file->ReadAt(0, bytes->data(), size);
  if (got < 0) {
    bytes->clear();
    return false;
  }
  // A file that shrank since its size was taken gives what it still holds.
  bytes->resize(static_cast<size_t>(got));
  return true;
}

}  // namespace platform
