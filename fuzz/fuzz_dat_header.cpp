// Reads arbitrary bytes as a DAT header file and asks the matrix everything it answers.
//
// The header lies in a folder of its own beside a data file "d.bin" of 4096 bytes and above
// "sub/d.bin", so channel blocks that name those files reach the data reader as well; the
// folder above holds "outside.bin", which no channel may read. No input may crash the reader,
// hang it, read out of bounds or make it allocate without bound, and every value delivered comes
// from a regular file below the header's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datfile/exception.h"
#include "datfile/matrix.h"
#include "platform/platform.h"

namespace {

struct Folder {
  std::string folder;  // the header's folder, without its separator
  std::string header;
  std::string data;
};

void WriteBytes(const std::string& path, int seed) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 37 + seed) ^ (i >> 3)));
}

const Folder& Files() {
  static const Folder folder = [] {
    Folder f;
    std::string unique = platform::MakeUniqueFile(platform::TempFolder(), "fzd");
    platform::RemoveFile(unique);
    f.folder = unique + platform::kSeparator + "h";
    std::filesystem::create_directories(f.folder + platform::kSeparator + "sub");
    f.header = f.folder + platform::kSeparator + "h.dat";
    f.data = f.folder + platform::kSeparator + "d.bin";
    WriteBytes(f.data, 0);
    WriteBytes(f.folder + platform::kSeparator + "sub" + platform::kSeparator + "d.bin", 1);
    WriteBytes(unique + platform::kSeparator + "outside.bin", 2);
    return f;
  }();
  return folder;
}

// Whether a path names a regular file below the folder, read as the system reads it: "." and
// ".." resolved, repeated separators as one.
bool RegularFileBelow(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path relative =
      fs::path(path).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

void AskEverything(ZelFile::TOMeasMatrix& m, const std::string& folder) {
  std::string s;
  volatile size_t sink = 0;
  for (int32_t i = -1; i <= m.GetCommentCount(); ++i) {
    m.GetComment(i, s);
    sink = sink + s.size();
    m.GetComment2(i, s);
    sink = sink + s.size();
  }
  sink = sink + m.GetTitle().size() + m.GetAuthor().size() + m.GetDate().size() +
         m.GetTime().size() + m.GetOriginKeyword().size() + m.GetTimeFormat().size() +
         m.GetByteOrder().size() + m.GetFontName().size() + m.GetPropFontName().size();
  // Integers are summed in 64 bits: a header may hold any 32-bit values, and the sum of two
  // of them is no business of the reader.
  sink =
      sink + static_cast<size_t>(int64_t{m.GetRevision()} + m.GetFontSize() + m.GetPropFontSize());
  (void)m.GetNoValue();
  for (int32_t n = 1; n <= 4; ++n) sink = sink + m.GetAddText(n).size();

  std::vector<double> values;
  const int32_t count = m.GetChannelCount();
  for (int32_t c = -1; c <= count; ++c) {
    sink = sink + m.GetChannelName(c).size() + m.GetChannelDescription(c).size() +
           m.GetChannelUnit(c).size() + m.GetChannelDataFile(c).size() +
           m.GetChannelAsciiSeparator(c).size() + m.GetChannelExponentChar(c).size() +
           m.GetChannelDecimalChar(c).size();
    for (int32_t i = -1; i <= 6; ++i) {
      (void)m.GetChannelAttrVal(c, i);
      (void)m.GetChannelAttrInt(c, i);
      sink = sink + m.GetChannelAttrTxt(c, i).size();
    }
    (void)(int64_t{m.IsChannelImplicit(c)} + m.GetChannelDataType(c) + m.IsChannelTime(c) +
           m.GetChannelMonotony(c) + m.GetChannelBitMask(c) + m.GetChannelStorage(c) +
           m.GetChannelNoValueKey(c) + m.GetChannelBeginIndex(c) + m.GetChannelStride(c) +
           m.GetChannelAsciiPointer(c) + m.GetMaxChannelLength());
    (void)(m.GetChannelNoValue(c) + m.GetChannelMinimum(c) + m.GetChannelMaximum(c) +
           m.GetChannelStartValue(c) + m.GetChannelIncrement(c));
    // A range at the start and one at the end of the channel, as the driver asks them: cut to
    // the channel's length, and bounded here so that a huge length costs no huge array.
    const int32_t length = m.GetChannelLength(c);
    if (length <= 0) continue;
    int32_t n = length < 3000 ? length : 3000;
    values.assign(static_cast<size_t>(n), 0.0);
    for (int32_t start : {0, length - n}) {
      int32_t channel = c;
      int32_t want = n;
      try {
        const bool delivered = m.GetChannelValues(channel, start, want, values.data());
        if (delivered && !m.IsChannelImplicit(c) &&
            !RegularFileBelow(m.GetChannelDataFile(c), folder))
          std::abort();  // values from a file outside the header's folder
      } catch (const ZelFile::Exception&) {
        // A chunk buffer that cannot be had is a clear answer too.
      }
    }
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Folder& files = Files();
  {
    std::ofstream out(files.header, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (bool skipAscii : {true, false}) {
    auto matrix = ZelFile::CreateZelMatrix(files.header, skipAscii, 1.1111111e+300, true);
    if (!matrix) return 0;
    try {
      matrix->Read();
    } catch (const ZelFile::Exception&) {
      // A refused header keeps what was read before the fault; ask it all the same.
    }
    AskEverything(*matrix, files.folder);
    if (size % 2 == 0) break;  // the second pass only for odd sizes, to keep runs quick
  }
  return 0;
}
