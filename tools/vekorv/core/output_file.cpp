#include "tools/vekorv/core/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/vekorv/core/session.h"

namespace fs = std::filesystem;

namespace vekcli {

namespace {

std::string Reason(int e) { return e == 0 ? "" : ": " + std::generic_category().message(e); }

// The temporary files a signal removes. A handler may only look at memory that is in place
// before it runs: fixed buffers, each marked in use once its path is complete.
constexpr int kSlots = 8;
constexpr size_t kSlotPath = 4096;
char g_slotPath[kSlots][kSlotPath];
volatile std::sig_atomic_t g_slotUsed[kSlots];

void RemoveAll() {
  for (int i = 0; i < kSlots; ++i)
    if (g_slotUsed[i]) {
#if defined(_WIN32)
      std::remove(g_slotPath[i]);
#else
      unlink(g_slotPath[i]);
#endif
    }
}

// Removes the temporary files, then lets the signal end the program as it would have.
extern "C" void OnSignal(int sig) {
  RemoveAll();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void WatchSignals() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  const int signals[] = {
    SIGINT,
    SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
  };
  for (int sig : signals) {
#if defined(_WIN32)
    std::signal(sig, OnSignal);
#else
    // A signal the program was told to ignore (nohup) stays ignored: it ends nothing.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction now;
    std::memset(&now, 0, sizeof now);
    now.sa_handler = OnSignal;
    sigemptyset(&now.sa_mask);
    sigaction(sig, &now, nullptr);
#endif
  }
}

int TakeSlot(const std::string& path) {
  if (path.size() >= kSlotPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slotUsed[i]) continue;
    std::memcpy(g_slotPath[i], path.c_str(), path.size() + 1);
    g_slotUsed[i] = 1;
    return i;
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot >= 0) g_slotUsed[slot] = 0;
}

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// The temporary files of an output are "." + its name + ".vekorv-<process>-<n>.tmp", the
// name cut so that the whole stays a valid file name (whole UTF-8 characters).
std::string TemporaryPrefix(const std::string& name) {
  std::string cut = name.substr(0, std::min<size_t>(name.size(), 200));
  while (cut.size() < name.size() && !cut.empty() &&
         (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80)
    cut.pop_back();
  return "." + cut + ".vekorv-";
}

// Removes the temporary files of folder/name that runs which no longer exist left behind.
void RemoveLeftovers(const fs::path& folder, const std::string& name) {
#if !defined(_WIN32)
  const std::string prefix = TemporaryPrefix(name);
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() < prefix.size() + 4 ||
        entry.compare(entry.size() - 4, 4, ".tmp") != 0)
      continue;
    const long pid = std::strtol(entry.c_str() + prefix.size(), nullptr, 10);
    if (pid <= 0 || pid == ProcessId()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
#else
  (void)folder;
  (void)name;
#endif
}

// Makes a new file at path; errno on failure.
bool CreateNew(const std::string& path, int mode) {
#if defined(_WIN32)
  (void)mode;
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  _close(fd);
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A replaced output keeps its permissions.
  if (mode >= 0) fchmod(fd, static_cast<mode_t>(mode));
  close(fd);
#endif
  return true;
}

// Makes what was written to path durable; errno on failure.
bool SyncFile(const std::string& path) {
#if defined(_WIN32)
  int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
  if (fd < 0) return false;
  bool ok = _commit(fd) == 0;
  _close(fd);
  return ok;
#else
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int e = errno;
  close(fd);
  errno = e;
  return ok;
#endif
}

// Replaces to by from; errno on failure.
bool Replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

void RefuseInputAsOutput(const std::string& output, const std::vector<std::string>& inputs) {
  std::error_code ec;
  if (!fs::exists(fs::path(output), ec)) return;
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    std::error_code e;
    if (fs::equivalent(fs::path(output), fs::path(input), e) && !e)
      throw Failure{kExitUsage, output + ": the same file as the input " + input +
                                    "; an output may not be one of the inputs"};
  }
}

OutputFile::OutputFile(const std::string& path, const std::string& what, bool sync)
    : path_(path), what_(what), final_(path), sync_(sync) {
  const fs::path p(path);
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (fs::is_directory(st)) Fail(path, "cannot write " + what + Reason(EISDIR));
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    direct_ = true;
    temporary_ = path;
    return;
  }
  // A link is followed: the file it names is replaced, the link stays.
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    fs::path target = fs::weakly_canonical(p, ec);
    if (!ec) final_ = target.string();
  }
  int mode = -1;
#if !defined(_WIN32)
  struct stat old;
  if (stat(final_.c_str(), &old) == 0) mode = static_cast<int>(old.st_mode & 07777);
#endif
  const fs::path finalPath(final_);
  const fs::path folder = finalPath.parent_path();
  const std::string name = finalPath.filename().string();
  RemoveLeftovers(folder, name);
  WatchSignals();
  static int counter = 0;
  const std::string prefix = TemporaryPrefix(name);
  for (int attempt = 0;; ++attempt) {
    const std::string file =
        prefix + std::to_string(ProcessId()) + "-" + std::to_string(++counter) + ".tmp";
    temporary_ = folder.empty() ? file : (folder / file).string();
    // The slot is taken before the file is made, so no signal can leave the file behind.
    slot_ = TakeSlot(temporary_);
    errno = 0;
    if (CreateNew(temporary_, mode)) break;
    const int e = errno;
    FreeSlot(slot_);
    slot_ = -1;
    if (e != EEXIST || attempt > 100) Fail(path, "cannot write " + what + Reason(e));
  }
}

OutputFile::~OutputFile() {
  if (!done_) Remove();
}

void OutputFile::Remove() {
  stream_.reset();
  if (!direct_) {
    std::error_code ec;
    fs::remove(fs::path(temporary_), ec);
  }
  FreeSlot(slot_);
  slot_ = -1;
}

std::ostream& OutputFile::stream() {
  if (!stream_) {
    errno = 0;
    stream_ = std::make_unique<std::ofstream>(temporary_, std::ios::binary | std::ios::trunc);
    if (!*stream_) Fail(path_, "cannot write " + what_ + Reason(errno));
  }
  return *stream_;
}

void OutputFile::Commit() {
  if (stream_) {
    errno = 0;
    stream_->close();
    if (!*stream_) Fail(path_, "write failed" + Reason(errno));
    stream_.reset();
  }
  if (direct_) {
    done_ = true;
    return;
  }
  errno = 0;
  if (sync_ && !SyncFile(temporary_)) Fail(path_, "cannot write " + what_ + Reason(errno));
  errno = 0;
  if (!Replace(temporary_, final_)) Fail(path_, "cannot replace the file" + Reason(errno));
  done_ = true;
  FreeSlot(slot_);
  slot_ = -1;
#if !defined(_WIN32)
  // The new name is durable once its folder is.
  if (sync_) {
    std::string folder = fs::path(final_).parent_path().string();
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
#endif
}

}  // namespace vekcli
