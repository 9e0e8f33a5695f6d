// How one measurement is laid out when it is exported as a dataset (netCDF groups, MAT structs,
// Python's xarray.Dataset): which channels become coordinates, along which dimension every
// other channel lies, and the names of variables, dimensions and MATLAB fields. The Python
// package mirrors these rules in vekorv/_xarray.py; a change here is a change there.
#ifndef VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_LAYOUT_H_
#define VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vekcli {

// What the layout needs to know of a channel.
struct ChannelShape {
  std::string name;       // the channel name, UTF-8
  bool implicit = false;  // values generated from start value and increment
  bool time = false;      // the header marks it as a time channel (display "time")
  bool monotone = false;  // the header marks it increasing or decreasing
  int64_t length = 0;
  // Its values are strictly monotone and all defined (SettleCoordinates looks); a channel
  // that fails this is never a coordinate.
  bool strict = true;
};

// Where a channel goes.
struct ChannelPlace {
  std::string variable;   // netCDF variable name (NetcdfName, unique in the group)
  std::string dimension;  // the dimension it lies along
  bool coordinate = false;
  // An auxiliary coordinate: a time or implicit channel that cannot be a coordinate, named by
  // the other channels of its length.
  bool auxiliary = false;
  // The auxiliary coordinates of this channel (their variables), for its "coordinates".
  std::vector<std::string> coordinates;
};

struct Layout {
  std::vector<ChannelPlace> places;  // one per channel, in channel order
  // The dimensions in the order they are defined: coordinates' own dimensions (named as their
  // variables) and "length_<N>" for a length that has no coordinate.
  std::vector<std::pair<std::string, int64_t>> dimensions;
};

// The layout of a measurement's channels:
// - an implicit channel, and a time channel that the header marks monotone, is a coordinate
//   when its values are strictly monotone and all defined (strict): a variable along a
//   dimension of its own name;
// - every other channel lies along the coordinate of its length (the first time channel among
//   them, else the first one), or along "length_<N>" when its length has no coordinate;
// - an implicit or time channel that is no coordinate is an auxiliary coordinate of the other
//   channels of its length that are neither (listed in their coordinates, in channel order).
// Names are given in channel order, each unique among the group's variables and dimensions: a
// name already taken gets "_<channel number>" appended (again, until it is free; the name is
// cut so that the whole stays within kNetcdfNameBytes).
Layout LayOut(const std::vector<ChannelShape>& channels);

// The longest netCDF name in bytes: the library hands a name of 256 bytes back without its end.
inline constexpr size_t kNetcdfNameBytes = 255;

// A channel name as a netCDF name: "/" and control characters become "_", so does a blank at
// the end, a name that does not begin with a letter, a digit, "_" or a non-ASCII character gets
// "_" in front, an empty one is "channel_<number>", and a name is cut to kNetcdfNameBytes
// (whole UTF-8 characters).
std::string NetcdfName(const std::string& name, int64_t number);

// name when taken does not hold it, else name with suffix appended (again and again, then
// suffix + "_<k>"), cut on a character boundary so that the whole stays within
// kNetcdfNameBytes.
std::string UniqueNetcdfName(const std::string& name, const std::string& suffix,
                             const std::vector<std::string>& taken);

// A text as a valid MATLAB identifier: the German letters ä ö ü Ä Ö Ü ß become ae oe ue Ae Oe Ue
// ss; every other character that is not an ASCII letter, digit or "_" becomes "_"; a name that
// does not begin with a letter gets "x" in front; it is cut to 63 characters.
std::string MatlabName(const std::string& text);

// Makes a MATLAB name unique: a name in taken (or a MATLAB keyword) gets "_2", "_3", ... (the
// name cut so that the whole stays within 63 characters). Adds the result to taken.
std::string UniqueMatlabName(const std::string& name, std::vector<std::string>* taken);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_EXPORT_EXPORT_LAYOUT_H_
