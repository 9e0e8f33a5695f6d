// The measurements below an exported folder, read through the driver objects of DriverBatches.
// A driver object keeps every measurement it opened with its data files open; so the export
// finds each measurement by its names below the folder, once to describe it and again to write
// it, and goes on in a new driver object whenever the measurements opened hold the open-file
// budget. Nothing the driver made is kept from one driver object to the next.
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_FOLDER_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_FOLDER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vekorv/core/driver_batches.h"
#include "tools/vekorv/core/folders_on_path.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

// A folder below the exported one that is one of its own ancestors: not entered again.
struct LinkBack {
  std::string path;      // the folder as the driver gives its path
  std::string ancestor;  // the path of the folder it leads back to
};

class ExportFolder {
 public:
  // The folder (a path) as FindPath finds it below the roots of rootsText, read through the
  // library in binFolder; budget: files (-1: OpenFileBudget()). Throws a Failure.
  ExportFolder(const std::string& binFolder, const std::string& rootsText,
               const std::string& folder, int64_t budget = -1);
  ~ExportFolder();
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  // The current driver object; a reference taken from it is valid until the next Walk step or
  // Open.
  Session& s() { return d_.s(); }

  // Gives visit every DAT file below the folder, the files of a folder by name before its
  // subfolders by name, with its names below the folder (subfolders, then the file). visit
  // returns the files the measurement keeps open and keeps no reference of the driver's. A
  // folder that is one of its own ancestors is appended to links and not entered. Throws the
  // Failure of a folder that cannot be listed.
  using Visit =
      std::function<int64_t(const Reference& file, const std::vector<std::string>& names)>;
  void Walk(const Visit& visit, std::vector<LinkBack>* links);

  // The file instance of names (as Walk gave them) in the current driver object, which is a new
  // one when the measurements opened since the last one hold the budget: the caller then holds
  // no reference of the one before. Null when the file is no longer there. Valid until the next
  // Open. The files of one folder are listed once for all of them.
  const Reference* Open(const std::vector<std::string>& names);
  // Notes the files the measurement just opened keeps open.
  void Held(int64_t files) { d_.Held(files); }

 private:
  void Renew();
  void Forget();  // gives back the listing Open keeps
  void WalkDir(const Visit& visit, std::vector<LinkBack>* links);

  DriverBatches d_;
  size_t root_ = 0;                 // the root the folder is in
  std::vector<std::string> names_;  // the folder's names below it, then those the walk is in
  size_t base_ = 0;                 // how many of names_ lead to the folder
  FoldersOnPath onPath_;            // the folders from the exported one down to the walked one
  // The last folder Open listed (its names below the root), its files (the current driver
  // object's) and their names, both by name.
  std::vector<std::string> listedAt_;
  std::vector<Reference> listed_;
  std::vector<std::string> listedNames_;
  bool haveListing_ = false;
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_FOLDER_H_
