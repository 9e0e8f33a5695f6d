// The platform layer on Linux: the nearest equivalent of each Windows service.
//
// Texts are bytes as the file system holds them; the code-page services translate between
// UTF-16, Windows-1252 (playing the ANSI code page) and code page 850 (playing the OEM code
// page) by table, so DAT headers written on Windows read the same here.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mntent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "platform/platform.h"

namespace platform {

namespace {

// ---- Names and wildcards ----

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Windows name matching: no case, "*" any run (also empty), "?" exactly one character, and the
// two patterns "*" and "*.*" take every name, those without a dot too.
bool NameMatches(const char* name, const std::string& pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  const char* p = pattern.c_str();
  const char* n = name;
  const char* star = nullptr;    // last "*" seen in the pattern
  const char* resume = nullptr;  // where the name goes on when that "*" takes one more character
  while (*n != '\0') {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p != '\0' && (*p == '?' || AsciiLower(*p) == AsciiLower(*n))) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

// ---- Entry records from stat ----

// Seconds between 1601-01-01 and 1970-01-01, the two epochs of the file times.
constexpr int64_t kEpochDifferenceTicks = 116444736000000000LL;

int64_t Ticks(int64_t seconds, int64_t nanoseconds) {
  return seconds * 10000000LL + nanoseconds / 100 + kEpochDifferenceTicks;
}

// What one stat call tells about an entry.
struct EntryStat {
  mode_t mode = 0;
  uint64_t size = 0;
  int64_t creation = 0;
  int64_t access = 0;
  int64_t write = 0;
};

// Stats name relative to the folder handle dirFd (AT_FDCWD for the working folder), following
// a symbolic link and falling back to the link itself when its target is missing.
bool StatEntry(int dirFd, const char* name, EntryStat* out) {
#if defined(STATX_BTIME)
  // Once refused, statx is not asked again: every stat would otherwise cost two system calls.
  static bool statxRefused = false;
  if (!statxRefused) {
    struct statx sx;
    int rc = statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx);
    if (rc != 0 && errno == ENOENT) {
      rc = statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW,
                 STATX_BASIC_STATS | STATX_BTIME, &sx);
    }
    if (rc == 0) {
      out->mode = sx.stx_mode;
      out->size = sx.stx_size;
      out->access = Ticks(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
      out->write = Ticks(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
      // The birth time where the file system keeps one; else the change time stands in.
      if ((sx.stx_mask & STATX_BTIME) != 0 &&
          (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
        out->creation = Ticks(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
      else
        out->creation = Ticks(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
      return true;
    }
    // Some sandboxes refuse statx itself; the plain stat still answers there.
    if (errno != ENOSYS && errno != EPERM) return false;
    statxRefused = true;
  }
#endif
  struct stat st;
  if (fstatat(dirFd, name, &st, 0) != 0 && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  out->mode = st.st_mode;
  out->size = static_cast<uint64_t>(st.st_size);
  out->access = Ticks(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  out->write = Ticks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  out->creation = Ticks(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return true;
}

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

uint32_t AttributesOf(mode_t mode, const char* name) {
  uint32_t a = 0;
  if (S_ISDIR(mode)) a |= kAttrDirectory;
  if ((mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  // Dot names are the Linux way of hiding; "." and ".." are the folders themselves.
  if (name[0] == '.' && !IsDotName(name)) a |= kAttrHidden;
  if (S_ISREG(mode)) a |= kAttrArchive;
  if (a == 0) a = kAttrNormal;
  return a;
}

void FillRecord(const EntryStat& st, const char* name, FindRecord* record) {
  record->attributes = AttributesOf(st.mode, name);
  record->creation = st.creation;
  record->access = st.access;
  record->write = st.write;
  // Folders report no size, as on Windows.
  record->size = S_ISDIR(st.mode) ? 0 : st.size;
  const size_t n = std::min(std::strlen(name), sizeof record->name - 1);
  std::memcpy(record->name, name, n);
  record->name[n] = '\0';
}

// The last component of a path that does not end in "/".
const char* LastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// A live search: a folder walk for a wildcard, or the one entry of a lookup (dir_ null).
struct Search {
  DIR* dir = nullptr;
  std::string pattern;
};

// Moves the walk to its next entry that matches and can be stat'ed.
bool NextMatch(Search* search, FindRecord* record) {
  if (search->dir == nullptr) return false;
  int fd = dirfd(search->dir);
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(search->dir);
    if (entry == nullptr) return false;
    if (!NameMatches(entry->d_name, search->pattern)) continue;
    EntryStat st;
    if (!StatEntry(fd, entry->d_name, &st)) {
      // An entry removed between the listing and the stat is no longer there: pass it over.
      // One that is there but cannot be stat'ed (a symbolic-link loop, a folder that may be read
      // but not entered) is listed with what the listing tells.
      if (errno == ENOENT) continue;
      st = EntryStat{};
      if (entry->d_type == DT_DIR)
        st.mode = S_IFDIR | S_IRUSR | S_IWUSR;
      else
        st.mode = S_IFREG | S_IRUSR | S_IWUSR;
    }
    FillRecord(st, entry->d_name, record);
    return true;
  }
}

// ---- Code pages ----

// Code page 850, bytes 0x80..0xFF, as UTF-16.
constexpr char16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252, bytes 0x80..0x9F, as UTF-16 (the five unassigned bytes stand for the C1
// control of the same number, as the Windows tables have it); 0xA0..0xFF equal Latin-1.
constexpr char16_t kCp1252C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t AnsiToUnit(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kCp1252C1[b - 0x80];
  return b;
}

// One UTF-16 unit to Windows-1252; false when 1252 has no such character.
bool UnitToAnsi(char16_t u, unsigned char* out) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    *out = static_cast<unsigned char>(u);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252C1[i] == u) {
      *out = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// The look-alikes the Windows conversion from the OEM page gives for the box-drawing and
// block characters that 1252 lacks, so a header with a drawn table reads the same here.
constexpr struct {
  char16_t unit;
  unsigned char ansi;
} kOemBestFit[] = {
    {0x0131, 'i'},  {0x2500, '-'},  {0x2502, 0xA6}, {0x250C, '+'},  {0x2510, '+'},  {0x2514, '+'},
    {0x2518, '+'},  {0x251C, '+'},  {0x2524, 0xA6}, {0x252C, '-'},  {0x2534, '-'},  {0x253C, '+'},
    {0x2550, '-'},  {0x2551, 0xA6}, {0x2554, '+'},  {0x2557, '+'},  {0x255A, '+'},  {0x255D, '+'},
    {0x2560, 0xA6}, {0x2563, 0xA6}, {0x2566, '-'},  {0x2569, '-'},  {0x256C, '+'},  {0x2580, 0xAF},
    {0x2584, '_'},  {0x2588, 0xA6}, {0x2591, 0xA6}, {0x2592, 0xA6}, {0x2593, 0xA6}, {0x25A0, 0xA6},
};

struct OemTable {
  unsigned char map[256];
  OemTable() {
    for (int b = 0; b < 256; ++b) {
      char16_t u = b < 0x80 ? static_cast<char16_t>(b) : kCp850High[b - 0x80];
      unsigned char a = '?';  // what has no look-alike either; the byte count stays
      if (!UnitToAnsi(u, &a)) {
        for (const auto& fit : kOemBestFit)
          if (fit.unit == u) a = fit.ansi;
      }
      map[b] = a;
    }
  }
};

// ---- Mount table ----

struct Mount {
  std::string point;
  std::string type;
  std::string source;
};

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (table == nullptr) table = setmntent("/etc/mtab", "r");
  if (table == nullptr) return mounts;
  struct mntent entry;
  char buffer[4096];
  while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
    mounts.push_back({entry.mnt_dir ? entry.mnt_dir : "", entry.mnt_type ? entry.mnt_type : "",
                      entry.mnt_fsname ? entry.mnt_fsname : ""});
  }
  endmntent(table);
  return mounts;
}

bool OneOf(const std::string& value, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (value == n) return true;
  return false;
}

// The drive type a mount plays; kUnknown for pseudo file systems, which are no drives.
DriveType MountType(const Mount& m) {
  const std::string& t = m.type;
  if (OneOf(t, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
                "fuse.sshfs", "sshfs", "fuse.glusterfs", "lustre", "gpfs", "davfs", "fuse.davfs2"}))
    return DriveType::kRemote;
  if (OneOf(t, {"iso9660", "udf"})) return DriveType::kCdRom;
  if (m.source.compare(0, 5, "/dev/") == 0) return DriveType::kFixed;
  // Disk file systems whose source does not name a device.
  if (OneOf(t, {"overlay", "zfs", "btrfs", "xfs", "ext4", "ext3", "ext2", "f2fs"}))
    return DriveType::kFixed;
  return DriveType::kUnknown;
}

// Whether path lies on the mount point (equal, or below it at a component boundary).
bool Below(const std::string& path, const std::string& point) {
  if (point == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, point.size(), point) != 0) return false;
  return path.size() == point.size() || path[point.size()] == '/';
}

}  // namespace

// ---- Directory enumeration ----

// "." and ".." are returned as Windows does, when the wildcard matches them ("*", "*.*"); the
// path object passes them over. A text ending in "/" names no entry and finds nothing.
FindHandle FindFirst(const std::string& search, FindRecord* record) {
  if (record == nullptr || search.empty() || search.back() == '/' ||
      search.find('\0') != std::string::npos)
    return kInvalidFind;
  *record = FindRecord{};
  size_t slash = search.rfind('/');
  std::string pattern = slash == std::string::npos ? search : search.substr(slash + 1);
  // Only the last component is a pattern: a folder name holding "*" or "?" is a name as the
  // disk holds it.
  if (!HasWildcard(pattern)) {
    EntryStat st;
    if (!StatEntry(AT_FDCWD, search.c_str(), &st)) return kInvalidFind;
    auto* one = new (std::nothrow) Search;
    if (one == nullptr) return kInvalidFind;
    FillRecord(st, LastComponent(search), record);
    return one;
  }
  std::string folder = slash == std::string::npos ? "." : search.substr(0, slash + 1);
  auto* walk = new (std::nothrow) Search;
  if (walk == nullptr) return kInvalidFind;
  walk->dir = opendir(folder.c_str());
  walk->pattern = pattern;
  if (walk->dir == nullptr || !NextMatch(walk, record)) {
    FindClose(walk);
    *record = FindRecord{};
    return kInvalidFind;
  }
  return walk;
}

bool FindNext(FindHandle handle, FindRecord* record) {
  if (handle == kInvalidFind || handle == kNullFind || record == nullptr) return false;
  FindRecord next;
  if (!NextMatch(static_cast<Search*>(handle), &next)) return false;
  *record = next;
  return true;
}

void FindClose(FindHandle handle) {
  if (handle == kInvalidFind || handle == kNullFind) return;
  auto* search = static_cast<Search*>(handle);
  if (search->dir != nullptr) closedir(search->dir);
  delete search;
}

uint32_t FileAttributes(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return kNoAttributes;
  EntryStat st;
  if (!StatEntry(AT_FDCWD, path.c_str(), &st)) return kNoAttributes;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return AttributesOf(st.mode, LastComponent(trimmed));
}

// ---- Drives ----

DriveType DriveTypeOf(const std::string& root) {
  if (root.empty() || root.find('\0') != std::string::npos) return DriveType::kNoRootDir;
  char* resolved = realpath(root.c_str(), nullptr);
  if (resolved == nullptr) return DriveType::kNoRootDir;
  std::string path = resolved;
  std::free(resolved);
  const Mount* best = nullptr;
  std::vector<Mount> mounts = ReadMounts();
  // The last matching mount of the longest point is the one on top.
  for (const Mount& m : mounts) {
    if (Below(path, m.point) && (best == nullptr || m.point.size() >= best->point.size()))
      best = &m;
  }
  if (best == nullptr) return DriveType::kUnknown;
  DriveType type = MountType(*best);
  if (type == DriveType::kUnknown && OneOf(best->type, {"tmpfs", "ramfs"}))
    return DriveType::kRamDisk;
  return type;
}

// "/" comes first, as the drive that plays "C:"; then every other mount point that is a
// drive, in the order of the mount table, each once.
std::vector<DriveRoot> ListDriveRoots() {
  std::vector<DriveRoot> roots;
  roots.push_back({"/", DriveType::kFixed});
  for (const Mount& m : ReadMounts()) {
    DriveType type = MountType(m);
    if (type == DriveType::kUnknown || m.point.empty()) continue;
    // Containers mount single files (such as /etc/hosts) from a disk: those are no drives.
    struct stat st;
    if (stat(m.point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool seen = false;
    for (DriveRoot& r : roots) {
      if (r.root == m.point) {
        r.type = m.point == "/" ? DriveType::kFixed : type;
        seen = true;
      }
    }
    if (!seen) roots.push_back({m.point, type});
  }
  return roots;
}

// ---- Files for reading ----

namespace {

class PosixReadFile final : public ReadFile {
 public:
  explicit PosixReadFile(int fd) : fd_(fd) {}
  ~PosixReadFile() override { close(fd_); }

  int64_t Size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  int64_t ReadAt(int64_t offset, void* buffer, int64_t n) override {
    if (offset < 0 || n < 0 || (n > 0 && buffer == nullptr)) return -1;
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max()))
      return -1;
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    // pread may deliver less than asked before the end; only a 0 answer is the end.
    while (done < n) {
      size_t chunk = static_cast<size_t>(std::min<int64_t>(n - done, 1LL << 30));
      ssize_t got = pread(fd_, out + done, chunk, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ReadFile> ReadFile::Open(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  // Not blocking, so a named pipe cannot hold the caller in open; only regular files are read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::unique_ptr<ReadFile> file(new (std::nothrow) PosixReadFile(fd));
  if (!file) close(fd);
  return file;
}

std::string OpenFailureText(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::strerror(ENOENT);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  std::string text;
  if (fstat(fd, &st) != 0) {
    text = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    text = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    text = "not a regular file";
  }
  close(fd);
  return text;
}

// ---- Temporary files ----

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = (env != nullptr && env[0] != '\0') ? env : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string MakeUniqueFile(const std::string& folder, const std::string& prefix) {
  if (folder.empty() || folder.find('\0') != std::string::npos ||
      prefix.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return "";
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += prefix;
  path += "XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return "";
  close(fd);
  return std::string(name.data());
}

bool RemoveFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return unlink(path.c_str()) == 0;
}

// ---- Code pages ----

std::string Utf16ToAnsi(const unsigned char* bytes, size_t byteCount) {
  std::string out;
  if (bytes == nullptr) return out;
  size_t units = byteCount / 2;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    // Each unit on its own, as the Windows conversion does: a surrogate pair gives "??".
    char16_t u = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    unsigned char a;
    out += UnitToAnsi(u, &a) ? static_cast<char>(a) : '?';
  }
  return out;
}

void OemToAnsiInPlace(char* text, size_t length) {
  if (text == nullptr) return;
  static const OemTable table;
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(table.map[static_cast<unsigned char>(text[i])]);
}

std::u16string AnsiToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += AnsiToUnit(static_cast<unsigned char>(c));
  return out;
}

// Names on Linux are UTF-8 bytes, whose non-ASCII bytes must stay as they are.
char LowerChar(char c) { return AsciiLower(c); }

// ---- Modules and resources ----

void* LoadModule(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* ResolveFunction(void* module, const char* name) {
  if (module == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  return dlsym(module, name);
}

void ReleaseModule(void* module) {
  if (module != nullptr) dlclose(module);
}

// Shared objects carry no string tables.
std::string LoadModuleString(void*, unsigned) { return ""; }

std::string OwnString(unsigned id) { return id == 1 ? "My Documents" : ""; }

// ---- Shell ----

bool DocumentsFolder(std::string* path, std::string* displayName) {
  if (path == nullptr || displayName == nullptr) return false;
  std::string home;
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] != '\0') {
    home = env;
  } else {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
      home = found->pw_dir;
  }
  if (home.empty()) return false;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string folder = (home == "/" ? "" : home) + "/Documents";
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *path = folder;
  *displayName = OwnString(1);
  return true;
}

// Linux has no shell links: every ".lnk" file is an entry of its own.
std::string ShellLinkTarget(const std::string&) { return ""; }

bool CreateShellLink(const std::string&, const std::string&, const std::string&) { return false; }

// ---- Time ----

void NowLocalAndUniversal(CalendarTime* local, CalendarTime* universal) {
  std::time_t now = std::time(nullptr);
  struct tm parts;
  if (local != nullptr) {
    *local = CalendarTime{};
    if (localtime_r(&now, &parts) != nullptr)
      *local = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour};
  }
  if (universal != nullptr) {
    *universal = CalendarTime{};
    if (gmtime_r(&now, &parts) != nullptr)
      *universal = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour};
  }
}

}  // namespace platform
