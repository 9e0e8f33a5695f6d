// Texts of the answers of the file-system driver's named methods.
#ifndef VEKORV_FSDRIVER_ANSWER_TEXT_H_
#define VEKORV_FSDRIVER_ANSWER_TEXT_H_

#include <string>

// "&", "<" and ">" as entities, so that a header's own words cannot end an answer's element.
inline std::string EscapedAnswerText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

#endif  // VEKORV_FSDRIVER_ANSWER_TEXT_H_
