// The parts of a header file path the driver names: directory, file name and nice name.
// Both "\" and "/" separate folders, on every platform, and a leading "X:" is a drive.
#ifndef VEKORV_DATDRIVER_PATH_PARTS_H_
#define VEKORV_DATDRIVER_PATH_PARTS_H_

#include <string>

namespace ZelDriv {

// Where the file name begins: after the last separator, or after a drive "X:".
inline size_t NameStart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) return slash + 1;
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

// Drive and directory with the trailing separator ("C:\data\" of "C:\data\test.dat").
inline std::string DirectoryOf(const std::string& path) { return path.substr(0, NameStart(path)); }

// File name and extension ("test.dat").
inline std::string FileNameOf(const std::string& path) { return path.substr(NameStart(path)); }

// The file name up to its last "." ("test"), or all of it when it has none.
inline std::string NiceNameOf(const std::string& path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_PATH_PARTS_H_
