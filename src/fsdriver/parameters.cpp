// The parameter text of the file-system driver and the roots text the tree reads from it.
//
// An XML parameter text is handed on as it stands, after the special roots (the documents
// folder) and the drive roots it asks for. A plain text is a list of entries separated by "|",
// each a path with an optional alias in "<...>", or a wildcard list written as
// FileWldCrd<...> or DirWldCrd<...>.
#include <string>
#include <vector>

#include "fsdriver/driver.h"
#include "fstree/path_rules.h"
#include "platform/platform.h"
#include "xml/reader.h"

namespace {

// "&" first, so the "&" of the other two replacements is not escaped again.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = platform::LowerChar(c);
  return out;
}

// A text that stands for a drive root and is never searched: under Windows one whose last ":"
// is its last character; on Linux, where a name may hold ":", only a drive letter with its
// colon, or the file-system root (given as "/", which has lost its separator here).
bool IsDriveText(const std::string& copy, const std::string& original) {
  if constexpr (platform::kSeparator == '\\') {
    (void)original;
    return !copy.empty() && copy.back() == ':';
  } else {
    if (copy.size() == 2 && copy[1] == ':' &&
        ((copy[0] >= 'A' && copy[0] <= 'Z') || (copy[0] >= 'a' && copy[0] <= 'z')))
      return true;
    return copy.empty() && !original.empty();
  }
}

// Whether a plain entry names a directory: a drive root, a path that names nothing, or one
// whose first entry found is a directory.
bool IsDirectoryEntry(const std::string& path) {
  std::string copy = path;
  if (!copy.empty() && (copy.back() == '\\' || copy.back() == platform::kSeparator))
    copy.pop_back();
  if (IsDriveText(copy, path)) return true;
  platform::FindRecord record;
  const platform::FindHandle found = FindFirstEntry(copy, &record);
  if (found == platform::kInvalidFind) return true;
  CloseFind(found);
  return (record.attributes & platform::kAttrDirectory) != 0;
}

bool AcceptsDrive(const std::string& word, platform::DriveType type) {
  using platform::DriveType;
  const bool local = type == DriveType::kRemovable || type == DriveType::kFixed ||
                     type == DriveType::kCdRom || type == DriveType::kRamDisk;
  if (word == "all") return local || type == DriveType::kRemote;
  if (word == "net") return type == DriveType::kRemote;
  if (word == "local") return local;
  return false;
}

}  // namespace

std::string ToDriver::RootsText(const std::string& parameter) {
  drivesLabel_.clear();
  std::string roots;
  ToXMLReader reader(parameter, false);
  if (reader.Next()) {
    // The special roots, in text order.
    bool looked = false;
    bool found = false;
    std::string folder;
    std::string display;
    for (bool on = true; on; on = reader.Next()) {
      if (reader.Name() != "special" || reader.Content() != "PERSONAL") continue;
      if (!looked) {
        found = platform::DocumentsFolder(&folder, &display);
        looked = true;
      }
      if (found) roots += "<rootdir alias=\"  " + display + "\">" + folder + "</rootdir>";
    }
    // The drive roots.
    const std::string word = Lower(reader.FindContent("drives"));
    if (!word.empty()) {
      for (const platform::DriveRoot& drive : platform::ListDriveRoots())
        if (AcceptsDrive(word, drive.type)) roots += "<rootdir>" + drive.root + "</rootdir>";
      if (word == "all") drivesLabel_ = "Drives";
      if (word == "net") drivesLabel_ = "Drives(Network)";
      if (word == "local") drivesLabel_ = "Drives(Local)";
    }
    return roots + parameter;
  }

  size_t begin = 0;
  for (;;) {
    const size_t bar = parameter.find('|', begin);
    const std::string entry = Trimmed(
        parameter.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin));
    std::string path = entry;
    std::string alias;
    const size_t open = entry.find('<');
    if (open != std::string::npos) {
      path = entry.substr(0, open);
      // The alias ends at the first ">" after its "<" (one before it belongs to the path).
      const size_t close = entry.find('>', open + 1);
      if (close != std::string::npos) alias = entry.substr(open + 1, close - open - 1);
    }
    if (EqualNoCase(path, "FileWldCrd")) {
      roots += "<FileWldCrd>" + Escape(alias) + "</FileWldCrd>";
    } else if (EqualNoCase(path, "DirWldCrd")) {
      roots += "<DirWldCrd>" + Escape(alias) + "</DirWldCrd>";
    } else {
      const char* element = IsDirectoryEntry(path) ? "rootdir" : "rootfile";
      roots += std::string("<") + element;
      if (!alias.empty()) roots += " alias=\"" + Escape(alias) + "\"";
      roots += ">" + Escape(path) + "</" + element + ">";
    }
    if (bar == std::string::npos) break;
    begin = bar + 1;
  }
  return roots;
}
