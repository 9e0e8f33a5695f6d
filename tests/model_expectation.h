// What the model tests expect of the model tag and the model file: the tag's frame, the
// checked-in model text and a reader of whole files.
#ifndef VEKORV_TESTS_MODEL_EXPECTATION_H_
#define VEKORV_TESTS_MODEL_EXPECTATION_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vekhost {

inline const std::string kStartTag = "<modelfile buildmodel=23 RemoveUnusedAttributes=\"YES\">";
inline const std::string kEndTag = "</modelfile>";

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The checked-in copy of the model text, beside this header.
inline std::string ExpectedModel() {
  return ReadBytes((std::filesystem::path(__FILE__).parent_path() / "expected_model.txt").string());
}

// The path between the start tag and the end tag; "" (and a failure) for any other text.
inline std::string PathOfTag(const std::string& tag) {
  const bool framed = tag.size() >= kStartTag.size() + kEndTag.size() &&
                      tag.compare(0, kStartTag.size(), kStartTag) == 0 &&
                      tag.compare(tag.size() - kEndTag.size(), kEndTag.size(), kEndTag) == 0;
  EXPECT_TRUE(framed) << tag;
  if (!framed) return "";
  return tag.substr(kStartTag.size(), tag.size() - kStartTag.size() - kEndTag.size());
}

}  // namespace vekhost

#endif  // VEKORV_TESTS_MODEL_EXPECTATION_H_
