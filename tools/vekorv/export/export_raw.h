// `export --raw`: a stored integer channel written in its stored type, with the scale factor,
// offset and fill value that give its values back. The driver delivers doubles (stored value ×
// factor + offset, the undefined value for a NoValue); the method ChannelScalingGet tells how a
// channel's doubles were made, and each stored integer is recovered from its double.
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_RAW_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_RAW_H_

#include <cstdint>
#include <string>

#include "tools/vekorv/core/channel.h"
#include "tools/vekorv/core/session.h"

namespace vekcli {

// What ChannelScalingGet tells about a channel; known is false for an implicit channel and
// when the driver gave nothing.
struct StoredScaling {
  bool known = false;
  std::string type;  // "INT16", ...
  double factor = 1, offset = 0, noValue = 0;
  bool rawNoValue = false;  // the NoValue is tested on the stored value (key 255)
};

// Reads the answer text of ChannelScalingGet; known stays false when it holds no type.
StoredScaling ParseStoredScaling(const std::string& answer);
// Asks the driver about a channel.
StoredScaling AskStoredScaling(Session& s, const Channel& c);

// How a channel's values are written as integers.
struct RawPlan {
  bool integer = false;  // false: the channel stays float64
  std::string type;      // the stored type's name
  int bits = 0;          // 8, 16 or 32
  bool isSigned = false;
  int64_t low = 0, high = 0;  // the stored values the reader can give (TWOC12: 0 to 4095)
  bool scaled = false;        // false: the values are the stored integers themselves
  double factor = 1, offset = 0;
  bool hasFill = false;  // a fill value is known before the values are read
  int64_t fill = 0;
};

// The plan for a channel: integer for the stored integer types. The fill value is the NoValue
// as a stored integer when it is one (a stored value the reader turns into the undefined value),
// else, for TWOC12, 4096 and above never come from the reader: 65535; otherwise none yet
// (ChooseFill after a look at the values).
RawPlan PlanRaw(const StoredScaling& s);

// The stored integer whose value is v; false when v is none of the stored type's values.
bool StoredOf(const RawPlan& p, double v, int64_t* stored);

// Collects which stored values near the ends of the type's range are used, to choose a fill
// value that no stored value takes: the highest unused one, else the lowest.
class FillChooser {
 public:
  explicit FillChooser(const RawPlan& p) : plan_(p) {}
  void Use(int64_t stored);
  // False when every candidate is used.
  bool Choose(int64_t* fill) const;

 private:
  static constexpr int kCandidates = 64;  // at each end of the range
  RawPlan plan_;
  uint64_t top_ = 0, bottom_ = 0;  // bit k: high - k, low + k used
};

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_RAW_H_
