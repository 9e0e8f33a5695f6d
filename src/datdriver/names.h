// The entity names of the DAT driver, compared without regard to case.
#ifndef VEKORV_DATDRIVER_NAMES_H_
#define VEKORV_DATDRIVER_NAMES_H_

#include <cstddef>
#include <string>

namespace ZelDriv {

enum class Entity { kMatrix, kChannel, kSubmatrix, kLocalColumn, kSequence, kComment, kOther };

// a and b alike when ASCII letters are taken without their case.
inline bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline Entity EntityOf(const std::string& name) {
  if (EqualNoCase(name, "ZELMatrix")) return Entity::kMatrix;
  if (EqualNoCase(name, "ZELChannel")) return Entity::kChannel;
  if (EqualNoCase(name, "submatrix")) return Entity::kSubmatrix;
  if (EqualNoCase(name, "localcolumn")) return Entity::kLocalColumn;
  if (EqualNoCase(name, "double_sequence")) return Entity::kSequence;
  if (EqualNoCase(name, "DataSetComment")) return Entity::kComment;
  return Entity::kOther;
}

// One row of an attribute table: a name the host may ask and what it stands for.
template <class Kind>
struct AttributeName {
  const char* name;
  Kind kind;
};

// Looks the name up in the table, exactly or without regard to case; false when no row has it.
template <class Kind, size_t N>
bool FindAttribute(const AttributeName<Kind> (&table)[N], const std::string& name, bool exact,
                   Kind& out) {
  for (const AttributeName<Kind>& row : table) {
    if (exact ? name == row.name : EqualNoCase(name, row.name)) {
      out = row.kind;
      return true;
    }
  }
  return false;
}

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_NAMES_H_
