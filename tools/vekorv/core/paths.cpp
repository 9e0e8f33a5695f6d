/*
 * Turns path text from the user into absolute paths and tests on the disk whether they can be
 * opened. CheckedRootsText trims the roots text and picks a scanner by its first character:
 * CheckedXml for '<', CheckedPlain otherwise. Both build a new string and send the root paths they
 * meet through CheckedRoot. Problems leave as a thrown Failure, so a caller gets a whole rewritten
 * text or none.
 */
#include "tools/vekorv/core/paths.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/vekorv/core/session.h"

namespace fs = std::filesystem;

namespace vekcli {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A root of its own: "/", "C:\", "\\server\share\" keep their last separator.
bool IsRootPath(const std::string& p) {
  if (p.size() == 1 && IsSeparator(p[0])) return true;
  if (p.size() == 3 && p[1] == ':' && IsSeparator(p[2])) return true;
  return false;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Works in one pass from left to right, so decoded text is not decoded again: "&amp;lt;" gives
// "&lt;" and not "<". An entity outside the table stays as written.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      static const struct {
        const char* entity;
        char c;
      } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
      bool done = false;
      for (const auto& e : kEntities) {
        size_t n = std::char_traits<char>::length(e.entity);
        if (text.compare(i, n, e.entity) == 0) {
          out += e.c;
          // The loop's own ++i steps over the last character of the entity.
          i += n - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += text[i];
  }
  return out;
}

std::string Escaped(const std::string& text) {
  std::string out;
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

// A root path of the roots text: checked, and absolute.
std::string CheckedRoot(const std::string& path) {
  // Tested before it is rewritten, so that a Failure names the path as it was given.
  RequireReadable(path);
  return AbsolutePath(path);
}

[[noreturn]] void Unparsable(const std::string& why) {
  throw Failure{kExitDriver, "--roots: the roots text does not parse: " + why};
}

std::string CheckedXml(const std::string& text) {
  std::string out;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n'))
      ++i;
    if (i >= text.size()) break;
    if (text[i] != '<') {
      // With no further '<', next is npos; the length then reaches past the end and substr stops
      // at the end of the text.
      size_t next = text.find('<', i);
      Unparsable("text outside the elements: \"" + Trimmed(text.substr(i, next - i)) + "\"");
    }
    size_t close = text.find('>', i);
    if (close == std::string::npos) Unparsable("\"" + text.substr(i) + "\" has no \">\"");
    std::string tag = text.substr(i + 1, close - i - 1);
    if (tag.empty() || tag[0] == '/') Unparsable("\"<" + tag + ">\" closes no element");
    if (tag.back() == '/') {  // <element/>: nothing inside
      out += text.substr(i, close - i + 1);
      i = close + 1;
      continue;
    }
    // Attributes are cut from the name but stay in tag: the closing tag is searched by name alone,
    // and the start tag is written back whole.
    std::string name = tag.substr(0, tag.find_first_of(" \t"));
    std::string end = "</" + name + ">";
    size_t endAt = text.find(end, close + 1);
    if (endAt == std::string::npos) Unparsable("<" + name + "> has no closing " + end);
    std::string content = text.substr(close + 1, endAt - close - 1);
    // The path is decoded for the disk test and encoded again for the result. The content of other
    // elements passes unchanged.
    if (name == "rootdir" || name == "rootfile") content = Escaped(CheckedRoot(Unescaped(content)));
    out += "<" + tag + ">" + content + end;
    i = endAt + end.size();
  }
  return out;
}

// Example with the working folder /work: "data<D> | FileWldCrd<*.dat>" becomes
// "/work/data<D>|FileWldCrd<*.dat>".
std::string CheckedPlain(const std::string& text) {
  std::string out;
  size_t begin = 0;
  for (;;) {
    size_t bar = text.find('|', begin);
    std::string entry =
        Trimmed(text.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin));
    std::string path = entry, rest;
    size_t open = entry.find('<');
    if (open != std::string::npos) {
      if (entry.find('>', open + 1) == std::string::npos)
        Unparsable("\"" + entry + "\": the \"<\" after the path has no \">\"");
      path = Trimmed(entry.substr(0, open));
      rest = entry.substr(open);
    }
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The two wildcard words stand where a path would, in any letter case, and must not be looked
    // up on the disk.
    if (!path.empty() && lower != "filewldcrd" && lower != "dirwldcrd") path = CheckedRoot(path);
    // Empty entries drop out, so "a||b" comes back with a single bar.
    if (!entry.empty()) out += std::string(out.empty() ? "" : "|") + path + rest;
    if (bar == std::string::npos) break;
    begin = bar + 1;
  }
  return out;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path a = fs::absolute(fs::path(path), ec);
  if (ec) a = fs::path(path);
  // Normalising works on the text alone and follows no links. "/work/sub/.." becomes "/work/", and
  // the loop below takes off the last separator.
  std::string p = a.lexically_normal().make_preferred().string();
  while (p.size() > 1 && IsSeparator(p.back()) && !IsRootPath(p)) p.pop_back();
  return p;
}

std::string PathProblem(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(fs::path(path), ec);
  // The code for a missing path is let through, so that the exists test below words that case.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    if (ec == std::errc::permission_denied) return "permission denied";
    return ec.message();
  }
  if (!fs::exists(st)) return "no such file or directory";
  if (fs::is_directory(st)) {
    // A folder's status can be read without the right to list it, so opening the iterator is the
    // real test.
    fs::directory_iterator it(fs::path(path), ec);
    if (ec) return ec == std::errc::permission_denied ? "permission denied" : ec.message();
    return "";
  }
  std::ifstream f(fs::path(path), std::ios::binary);
  if (!f) return "permission denied";
  return "";
}

void RequireReadable(const std::string& path) {
  std::string problem = PathProblem(path);
  if (!problem.empty()) Fail(path, problem);
}

std::string CheckedRootsText(const std::string& text) {
  std::string t = Trimmed(text);
  // A blank text goes back as it came: no roots is a valid choice here.
  if (t.empty()) return text;
  return t[0] == '<' ? CheckedXml(t) : CheckedPlain(t);
}

}  // namespace vekcli
