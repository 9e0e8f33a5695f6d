// The platform layer on Windows: thin wrappers over the Win32 services, with every failure
// turned into the result the interface promises.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/platform.h"

namespace platform {

namespace {

// Win32 takes NUL-terminated texts: a text holding a NUL would name something else.
bool UsablePath(const std::string& text) {
  // A std::string counts embedded NULs, but c_str() is read up to the first one: "a\0b" with size
  // 3 would reach Win32 as "a".
  return !text.empty() && text.find('\0') == std::string::npos;
}

// Joins the two 32-bit halves into one count of 100-nanosecond steps. The high half is widened
// before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
// 4294967301.
int64_t TicksOf(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

void FillRecord(const WIN32_FIND_DATAA& data, FindRecord* record) {
  record->attributes = data.dwFileAttributes;
  record->creation = TicksOf(data.ftCreationTime);
  record->access = TicksOf(data.ftLastAccessTime);
  record->write = TicksOf(data.ftLastWriteTime);
  record->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  static_assert(sizeof record->name >= sizeof data.cFileName, "a Win32 name must fit");
  // Copies the whole fixed array, whatever the name's length; the assertion above keeps this
  // within the record.
  std::memcpy(record->name, data.cFileName, sizeof data.cFileName);
  record->name[sizeof record->name - 1] = '\0';
}

// Converts from the ANSI code page with an explicit length, so no terminator is counted in the
// result. An empty result also stands for a failed conversion, which is why callers test for it.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only measures; the second fills a string of exactly that size.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// The module this code lives in: the driver DLL, or the program that links the layer.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  // Looks the module up by an address inside it, since a null name would give the program even
  // when this code runs in a DLL. The reference count stays unchanged, so the handle must not be
  // freed.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&OwnModule), &module))
    return nullptr;
  return module;
}

// One initialisation of the component library on this thread, undone when it succeeded.
class ComScope {
 public:
  // A thread that is already initialised answers S_FALSE, which counts as success and needs its
  // own CoUninitialize. A refusal because of another threading mode must not be undone.
  ComScope() : ok_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  // A copy would uninitialise twice for one initialisation.
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Releases a component interface when it goes out of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  // A copy would release the same reference twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* get() const { return p_; }
  // For an empty ComRef only: a pointer already held would be overwritten without being released.
  void** out() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace

// ---- Directory enumeration ----

// The system search returns "." and ".." where it finds them; the path object passes them over.
FindHandle FindFirst(const std::string& search, FindRecord* record) {
  if (record == nullptr || !UsablePath(search)) return kInvalidFind;
  *record = FindRecord{};
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(search.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return kInvalidFind;
  FillRecord(data, record);
  // The search handle now belongs to the caller, who gives it back through FindClose.
  return h;
}

bool FindNext(FindHandle handle, FindRecord* record) {
  if (handle == kInvalidFind || handle == kNullFind || record == nullptr) return false;
  WIN32_FIND_DATAA data;
  // The end of the listing and a real error both give false, and the record then keeps its
  // previous entry.
  if (!FindNextFileA(static_cast<HANDLE>(handle), &data)) return false;
  FillRecord(data, record);
  return true;
}

// The call below needs its leading "::" to reach the Win32 function; without it this function
// would call itself.
void FindClose(FindHandle handle) {
  if (handle == kInvalidFind || handle == kNullFind) return;
  ::FindClose(static_cast<HANDLE>(handle));
}

uint32_t FileAttributes(const std::string& path) {
  if (!UsablePath(path)) return kNoAttributes;
  // The Win32 value is passed on as it is, so kNoAttributes and the attribute bits must keep the
  // Win32 numbering.
  return GetFileAttributesA(path.c_str());
}

// ---- Drives ----

DriveType DriveTypeOf(const std::string& root) {
  // An empty text would ask about the current folder's drive.
  if (!UsablePath(root)) return DriveType::kNoRootDir;
  UINT type = GetDriveTypeA(root.c_str());
  // The cast relies on DriveType being numbered like the DRIVE_ constants; a value beyond the last
  // of them becomes kUnknown.
  return type <= DRIVE_RAMDISK ? static_cast<DriveType>(type) : DriveType::kUnknown;
}

std::vector<DriveRoot> ListDriveRoots() {
  std::vector<DriveRoot> roots;
  // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 lists C: and D:. A failed call gives 0
  // and thus an empty list.
  DWORD present = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((present & (1u << i)) == 0) continue;
    std::string root(1, static_cast<char>('A' + i));
    root += ':';
    // The question needs the trailing backslash, "C:\", while the list stores "C:".
    DriveType type = DriveTypeOf(root + "\\");
    if (type == DriveType::kNoRootDir) continue;
    roots.push_back({root, type});
  }
  return roots;
}

// ---- Files for reading ----

namespace {

class Win32ReadFile final : public ReadFile {
 public:
  // Takes over an open, valid handle; the destructor closes it.
  explicit Win32ReadFile(HANDLE h) : h_(h) {}
  ~Win32ReadFile() override { CloseHandle(h_); }

