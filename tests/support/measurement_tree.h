// A small tree of measurements below a folder, made with our own DAT writer, for the tests and
// fuzz targets that walk a whole tree: a CHANNEL measurement with comments, an interleaved
// BLOCK measurement in a subdirectory, an implicit-only German header in OEM bytes two levels
// down, a header that does not parse, one whose data file is missing, an empty folder and a
// file that is no measurement.
#ifndef VEKORV_TESTS_SUPPORT_MEASUREMENT_TREE_H_
#define VEKORV_TESTS_SUPPORT_MEASUREMENT_TREE_H_

#include <string>
#include <vector>

namespace testsupport {

struct MeasurementTree {
  std::string root;                  // the folder the tree was made in (no trailing separator)
  std::vector<std::string> headers;  // full paths of the DAT headers that read, in tree order
  std::vector<std::string> files;    // full paths of every file written
};

// Makes the tree below root (which must exist). Returns false when a file cannot be written.
bool MakeMeasurementTree(const std::string& root, MeasurementTree* tree);

}  // namespace testsupport

#endif  // VEKORV_TESTS_SUPPORT_MEASUREMENT_TREE_H_
