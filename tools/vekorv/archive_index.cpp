// The archive index in SQLite: its update over a session's roots and its queries.
#include "tools/vekorv/archive_index.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/vekorv/index_schema.h"  // kIndexSchema, made by the build from index.sql
#include "tools/vekorv/core/folders_on_path.h"
#include "tools/vekorv/core/paths.h"

namespace vekcli {

namespace {

constexpr const char* kSchemaVersion = "1";
// A folder listed when its time had not changed for this long is trusted to hold the same names
// while its time stays the same.
constexpr int64_t kQuietNs = 1000000000;
// The driver's options the rows are read with, as the Python package writes them: the tool
// reads with the driver's defaults.
constexpr const char* kDefaultOptions =
    "{\"dir_wildcards\": null, \"file_wildcards\": null, \"novalue\": null}";

// One open index file; closed with the object.
class Db {
 public:
  Db(const std::string& path, bool write) : path_(path) {
    std::error_code ec;
    if (!write && !std::filesystem::exists(path, ec)) Fail(path, "no such index");
    const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
    // An update writes its schema only into a new or empty file or an index already: another
    // file, or another program's database, is left as it is.
    if (write && !NewOrDatabase(path)) Fail(path, "not an index of vekorv (file is not a database)");
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) Raise("cannot open it");
    sqlite3_busy_timeout(db_, 60000);
    if (write && HasTables() && !HasTable("vekorv_index")) {  // before the journal mode is set
      sqlite3_close_v2(db_);
      Fail(path_, "not an index of vekorv (a database of other tables)");
    }
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    if (write) Exec(kIndexSchema);
    std::string version;
    {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db_, "SELECT value FROM vekorv_index WHERE name = 'schema'", -1, &st,
                             nullptr) != SQLITE_OK)
        Fail(path_, std::string("not an index of vekorv (") + sqlite3_errmsg(db_) + ")");
      if (sqlite3_step(st) == SQLITE_ROW)
        version = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
    if (version != kSchemaVersion)
      Fail(path_, "an index of schema " + (version.empty() ? "?" : version) +
                      ", this program reads schema " + kSchemaVersion);
  }
  ~Db() { sqlite3_close_v2(db_); }

  // Whether the database holds any table; whether it holds the table name.
  bool HasTables() { return Count("SELECT count(*) FROM sqlite_master WHERE type = 'table'", ""); }
  bool HasTable(const char* name) {
    return Count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", name);
  }