  int64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_, &size)) return -1;
    return size.QuadPart;
  }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t n) override {
    // A null buffer is accepted when n is 0, and the result is then 0.
    if (offset < 0 || n < 0 || (n > 0 && buffer == nullptr)) return -1;
    // Matters in a 32-bit build, where n can exceed what pointer arithmetic on the buffer can
    // express.
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()))
      return -1;
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < n) {
      // One Win32 read takes a 32-bit count, so large requests go in pieces of at most 1 GB: 2.5
      // GB is read as 1, 1 and 0.5 GB.
      DWORD chunk = static_cast<DWORD>(std::min<int64_t>(n - done, 1LL << 30));
      // Split below into two 32-bit halves: 4 GB + 12345 travels as high 1 and low 12345.
      uint64_t at = static_cast<uint64_t>(offset + done);
      // The offset travels in the OVERLAPPED record, so no shared file position is moved.
      OVERLAPPED where = {};
      where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!::ReadFile(h_, out + done, chunk, &got, &where)) {
        // Reading at or past the end is reported as an error here, but it only ends the loop. With
        // 10 bytes, 8 wanted at offset 7 give 3, the next round at offset 10 stops, and 3 is
        // returned. Any other error gives -1, even after earlier pieces succeeded.
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return -1;
      }
      // Without this, a read that succeeds with no bytes would repeat forever.
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE h_;
};

}  // namespace

// The share mode lets others open the file for reading while it is held, but not for writing or
// deleting. A file someone already has open for writing cannot be opened here.
std::unique_ptr<ReadFile> ReadFile::Open(const std::string& path) {
  if (!UsablePath(path)) return nullptr;
  // Without backup semantics a folder cannot be opened, which is what the interface wants.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<ReadFile> file(new (std::nothrow) Win32ReadFile(h));
  // When the allocation fails no object owns the handle, so it is closed here.
  if (!file) CloseHandle(h);
  return file;
}

// ReadFile::Open only answers null, so this repeats its open with the same flags to learn the
// reason. An empty text means that the file opens now; an unusable path is reported as file not
// found.
std::string OpenFailureText(const std::string& path) {
  DWORD error = ERROR_FILE_NOT_FOUND;
  if (UsablePath(path)) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return "";
    }
    // Read straight after the failed call, before another one can replace it.
    error = GetLastError();
  }
  char buffer[512] = {};
  // Inserts are ignored because no arguments are passed for placeholders such as %1 in a system
  // message.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  // System messages usually end in a full stop and a line break; these go, so that the text can be
  // placed inside a longer sentence.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  return text.empty() ? "system error " + std::to_string(error) : text;
}

// ---- Temporary files ----

std::string TempFolder() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  // On success n is the length without the terminator; when the buffer is too small it is the size
  // needed. Past this check the folder is not empty, so back() is valid.
  if (n == 0 || n >= sizeof buffer) return "";
  std::string folder(buffer, n);
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

// The system uses at most the first three characters of the prefix. The file exists on return,
// which reserves its name, and the caller has to remove it.
std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) {
  if (!UsablePath(folder) || prefix.find('\0') != std::string::npos) return "";
  char buffer[MAX_PATH + 1];
  // Number 0 lets the system pick a free number and create the file empty.
  if (GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, buffer) == 0) return "";
  return std::string(buffer);
}

bool RemoveFile(const std::string& path) {
  if (!UsablePath(path)) return false;
  return DeleteFileA(path.c_str()) != 0;
}

// ---- Code pages ----

std::string Utf16ToAnsi(const unsigned char* bytes, size_t byteCount) {
  if (bytes == nullptr) return "";
  // An odd last byte is dropped: 5 bytes give 2 units.
  size_t units = byteCount / 2;
  if (units == 0 || units > static_cast<size_t>(std::numeric_limits<int>::max())) return "";
  std::wstring wide(units, L'\0');
  // Units are put together from bytes, low byte first, so the input needs no alignment: AC 20
  // becomes 0x20AC.
  for (size_t i = 0; i < units; ++i)
    wide[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  // No best fit: a character the code page lacks becomes "?" instead of a look-alike.
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(units),
                              nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(units),
                          &out[0], n, nullptr, nullptr);
  if (n <= 0) return "";
  out.resize(static_cast<size_t>(n));
  return out;
}

// Each byte maps to one byte, so the length stays the same and the text can be cut into pieces
// anywhere.
void OemToAnsiInPlace(char* text, size_t length) {
  if (text == nullptr) return;
  // The system converts in place when source and target are the same buffer.
  while (length > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    OemToCharBuffA(text, text, chunk);
    text += chunk;
    length -= chunk;
  }
}

std::u16string AnsiToUtf16(const std::string& text) {
  std::wstring wide = Wide(text);
  // wchar_t has 16 bits on Windows, so units are copied one to one and surrogate pairs stay
  // intact.
  return std::u16string(wide.begin(), wide.end());
}

