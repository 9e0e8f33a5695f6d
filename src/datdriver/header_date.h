// Dates and times of a DAT header: keys 104 and 105 read with the format of key 110.
#ifndef VEKORV_DATDRIVER_HEADER_DATE_H_
#define VEKORV_DATDRIVER_HEADER_DATE_H_

#include <cstdint>
#include <string>

namespace ZelDriv {

// Calendar fields as the format's tokens set them; fields no token reaches keep their start
// values (year 0, month 1, day 1, 00:00:00).
struct HeaderDateFields {
  int32_t year = 0;
  int32_t month = 1;
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// Reads text with the format, e.g. "#dd.mm.yyyy hh:nn:ss". The format is cut into runs of one
// repeated character; each digit run of the text lands at the position of the token before the
// separator that ends it, and is stored by that token's first letter (d, m, y, h, n, s). So one
// format serves the date text ("17.03.2021") and the time text ("12:34:56") alike. A piece that
// is no decimal number of at most five digits leaves its field alone.
HeaderDateFields ParseHeaderDateTime(const std::string& text, const std::string& format);

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_HEADER_DATE_H_
