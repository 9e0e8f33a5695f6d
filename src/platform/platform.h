// The platform layer: the only place that talks to the operating system.
//
// One interface, two implementations chosen by the build: win32.cpp calls the Win32 services,
// posix.cpp gives the nearest Linux equivalent. No function here throws; each reports failure
// in its result. All texts are narrow 8-bit strings in the ANSI code page (Windows) or UTF-8
// bytes (Linux).
#ifndef VEKORV_PLATFORM_PLATFORM_H_
#define VEKORV_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The path separator of this platform; rules that split or join paths at "\" use it.
#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// ---- Attribute bits (the Win32 values) ----
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kAttrTemporary = 0x100;
inline constexpr uint32_t kAttrCompressed = 0x800;
// What FileAttributes answers for a path that names nothing.
inline constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;

// ---- Directory enumeration ----

// One entry found by a search. Times are 100-ns ticks since 1601-01-01 00:00 UTC (0 = unknown).
struct FindRecord {
  uint32_t attributes = 0;
  int64_t creation = 0;
  int64_t access = 0;
  int64_t write = 0;
  uint64_t size = 0;
  char name[261] = {};  // name of the entry without its folder, NUL-terminated
};

// A search handle: kInvalidFind (nothing found / no search), kNullFind (a synthetic entry made
// by the caller, never a live search) or a live search that FindClose must end.
using FindHandle = void*;
inline FindHandle const kInvalidFind = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));
inline FindHandle const kNullFind = nullptr;

// Starts a search for a text such as "C:\data\*.dat" or "/data/*.dat" (names matched with the
// Windows rules: no case, "*.*" and "*" match every name, "?" one character); a text without
// "*" or "?" looks that one path up. Fills *record with the first entry. Returns kInvalidFind
// when nothing is found or the text is bad.
FindHandle FindFirst(const std::string& search, FindRecord* record);
// Fills *record with the next entry; false at the end or for kNullFind / kInvalidFind.
bool FindNext(FindHandle handle, FindRecord* record);
// Ends a live search; does nothing for kNullFind and kInvalidFind.
void FindClose(FindHandle handle);

// The attribute bits of a path, kNoAttributes when it names nothing.
uint32_t FileAttributes(const std::string& path);

// ---- Drives ----

// Drive types (the Win32 codes).
enum class DriveType : int {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdRom = 5,
  kRamDisk = 6,
};

// The type of a drive root such as "C:\" (Windows). Linux: the type of the mount holding it.
DriveType DriveTypeOf(const std::string& root);

struct DriveRoot {
  std::string root;  // "C:" (letter and colon) on Windows, a mount point such as "/mnt/x" on Linux
  DriveType type;
};
// The drive roots in order: letters A to Z that have a root (Windows); the mount points of the
// mount table without pseudo file systems, network file systems as kRemote and block-device
// ones as kFixed (Linux).
std::vector<DriveRoot> ListDriveRoots();

// ---- Files for reading ----

// An existing file opened read-only, others allowed to read it at the same time. 64-bit sizes
// and offsets on every build. Not copyable; closes on destruction.
class ReadFile {
 public:
  // Null when the path cannot be opened (missing, a directory, no access, empty path).
  static std::unique_ptr<ReadFile> Open(const std::string& path);
  virtual ~ReadFile() = default;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  // Size in bytes, -1 on failure.
  virtual int64_t Size() = 0;
  // Reads up to n bytes at offset into buffer; returns the number read (less than n at the
  // end of the file), -1 on failure. n may exceed 4 GB only on 64-bit builds.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t n) = 0;

 protected:
  ReadFile() = default;
};

// Why ReadFile::Open fails for a path, in the system's own words ("No such file or directory",
// "Permission denied", "Is a directory"); "" when the path opens.
std::string OpenFailureText(const std::string& path);

// Reads the whole file into *bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<char>* bytes);

// ---- Temporary files ----

// The user's temporary folder, ending in the separator ("" when there is none).
std::string TempFolder();
// Creates a new empty file with a unique name beginning with prefix in folder; returns its full
// path, or "" on failure.
std::string MakeUniqueFile(const std::string& folder, const std::string& prefix);
// Deletes a file; false when it could not be deleted.
bool RemoveFile(const std::string& path);

// ---- Code pages ----

// UTF-16 text, low byte first (byteCount bytes, an odd last byte ignored), to the ANSI code
// page ("?" for what it lacks).
std::string Utf16ToAnsi(const unsigned char* bytes, size_t byteCount);
// OEM code page to ANSI code page in place, same byte count.
void OemToAnsiInPlace(char* text, size_t length);
// ANSI code page to UTF-16.
std::u16string AnsiToUtf16(const std::string& text);
// The lower-case form of one character in the current code page.
char LowerChar(char c);

// ---- Modules and resources ----

// Loads a library by name or path; null on failure. Release with ReleaseModule.
void* LoadModule(const std::string& name);
// A function of a module by name; null when missing or when module is null.
void* ResolveFunction(void* module, const char* name);
void ReleaseModule(void* module);
// String id of the string table of a module; "" when it cannot be loaded.
std::string LoadModuleString(void* module, unsigned id);
// The library's own string id: 1 is "My Documents".
std::string OwnString(unsigned id);

// ---- Shell ----

// The user's documents folder and its display name; false when there is none.
bool DocumentsFolder(std::string* path, std::string* displayName);
// The target of a ".lnk" shell link followed by one blank and its arguments when it has any,
// network form preferred; "" on any failure and always on Linux.
std::string ShellLinkTarget(const std::string& linkPath);

// Makes a ".lnk" shell link at linkPath pointing to target with the given arguments; false on
// failure and always on Linux. For tests that need links.
bool CreateShellLink(const std::string& linkPath, const std::string& target,
                     const std::string& arguments);

// ---- Time ----

struct CalendarTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
};
// The local and the universal calendar breakdown of the same current moment.
void NowLocalAndUniversal(CalendarTime* local, CalendarTime* universal);

// ---- Library entry ----
// The entry of the driver library (a constructor and destructor on Linux, DllMain on Windows)
// calls these two; they are defined by the plug-in code, not here.
void OnLibraryLoaded();
void OnLibraryUnloaded();

}  // namespace platform

#endif  // VEKORV_PLATFORM_PLATFORM_H_