char LowerChar(char c) {
  char one[1] = {c};
  // The explicit length of 1 means that no terminator is needed.
  CharLowerBuffA(one, 1);
  return one[0];
}

// ---- Modules and resources ----

void* LoadModule(const std::string& name) {
  if (!UsablePath(name)) return nullptr;
  // Each successful load adds a reference, to be matched by one ReleaseModule.
  return reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
}

void* ResolveFunction(void* module, const char* name) {
  if (module == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ReleaseModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

std::string LoadModuleString(void* module, unsigned id) {
  // String ids have 16 bits, so a larger one cannot name a string.
  if (module == nullptr || id > 0xFFFFu) return "";
  char buffer[4096];
  // A string that does not fit is cut to 4095 characters plus the terminator.
  int n = LoadStringA(static_cast<HINSTANCE>(module), id, buffer, sizeof buffer);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

std::string OwnString(unsigned id) {
  HMODULE own = OwnModule();
  if (own == nullptr) return "";
  return LoadModuleString(own, id);
}

// ---- Shell ----

bool DocumentsFolder(std::string* path, std::string* displayName) {
  if (path == nullptr || displayName == nullptr) return false;
  using FolderPathFn = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
  // Loaded by name at run time, so a missing library or function gives false. The outputs are
  // written only when the folder is found.
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (shell == nullptr) return false;
  auto ask = reinterpret_cast<FolderPathFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, "SHGetSpecialFolderPathA")));
  bool found = false;
  if (ask != nullptr) {
    char buffer[MAX_PATH + 1] = {};
    // Folder 5 is the user's documents; it is not created when missing, and only the answer 1
    // counts as found.
    if (ask(nullptr, buffer, CSIDL_PERSONAL, FALSE) == 1) {
      found = true;
      *path = buffer;
      // The shell's own name for the folder comes first, with string 1 of this module as the
      // fallback. It has to be read before the shell library is freed below.
      std::string name = LoadModuleString(shell, 9227);
      *displayName = name.empty() ? OwnString(1) : name;
    }
  }
  FreeLibrary(shell);
  return found;
}

std::string ShellLinkTarget(const std::string& linkPath) {
  if (!UsablePath(linkPath)) return "";
  // Declared outside the inner block, so it outlives both interfaces on the early returns too.
  ComScope com;
  if (!com.ok()) return "";
  std::string result;
  {
    ComRef<IShellLinkA> link;
    // The link object is reached through two interfaces: IPersistFile loads the file, then
    // IShellLinkA gives the target and the arguments.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                link.out())))
      return "";
    ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.out()))) return "";
    std::wstring wide = Wide(linkPath);
    if (wide.empty() || FAILED(file->Load(wide.c_str(), STGM_READ))) return "";
    char target[1024] = {};
    // The network form is preferred, so a link to a mapped drive survives another mapping.
    if (FAILED(link->GetPath(target, sizeof target, nullptr, SLGP_UNCPRIORITY))) return "";
    target[sizeof target - 1] = '\0';
    // A link to something without a file path, such as a virtual folder, ends here.
    if (target[0] == '\0') return "";
    result = target;
    char arguments[1024] = {};
    // Unreadable arguments do not spoil the result: the target is returned alone.
    if (SUCCEEDED(link->GetArguments(arguments, sizeof arguments))) {
      arguments[sizeof arguments - 1] = '\0';
      if (arguments[0] != '\0') {
        result += ' ';
        result += arguments;
      }
    }
  }  // the interfaces are released before the library is uninitialised
  return result;
}

bool CreateShellLink(const std::string& linkPath, const std::string& target,
                     const std::string& arguments) {
  if (!UsablePath(linkPath) || !UsablePath(target) || arguments.find('\0') != std::string::npos)
    return false;
  // Declared before the interfaces and so destroyed after them, which keeps the library
  // initialised until both are released.
  ComScope com;
  if (!com.ok()) return false;
  ComRef<IShellLinkA> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              link.out())))
    return false;
  if (FAILED(link->SetPath(target.c_str()))) return false;
  if (!arguments.empty() && FAILED(link->SetArguments(arguments.c_str()))) return false;
  ComRef<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.out()))) return false;
  std::wstring wide = Wide(linkPath);
  // An empty wide path means that the conversion failed. Nothing reaches the disk before this
  // Save, so the earlier failures leave no file behind.
  return !wide.empty() && SUCCEEDED(file->Save(wide.c_str(), TRUE));
}

// ---- Time ----

void NowLocalAndUniversal(CalendarTime* local, CalendarTime* universal) {
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  SYSTEMTIME here;
  // Both breakdowns from one reading, so an hour that turns between two calls cannot split them.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &here)) GetLocalTime(&here);
  // Either output may be null and is then skipped.
  if (local != nullptr) *local = {here.wYear, here.wMonth, here.wDay, here.wHour};
  if (universal != nullptr) *universal = {utc.wYear, utc.wMonth, utc.wDay, utc.wHour};
}

}  // namespace platform
