// What a command works on: a path (a directory or a DAT file), a DAT file with a channel
// ("FILE.dat:CHANNEL", by name or number), or a persistent key; and how the run's instance of
// it is found through the driver.
#ifndef VEKORV_TOOLS_VEKORV_CORE_TARGET_H_
#define VEKORV_TOOLS_VEKORV_CORE_TARGET_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tools/vekorv/core/session.h"

namespace vekcli {

struct Target {
  bool isKey = false;
  std::string text;  // as given
  std::string path;  // the path part (not for keys)
  bool hasChannel = false;
  std::string channel;  // name or number after the colon
};

// Keys start with an entity name, a blank and a decimal id ("ZELChannel 17 \"...\" 2").
bool LooksLikeKey(const std::string& text);
// Splits "FILE.dat:CHANNEL"; a path that exists as given has no channel part.
Target ParseTarget(const std::string& text);

// The plain-form roots text for targets when the run was given no roots: the folder of each
// file, or a directory itself, as an absolute path; the root a key names (its path text up to
// "|"). Separated by "|".
std::string RootsForTargets(const std::vector<Target>& targets);

// The file-system instance of a path below one of the roots; throws a Failure when none of the
// roots holds it.
Reference FindPath(Session& s, const std::string& path);
// The same, giving the number of the root that holds it (in the order of Session::Roots) and its
// names below that root as the driver lists them.
Reference FindPath(Session& s, const std::string& path, size_t* rootIndex,
                   std::vector<std::string>* names);
// The measurement (ZELMatrix) of a DAT file instance; throws when there is none.
Reference Measurement(Session& s, const Reference& file, const std::string& label);
// A channel of a measurement by exact name, else by number; throws when there is none.
Reference FindChannel(Session& s, const Reference& matrix, const std::string& wanted,
                      const std::string& label);

// The instance a target names: the file-system instance, the channel of a DAT file, or the
// instance of a key.
Reference Locate(Session& s, const Target& t);

// The full path of the DAT file a DAT instance belongs to ("" when it cannot be found).
std::string HeaderPathOf(Session& s, const Reference& datInstance);
// The file instance of a measurement.
Reference FileOfMeasurement(Session& s, const Reference& matrix);

// A path as a root entry of the plain form: with the platform's separator, without trailing
// separators, and a relative name without a folder part written as "./name" (the driver finds a
// root by its folder and name).
std::string RootEntry(const std::string& path);

// Writes the path with the platform's separator.
std::string NativePath(const std::string& path);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_TARGET_H_