  // Whether path is missing, empty, or begins as every SQLite database does.
  static bool NewOrDatabase(const std::string& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return true;  // missing; one that cannot be read fails in the open below
    char head[16] = {};
    in.read(head, sizeof head);
    return in.gcount() == 0 || (in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* get() { return db_; }
  // The first column of the first row of a query with at most one text parameter, as a number.
  int64_t Count(const char* sql, const char* parameter) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
      Fail(path_, std::string("not an index of vekorv (") + sqlite3_errmsg(db_) + ")");
    if (*parameter) sqlite3_bind_text(st, 1, parameter, -1, SQLITE_STATIC);
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return n;
  }
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string why = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      Fail(path_, "not an index of vekorv, or cannot write it (" + why + ")");
    }
  }
  [[noreturn]] void Raise(const std::string& what) {
    Fail(path_, what + " (" + (db_ ? sqlite3_errmsg(db_) : "no memory") + ")");
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// One prepared statement, reset after every step through it.
class Stmt {
 public:
  Stmt(Db& db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
      db.Raise("cannot read it");
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Text(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // An empty text as NULL.
  Stmt& TextOrNull(int i, const std::string& v) { return v.empty() ? Null(i) : Text(i, v); }
  // Bytes (an empty one too, never NULL).
  Stmt& Blob(int i, const std::string& v) {
    sqlite3_bind_blob(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BlobOrNull(int i, const std::string& v) { return v.empty() ? Null(i) : Blob(i, v); }
  Stmt& Int(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& Int(int i, const std::optional<int64_t>& v) { return v ? Int(i, *v) : Null(i); }
  Stmt& Real(int i, const std::optional<double>& v) {
    if (!v) return Null(i);
    sqlite3_bind_double(st_, i, *v);
    return *this;
  }
  Stmt& Null(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
  }
  // Runs a statement that gives no rows.
  void Run() {
    if (sqlite3_step(st_) != SQLITE_DONE) db_.Raise("cannot write it");
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // The next row; false (and reset) at the end.
  bool Next() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    if (rc != SQLITE_DONE) db_.Raise("cannot read it");
    return false;
  }
  bool IsNull(int c) { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  std::string Column(int c) {
    const void* p = sqlite3_column_blob(st_, c);
    return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(st_, c)) : "";
  }
  int64_t Int64(int c) { return sqlite3_column_int64(st_, c); }
  std::optional<int64_t> MaybeInt(int c) {
    return IsNull(c) ? std::nullopt : std::optional<int64_t>(Int64(c));
  }
  std::optional<double> MaybeReal(int c) {
    return IsNull(c) ? std::nullopt : std::optional<double>(sqlite3_column_double(st_, c));
  }
  int64_t LastId() { return sqlite3_last_insert_rowid(db_.get()); }

 private:
  Db& db_;
  sqlite3_stmt* st_ = nullptr;
};

// Rolls back a transaction that did not reach its commit.
class Transaction {
 public:
  explicit Transaction(Db& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    db_.Exec("COMMIT");
    done_ = true;
  }

 private:
  Db& db_;
  bool done_ = false;
};

std::string NowUtc() {
  const auto now = std::chrono::system_clock::now();
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t s = static_cast<std::time_t>(us / 1000000);
  std::tm t{};
#if defined(_WIN32)
  gmtime_s(&t, &s);
#else
  gmtime_r(&s, &t);
#endif
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(us % 1000000));
  return text;
}

std::optional<int64_t> FolderTime(const std::string& path) {
  std::error_code ec;
  const auto when = std::filesystem::last_write_time(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::file_clock::to_sys(when).time_since_epoch())
      .count();
}

// Files of one folder whose stamps are to be taken: their names in the folder, and where each
// stamp goes.
struct StampGroup {
  std::string dir;
  std::vector<std::pair<const char*, FileStamp*>> files;
};

// The stamps of a group's files, as StampOf(dir + separator + name) gives them: on POSIX systems
// through one descriptor of the folder, without a path walk per file.
void TakeStamps(const StampGroup& g) {
#if !defined(_WIN32)
  const int fd = ::open(g.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    for (const auto& [name, slot] : g.files) {
      FileStamp st;
      struct stat info;
      if (::fstatat(fd, name, &info, 0) == 0) {
        st.size = static_cast<int64_t>(info.st_size);
        st.modified =
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
      }
      *slot = st;
    }
    ::close(fd);
    return;
  }
#endif
  for (const auto& [name, slot] : g.files) *slot = StampOf(g.dir + kSeparator + name);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Orders files as the catalogue walks them: in a folder, files by name, then the subfolders by
// name, each subfolder's rows before the next one's.
std::string SortKey(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string key;
  for (size_t i = 0; i + 1 < names.size(); ++i) key += "\x02" + names[i] + "\x01";
  return key + "\x01" + names.back();
}

std::string Joined(const std::vector<std::string>& names, size_t n, const char* by) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? by : "") + names[i];
  return out;
}

// A measurement as the index holds it, with the stamps its files have now once they were looked
// at (looked).
struct Stored {
  int64_t id = 0;
  std::string folder, name;
  FileStamp header, headerNow;
  std::optional<int64_t> folderTime;
  bool error = false;
  std::vector<std::pair<std::string, FileStamp>> data;  // path, stamp
  std::vector<FileStamp> dataNow;
  bool looked = false;
  bool seen = false;
};

std::string StoredKey(const std::string& folder, const std::string& name) {
  std::string key;
  key.reserve(folder.size() + 1 + name.size());
  return key.append(folder).append(1, '\0').append(name);
}

class Updater {
  // A folder still to walk.
  struct Pending {
    std::vector<std::string> names;  // below the root
    Reference ref;                   // in the current driver object; empty: find it by names
  };

 public:
  // A driver object keeps every measurement it opened, with its data files, until it is closed:
  // the headers are read in batches, each through a driver object of its own, so that an
  // archive of any size stays within the process's open files.
  Updater(const std::string& binFolder, const std::string& rootsText, Db& db,
          const std::function<void(const std::string&)>& progress, int64_t batch)
      : bin_(binFolder),
        rootsText_(rootsText),
        db_(db),
        progress_(progress),
        batch_(batch),
        now_(NowUtc()),
        insertMeasurement_(db, "INSERT INTO measurements (root, path, folder, name, sort_key, "
                               "title, date, date_text, date_source, file_key, error, "
                               "header_size, header_modified, folder_modified, updated) VALUES "
                               "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"),
        insertChannel_(db, "INSERT INTO channels (measurement, number, channel, unit, type, "
                           "layout, length, minimum, maximum, key, data_file, data_size, "
                           "data_modified) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                           "?11, ?12, ?13) ON CONFLICT (measurement, number) DO UPDATE SET "
                           "channel = excluded.channel, unit = excluded.unit, type = excluded.type, "
                           "layout = excluded.layout, length = excluded.length, minimum = "
                           "excluded.minimum, maximum = excluded.maximum, key = excluded.key, "
                           "data_file = excluded.data_file, data_size = excluded.data_size, "
                           "data_modified = excluded.data_modified"),
        // A measurement read again keeps its row and its id: only what the header gives and
        // the stamps change, so the indexes over its path, folder and order are left alone.
        rewriteMeasurement_(db, "UPDATE measurements SET title = ?6, date = ?7, date_text = ?8, "
                                "date_source = ?9, file_key = ?10, error = ?11, header_size = "
                                "?12, header_modified = ?13, folder_modified = ?14, updated = "
                                "?15 WHERE id = ?16"),
        dropChannels_(db, "DELETE FROM channels WHERE measurement = ?1"),
        dropChannelsAfter_(db, "DELETE FROM channels WHERE measurement = ?1 AND number > ?2"),
        dropMeasurement_(db, "DELETE FROM measurements WHERE id = ?1") {
    s_ = std::make_unique<Session>(bin_, rootsText_);
  }

  size_t RootCount() { return s_->Roots().size(); }

  void Root(size_t index) {
    index_ = index;
    root_ref_ = Reference();
    children_.clear();  // its keys are the names below one root
    root_ = s_->Text(RootRef(), "fullpath");
    if (root_.empty()) Fail(Name(RootRef()), "no such file or directory");
    {
      Stmt known(db_, "SELECT options FROM roots WHERE root = ?1");
      known.Text(1, root_);
      const bool other = known.Next() && known.Column(0) != kDefaultOptions;
      while (known.Next()) {
      }
      if (other) {  // read with other options: every row of the root is read anew
        Stmt drop(db_, "DELETE FROM measurements WHERE root = ?1");
        drop.Text(1, root_).Run();
      }
    }
    Stmt upsert(db_, "INSERT INTO roots (root, options, updated) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (root) DO UPDATE SET options = excluded.options, "
                     "updated = excluded.updated");
    upsert.Text(1, root_).Text(2, kDefaultOptions).Text(3, now_).Run();
    LoadStored();
    LookAtKnownFiles();
    listed_.clear();
    if (RootRef().entity() == "rootfile") {
      const std::string name = root_.substr(root_.find_last_of("/\\") + 1);
      Visit(StoredOf("", name), &RootRef(), nullptr, {}, "", name, root_,
            FolderTime(root_.substr(0, root_.find_last_of("/\\"))));
    } else {
      Walk();
    }
    for (Stored& old : stored_) {
      if (old.seen) continue;
      Drop(old.id);
      ++counts.dropped;
    }
    Stmt clear(db_, "DELETE FROM folders WHERE root = ?1");
    clear.Text(1, root_).Run();
    Stmt folder(db_, "INSERT INTO folders (root, names, modified, listed) VALUES (?1, ?2, ?3, ?4)");
    for (const auto& [names, modified, when] : listed_)
      folder.Text(1, root_).Blob(2, names).Int(3, modified).Int(4, when).Run();
  }

  IndexUpdate counts;

 private:
  void LoadStored() {
    stored_.clear();
    storedAt_.clear();
    std::unordered_map<int64_t, size_t> byId;
    Stmt m(db_, "SELECT id, folder, name, header_size, header_modified, folder_modified, "
                "error IS NOT NULL FROM measurements WHERE root = ?1");
    m.Text(1, root_);
    while (m.Next()) {
      Stored& st = stored_.emplace_back();
      st.id = m.Int64(0);
      st.folder = m.Column(1);
      st.name = m.Column(2);
      st.header = {m.MaybeInt(3), m.MaybeInt(4)};
      st.folderTime = m.MaybeInt(5);
      st.error = m.Int64(6) != 0;
      byId.emplace(st.id, stored_.size() - 1);
    }
    storedAt_.reserve(stored_.size());
    for (size_t i = 0; i < stored_.size(); ++i)
      storedAt_.emplace(StoredKey(stored_[i].folder, stored_[i].name), i);
    Stmt c(db_, "SELECT c.measurement, c.data_file, c.data_size, c.data_modified FROM channels "
                "AS c JOIN measurements AS m ON m.id = c.measurement WHERE m.root = ?1 AND "
                "c.data_file IS NOT NULL");
    c.Text(1, root_);
    while (c.Next()) {
      auto it = byId.find(c.Int64(0));
      if (it == byId.end()) continue;
      auto& data = stored_[it->second].data;
      std::string file = c.Column(1);
      const FileStamp stamp{c.MaybeInt(2), c.MaybeInt(3)};
      // Channels of one data file name it each; it is looked at once.
      if (std::none_of(data.begin(), data.end(), [&file](const auto& d) { return d.first == file; }))
        data.emplace_back(std::move(file), stamp);
    }
  }

  Stored* StoredOf(const std::string& folder, const std::string& name) {
    auto it = storedAt_.find(StoredKey(folder, name));
    return it == storedAt_.end() ? nullptr : &stored_[it->second];
  }

  // The root's instance in the current driver object.
  const Reference& RootRef() {
    if (!root_ref_) root_ref_ = std::move(s_->Roots().at(index_));
    return root_ref_;
  }

  // A new driver object for the next batch; every instance of the one before is given back.
  void Renew() {
    for (Pending& p : stack_) p.ref = Reference();
    children_.clear();
    root_ref_ = Reference();
    s_.reset();
    s_ = std::make_unique<Session>(bin_, rootsText_);
    readInBatch_ = held_ = 0;
  }

  // Whether the driver object has read its batch of headers, or its measurements hold the
  // budget's open files.
  bool Due() const { return readInBatch_ >= batch_ || held_ >= budget_; }

  // The subfolders of a folder by name, listed once per driver object.
  const std::vector<Reference>& Children(const std::string& key, const Reference& dir) {
    auto it = children_.find(key);
    if (it == children_.end())
      it = children_.emplace(key, SortedByName(s_->Listing(dir, "children", key))).first;
    return it->second;
  }

  // The folder of the names below the root in the current driver object, found by walking its
  // path one folder at a time; null when it is no longer there. Valid until the next Renew.
  const Reference* Find(const std::vector<std::string>& names) {
    const Reference* dir = &RootRef();
    std::string key;
    for (const std::string& name : names) {
      const std::vector<Reference>& children = Children(key, *dir);
      auto found = std::find_if(children.begin(), children.end(),
                                [&name](const Reference& r) { return Name(r) == name; });
      if (found == children.end()) return nullptr;
      key += "/" + name;
      dir = &*found;
    }
    return dir;
  }

  // Folder by folder, files by name before the subfolders by name, as the catalogue walks.
  // The folders an earlier update listed, with their times then, and the names of the
  // measurements it found in each: a folder whose time is the same, and had not changed for a
  // second when it was listed (a change within the time's resolution would not show), still
  // holds the same names and is not listed again.
  void LoadFolders() {
    folders_.clear();
    Stmt f(db_, "SELECT names, modified, listed FROM folders WHERE root = ?1");
    f.Text(1, root_);
    while (f.Next()) folders_[f.Column(0)] = {f.MaybeInt(1), f.Int64(2)};
    filesIn_.clear();
    for (Stored& old : stored_) filesIn_[old.folder].push_back(&old);
    for (auto& [folder, list] : filesIn_)
      std::sort(list.begin(), list.end(),
                [](const Stored* a, const Stored* b) { return a->name < b->name; });
  }

  bool Quiet(const std::string& folder, const std::optional<int64_t>& now) {
    auto it = folders_.find(folder);
    return it != folders_.end() && now && it->second.first == now &&
           it->second.second - *now >= kQuietNs;
  }

  void Walk() {
    LoadFolders();
    onPath_ = FoldersOnPath();
    stack_.clear();
    stack_.push_back({{}, Reference()});
    while (!stack_.empty()) {
      if (Due()) Renew();
      Pending p = std::move(stack_.back());
      stack_.pop_back();
      const std::string folder = Joined(p.names, p.names.size(), "/");
      const std::string path =
          p.names.empty() ? root_ : root_ + kSeparator + Joined(p.names, p.names.size(), kSeparator);
      // A folder that is one of its own ancestors (a link back up the tree) is not walked
      // again; depth first, the folders above this one are the first on the path.
      onPath_.Keep(p.names.size());
      FoldersOnPath::Folder here = FoldersOnPath::OfPath(path);
      if (onPath_.LinkBack(here)) continue;
      onPath_.Push(std::move(here));
      // The time before the listing: a change during it shows at the next update.
      const std::optional<int64_t> folderTime = FolderTime(path);
      if (!p.names.empty() && Quiet(folder, folderTime)) {
        Known(p, folder, path, folderTime);
        continue;
      }
      const Reference* dir = p.ref ? &p.ref : Find(p.names);
      if (dir == nullptr) continue;  // gone since its parent was listed
      listed_.emplace_back(folder, folderTime, NowNs());
      std::vector<std::string> names = p.names;
      // A folder of more measurements than one driver object may hold is listed again in the
      // next one, which goes on after the last file visited.
      std::string done;
      bool renewed = true;
      while (dir != nullptr && renewed) {
        renewed = false;
        {
          std::vector<Reference> files = SortedByName(s_->Listing(*dir, "files", path));
          for (Reference& f : files) {
            const std::string name = Name(f);
            if (!done.empty() && name <= done) continue;
            if (Due()) {
              renewed = true;
              break;
            }
            names.push_back(name);
            Visit(StoredOf(folder, name), &f, nullptr, names, folder, name,
                  path + kSeparator + name, folderTime);
            names.pop_back();
            done = name;
          }
        }  // the listing is given back before its driver object goes
        if (renewed) {
          p.ref = Reference();
          Renew();
          dir = Find(p.names);
        }
      }
      if (dir == nullptr) continue;  // gone meanwhile
      std::vector<Reference> subs = SortedByName(s_->Listing(*dir, "children", path));
      for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        std::vector<std::string> child = p.names;
        child.push_back(Name(*it));
        stack_.push_back({std::move(child), std::move(*it)});
      }
    }
  }

  // A folder that holds what it held: its measurements as the index knows them, a file that
  // changed read through a listing of the folder, and its subfolders from the index.
  void Known(Pending& p, const std::string& folder, const std::string& path,
             const std::optional<int64_t>& folderTime) {
    const auto& was = folders_.at(folder);
    listed_.emplace_back(folder, was.first, was.second);
    std::vector<Reference> files;  // listed when a file must be read
    bool listed = false;
    std::vector<std::string> names = p.names;
    for (Stored* old : filesIn_[folder]) {
      const std::string& name = old->name;
      if (Due()) {  // the listing and the folder are the old driver object's
        files.clear();
        listed = false;
        p.ref = Reference();
        Renew();
      }
      names.push_back(name);
      Visit(old, nullptr, [&]() -> const Reference* {
        if (!listed) {
          const Reference* dir = p.ref ? &p.ref : Find(p.names);
          if (dir != nullptr) files = s_->Listing(*dir, "files", path);
          listed = true;
        }
        for (const Reference& f : files)
          if (Name(f) == name) return &f;
        return nullptr;
      }, names, folder, name, path + kSeparator + name, folderTime);
      names.pop_back();
    }
    const std::string prefix = folder + "/";
    std::vector<std::string> subs;
    for (auto it = folders_.lower_bound(prefix);
         it != folders_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
      if (it->first.find('/', prefix.size()) == std::string::npos)
        subs.push_back(it->first.substr(prefix.size()));
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      std::vector<std::string> child = p.names;
      child.push_back(*it);
      stack_.push_back({std::move(child), Reference()});
    }
  }

  // Whether the header and data files of a measurement are as the index holds them, by the
  // stamps the look over the root before the walk took (or, for one it did not look at, now).
  bool Unchanged(const Stored& old, const std::string& header,
                 const std::optional<int64_t>& folderTime) {
    if (!((old.looked ? old.headerNow : StampOf(header)) == old.header)) return false;
    if (old.error && folderTime != old.folderTime) return false;
    for (size_t i = 0; i < old.data.size(); ++i)
      if (!((old.looked ? old.dataNow[i] : StampOf(old.data[i].first)) == old.data[i].second))
        return false;
    return true;
  }

  // Looks at every header and data file the index knows below the root before the walk: the
  // files of one folder through a descriptor of the folder (no path walk per file), the folders
  // shared among the processor's cores (up to eight). A file that changes after this shows at the
  // next update, as one that changes while it is read.
  void LookAtKnownFiles() {
    std::vector<StampGroup> groups;
    std::unordered_map<std::string, size_t> groupOf;
    auto add = [&](std::string dir, const char* name, FileStamp* slot) {
      auto [it, added] = groupOf.try_emplace(std::move(dir), groups.size());
      if (added) groups.push_back({it->first, {}});
      groups[it->second].files.emplace_back(name, slot);
    };
    for (Stored& old : stored_) {
      std::string dir = root_;
      if (!old.folder.empty()) {
        std::string native = old.folder;
        for (char& c : native)
          if (c == '/') c = kSeparator[0];
        dir += kSeparator + native;
      }
      add(std::move(dir), old.name.c_str(), &old.headerNow);
      old.dataNow.assign(old.data.size(), FileStamp());
      for (size_t i = 0; i < old.data.size(); ++i) {
        const std::string& file = old.data[i].first;
        const size_t slash = file.find_last_of("/\\");
        if (slash == std::string::npos) {
          old.dataNow[i] = StampOf(file);
          continue;
        }
        add(file.substr(0, slash), file.c_str() + slash + 1, &old.dataNow[i]);
      }
      old.looked = true;
    }
    std::atomic<size_t> next{0};
    auto work = [&]() {
      for (size_t i; (i = next.fetch_add(1)) < groups.size();) TakeStamps(groups[i]);
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({8, cores, (groups.size() + 15) / 16});
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }

  // One DAT file: kept when its files are as they were (old, null for a file new to the index),
  // else read, through file or, when that is null, through the reference find gives (null: the
  // file is not listed).
  void Visit(Stored* old, const Reference* file, const std::function<const Reference*()>& find,
             const std::vector<std::string>& names, const std::string& folder,
             const std::string& name, const std::string& header,
             const std::optional<int64_t>& folderTime) {
    if (old != nullptr && Unchanged(*old, header, folderTime)) {
      old->seen = true;
      ++counts.kept;
      return;
    }
    if (file == nullptr) file = find();
    if (file == nullptr) return;  // gone: dropped below
    if (old != nullptr) old->seen = true;
    std::vector<CatalogRow> rows;
    const std::string path = names.empty() ? name : Joined(names, names.size(), kSeparator);
    CatalogRowsOfFile(*s_, *file, root_, path, header, &rows);
    ++counts.read;
    ++readInBatch_;
    held_ += FilesHeld(rows, 0);
    if (old == nullptr) ++counts.added;
    Write(rows, folder, name, SortKey(names), folderTime, old);
    if (progress_) progress_(header);
  }

  // The rows of one measurement: new ones, or, for old, in place of what the index held.
  void Write(const std::vector<CatalogRow>& rows, const std::string& folder,
             const std::string& name, const std::string& sortKey,
             const std::optional<int64_t>& folderTime, const Stored* old) {
    const CatalogRow& first = rows.front();
    const bool error = !first.error.empty();
    // Channels numbered 1, 2, ... replace the old ones of the same number, and those past the
    // last go; otherwise the old ones all go first.
    int32_t count = 0;
    bool numbered = true;
    for (const CatalogRow& r : rows)
      if (r.hasChannel) numbered = numbered && r.number == ++count;
    if (old != nullptr && !numbered) dropChannels_.Int(1, old->id).Run();
    Stmt& m = old != nullptr ? rewriteMeasurement_ : insertMeasurement_;
    m.Text(1, root_).Text(2, first.path).Blob(3, folder).Blob(4, name).Blob(5, sortKey);
    if (error)
      m.Null(6).Null(7).Null(8).Null(9);
    else
      m.Text(6, first.title).TextOrNull(7, IndexDateBound(first.date)).TextOrNull(8, first.dateText)
          .Text(9, first.dateSource);
    m.BlobOrNull(10, first.fileKey).TextOrNull(11, first.error).Int(12, first.header.size)
        .Int(13, first.header.modified);
    if (error)
      m.Int(14, folderTime);
    else
      m.Null(14);
    m.Text(15, now_);
    if (old != nullptr) m.Int(16, old->id);
    m.Run();
    const int64_t id = old != nullptr ? old->id : m.LastId();
    for (const CatalogRow& r : rows) {
      if (!r.hasChannel) continue;
      insertChannel_.Int(1, id).Int(2, r.number).Text(3, r.channel).TextOrNull(4, r.unit)
          .TextOrNull(5, r.type).TextOrNull(6, r.layout).Int(7, r.length).Real(8, r.minimum)
          .Real(9, r.maximum).BlobOrNull(10, r.key).TextOrNull(11, r.dataFile).Int(12, r.data.size)
          .Int(13, r.data.modified).Run();
    }
    if (old != nullptr && numbered) dropChannelsAfter_.Int(1, id).Int(2, count).Run();
  }

  void Drop(int64_t id) {
    dropChannels_.Int(1, id).Run();
    dropMeasurement_.Int(1, id).Run();
  }

  std::string bin_, rootsText_;
  std::unique_ptr<Session> s_;
  Db& db_;
  const std::function<void(const std::string&)>& progress_;
  int64_t batch_;
  std::string now_, root_;
  size_t index_ = 0;
  Reference root_ref_;
  int64_t readInBatch_ = 0, held_ = 0, budget_ = OpenFileBudget();
  std::vector<Pending> stack_;
  FoldersOnPath onPath_;  // the folders from the root down to the one walked
  std::map<std::string, std::pair<std::optional<int64_t>, int64_t>> folders_;  // time, listed
  std::unordered_map<std::string, std::vector<Stored*>> filesIn_;  // by folder, by name
  std::map<std::string, std::vector<Reference>> children_;
  std::vector<Stored> stored_;
  std::unordered_map<std::string, size_t> storedAt_;  // by StoredKey
  std::vector<std::tuple<std::string, std::optional<int64_t>, int64_t>> listed_;
  Stmt insertMeasurement_, insertChannel_, rewriteMeasurement_, dropChannels_, dropChannelsAfter_,
      dropMeasurement_;
};

// A date of the index as the catalogue shows it: without a fraction that is zero.
std::string ShownDate(std::string d) {
  while (!d.empty() && d.back() == '0') d.pop_back();
  if (!d.empty() && d.back() == '.') d.pop_back();
  return d;
}

bool Digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

bool HaveIndex() { return true; }

std::string IndexDateBound(const std::string& text) {
  // YYYY-MM-DD, then [ T]hh:mm, then :ss, then .f...
  const std::string& t = text;
  if (!Digits(t, 0, 4) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2) || t[7] != '-' ||
      !Digits(t, 8, 2))
    return "";
  std::string out = t.substr(0, 10);
  std::string hms = "00:00:00", fraction = "000000";
  if (t.size() > 10) {
    if ((t[10] != ' ' && t[10] != 'T') || !Digits(t, 11, 2) || t.size() < 16 || t[13] != ':' ||
        !Digits(t, 14, 2))
      return "";
    hms = t.substr(11, 5) + ":00";
    size_t at = 16;
    if (t.size() > at) {
      if (t[at] != ':' || !Digits(t, at + 1, 2)) return "";
      hms = t.substr(11, 8);
      at += 3;
      if (t.size() > at) {
        if (t[at] != '.' || t.size() == at + 1 || !Digits(t, at + 1, t.size() - at - 1)) return "";
        fraction = (t.substr(at + 1) + "000000").substr(0, 6);
      }
    }
  }
  return out + " " + hms + "." + fraction;
}

IndexUpdate UpdateIndex(const std::string& binFolder, const std::string& rootsText,
                        const std::string& dbPath,
                        const std::function<void(const std::string&)>& progress,
                        int64_t batch) {
  Db db(dbPath, true);
  Updater u(binFolder, rootsText, db, progress, batch);
  Transaction t(db);
  const size_t roots = u.RootCount();
  for (size_t i = 0; i < roots; ++i) u.Root(i);
  t.Commit();
  return u.counts;
}

std::vector<CatalogRow> QueryIndex(const std::string& dbPath, const IndexQuery& q) {
  std::string where;
  std::vector<std::string> args;
  auto add = [&](const std::string& clause) { where += (where.empty() ? " WHERE " : " AND ") + clause; };
  auto in = [&](const char* column, const std::vector<std::string>& values) {
    if (values.empty()) return;
    std::string list;
    for (const std::string& v : values) {
      list += list.empty() ? "?" : ", ?";
      args.push_back(v);
    }
    add(std::string(column) + " IN (" + list + ")");
  };
  // With a date bound the date's index chooses the few measurements of a span of days; the
  // names and units, a handful of values over the whole archive, are tested on those.
  const bool dated = !q.dateFrom.empty() || !q.dateTo.empty();
  in(dated ? "+c.channel" : "c.channel", q.channels);
  in(dated ? "+c.unit" : "c.unit", q.units);
  in("m.root", q.roots);
  for (const auto& [bound, op] : {std::pair{&q.dateFrom, ">="}, std::pair{&q.dateTo, "<"}}) {
    if (bound->empty()) continue;
    const std::string d = IndexDateBound(*bound);
    if (d.empty())
      throw Failure{kExitUsage, "index: " + *bound + ": not a date (YYYY-MM-DD [hh:mm[:ss]])"};
    add(std::string("m.date ") + op + " ?");
    args.push_back(d);
  }
  if (!q.title.empty()) {
    add("instr(m.title, ?) > 0");
    args.push_back(q.title);
  }
  if (!q.file.empty()) {
    add("instr(m.path, ?) > 0");
    args.push_back(q.file);
  }
  std::string sql =
      "SELECT m.root, m.path, m.title, m.date, m.date_text, m.date_source, c.channel, "
      "c.number, c.unit, c.type, c.layout, c.length, c.minimum, c.maximum, c.key, m.file_key, "
      "m.error, m.header_size, m.header_modified, c.data_file, c.data_size, c.data_modified, "
      "m.id FROM measurements AS m LEFT JOIN channels AS c ON c.measurement = m.id";
  if (q.limit >= 0) {
    // The measurements first, so a limit counts measurements, not channels.
    sql += " WHERE m.id IN (SELECT m.id FROM measurements AS m LEFT JOIN channels AS c ON "
           "c.measurement = m.id" + where + " GROUP BY m.id ORDER BY m.root, m.sort_key LIMIT " +
           std::to_string(q.limit) + ")";
    if (!q.channels.empty() || !q.units.empty()) {
      std::string again = where.substr(std::string(" WHERE ").size());
      sql += " AND " + again;
      const std::vector<std::string> first = args;
      args.insert(args.end(), first.begin(), first.end());
    }
  } else {
    sql += where;
  }
  sql += " ORDER BY m.root, m.sort_key, c.number";
  Db db(dbPath, false);
  db.Exec("BEGIN");  // one snapshot, whatever an update does meanwhile
  std::vector<CatalogRow> rows;
  {
    Stmt st(db, sql);
    for (size_t i = 0; i < args.size(); ++i) st.Text(static_cast<int>(i + 1), args[i]);
    while (st.Next()) {
      CatalogRow r;
      r.root = st.Column(0);
      r.path = st.Column(1);
      r.title = st.Column(2);
      r.date = ShownDate(st.Column(3));
      r.dateText = st.Column(4);
      r.dateSource = st.Column(5);
      r.hasChannel = !st.IsNull(6);
      r.channel = st.Column(6);
      r.number = st.Int64(7);
      r.unit = st.Column(8);
      r.type = st.Column(9);
      r.layout = st.Column(10);
      r.length = st.Int64(11);
      r.minimum = st.MaybeReal(12);
      r.maximum = st.MaybeReal(13);
      r.key = st.Column(14);
      r.fileKey = st.Column(15);
      r.error = st.Column(16);
      r.header = {st.MaybeInt(17), st.MaybeInt(18)};
      r.dataFile = st.Column(19);
      r.data = {st.MaybeInt(20), st.MaybeInt(21)};
      rows.push_back(std::move(r));
    }
  }
  db.Exec("COMMIT");
  return rows;
}

}  // namespace vekcli
