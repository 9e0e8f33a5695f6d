// Which attributes an entity has: those the model text declares for it and its supertypes, and
// those the driver's name map lists for it. The info command asks for exactly these.
#ifndef VEKORV_TOOLS_VEKORV_CORE_ATTRIBUTES_H_
#define VEKORV_TOOLS_VEKORV_CORE_ATTRIBUTES_H_

#include <string>
#include <vector>

#include "tools/vekorv/core/session.h"

namespace vekcli {

// The attributes the model text declares for an entity (inverse ones included), those of its
// supertypes first, in the order they stand. Entities the text does not declare have none.
std::vector<std::string> ModelAttributes(const std::string& modelText, const std::string& entity);

// One attribute of the name map: its name and its aliases.
struct MappedAttribute {
  std::string name;
  std::vector<std::string> aliases;
};
// The attributes the name map lists for an entity (its first entry of that name).
std::vector<MappedAttribute> NameMapAttributes(Session& s, const std::string& entity);

// The union, name map first, then what only the model declares; each name once.
std::vector<std::string> EntityAttributes(Session& s, const std::string& modelText,
                                          const std::string& entity);

// Value k of an attribute's values as info shows it: "undefined" for the driver's stand-in for
// a missing value, "(no date)" for the zero date, "ENTITY NAME" for a reference.
std::string ValueText(Values& v, size_t k);
// The number of values an attribute's values hold, whatever their type.
size_t ValueCount(const Values& v);

// The whole text of a file; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_ATTRIBUTES_H_
