// Paths as the user gives them, made fit for the driver: relative ones made absolute against the
// working folder, and roots that do not exist, cannot be read or do not parse refused with one
// line naming them and why.
#ifndef VEKORV_TOOLS_VEKORV_CORE_PATHS_H_
#define VEKORV_TOOLS_VEKORV_CORE_PATHS_H_

#include <string>

namespace vekcli {

// The separator of the paths the driver gives: "\\" in the windows build, "/" natively.
inline constexpr const char* kSeparator =
#if defined(_WIN32)
    "\\";
#else
    "/";
#endif

// The path made absolute against the working folder, with "." and ".." resolved by name and
// without trailing separators (a drive or file-system root keeps its one): ".", "./", "dir/."
// and "sub/.." name folders as "$PWD" does.
std::string AbsolutePath(const std::string& path);

// Why a path cannot be used as a root or target: "no such file or directory", "permission
// denied" (a folder that cannot be listed, a file that cannot be opened); "" when it can.
std::string PathProblem(const std::string& path);
// Throws a Failure "<path>: <problem>" (exit code 1) when PathProblem gives one.
void RequireReadable(const std::string& path);

// The roots text of --roots with every root path made absolute and checked as above. The plain
// form (PATH<ALIAS>|PATH|FileWldCrd<*.dat>) and the XML form (<rootdir>PATH</rootdir>...) are
// both taken; a text that does not parse (an element without its closing tag, text outside
// the elements) throws a Failure "--roots: ..." with exit code 1.
std::string CheckedRootsText(const std::string& text);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_PATHS_H_
