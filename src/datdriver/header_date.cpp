#include "datdriver/header_date.h"

#include <vector>

namespace ZelDriv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The format as runs of one repeated character.
std::vector<std::string> Tokens(const std::string& format) {
  std::vector<std::string> tokens;
  for (size_t at = 0; at < format.size();) {
    size_t end = at + 1;
    while (end < format.size() && format[end] == format[at]) ++end;
    tokens.push_back(format.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// A decimal piece of at most five digits (the fields are 16-bit wide); false for anything else.
bool ReadNumber(const std::string& piece, int32_t& out) {
  if (piece.empty() || piece.size() > 5) return false;
  int32_t v = 0;
  for (char c : piece) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (v > 32767) return false;
  out = v;
  return true;
}

}  // namespace

HeaderDateFields ParseHeaderDateTime(const std::string& text, const std::string& format) {
  const std::vector<std::string> tokens = Tokens(format);
  std::vector<std::string> pieces;
  std::string digits;
  size_t cursor = 0;
  for (char x : text) {
    if (IsDigit(x)) {
      digits += x;
      continue;
    }
    // The separator moves the cursor to the first token, from the cursor on, that is exactly
    // this one character; the pieces are then lined up so the digits before it take the
    // position of the token before it.
    while (cursor < tokens.size()) {
      const size_t k = cursor++;
      if (tokens[k].size() == 1 && tokens[k][0] == x) {
        pieces.resize(k == 0 ? 0 : k - 1);
        break;
      }
    }
    if (!digits.empty()) {
      pieces.push_back(digits);
      digits.clear();
    }
    pieces.push_back(std::string(1, x));
  }
  if (!digits.empty()) pieces.push_back(digits);

  HeaderDateFields f;
  for (size_t j = 0; j < tokens.size() && j < pieces.size(); ++j) {
    if (pieces[j].empty()) continue;
    int32_t* field = nullptr;
    switch (tokens[j][0]) {
      case 'd':
        field = &f.day;
        break;
      case 'm':
        field = &f.month;
        break;
      case 'y':
        field = &f.year;
        break;
      case 'h':
        field = &f.hour;
        break;
      case 'n':
        field = &f.minute;
        break;
      case 's':
        field = &f.second;
        break;
      default:
        break;
    }
    if (field != nullptr) ReadNumber(pieces[j], *field);
  }
  return f;
}

}  // namespace ZelDriv
