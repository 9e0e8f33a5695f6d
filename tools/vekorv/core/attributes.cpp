/*
 * Gathers the attribute names of an entity from two sources and turns attribute values into text.
 * The model text is stripped of comments, cut into statements at its semicolons and collected in a
 * map of entities, which Collect then walks from the supertypes down. The name map is read through
 * the session's client instead, and EntityAttributes merges both lists. ValueText and ValueCount
 * switch over the same types, so a type added to one belongs in the other too.
 */
#include "tools/vekorv/core/attributes.h"

#include <fstream>
#include <map>
#include <sstream>

#include "tools/vekorv/core/text.h"

namespace vekcli {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Text of blanks alone must leave here: substr would throw if it were given npos as its start.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The text without its (* comments *).
std::string WithoutComments(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find("(*", i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    // The search starts behind the opening pair, so the star in "(*)" cannot also close the
    // comment. A comment that is never closed drops the rest of the text.
    size_t close = text.find("*)", open + 2);
    if (close == std::string::npos) break;
    i = close + 2;
  }
  return out;
}

struct EntityDecl {
  std::vector<std::string> supertypes;
  std::vector<std::string> attributes;
};

// current names the entity whose body is being read and is empty between entities, so statements
// outside a body are passed over. A repeated ENTITY of the same name adds to the entry already
// there.
std::map<std::string, EntityDecl> ParseEntities(const std::string& modelText) {
  std::map<std::string, EntityDecl> entities;
  std::string text = WithoutComments(modelText);
  std::string current;
  size_t i = 0;
  while (i < text.size()) {
    // The last statement may lack its semicolon; it then runs to the end of the text and i moves
    // there to end the loop.
    size_t end = text.find(';', i);
    std::string statement = Trim(text.substr(i, end == std::string::npos ? end : end - i));
    i = end == std::string::npos ? text.size() : end + 1;
    if (statement.rfind("ENTITY ", 0) == 0) {
      std::istringstream words(statement.substr(7));
      words >> current;
      EntityDecl& decl = entities[current];
      size_t sub = statement.find("SUBTYPE OF");
      if (sub != std::string::npos) {
        // Both brackets are looked for from SUBTYPE OF onwards, which passes over a bracketed list
        // before it. "ENTITY a SUBTYPE OF (b, c)" yields the supertypes b and c.
        size_t open = statement.find('(', sub), close = statement.find(')', sub);
        if (open != std::string::npos && close != std::string::npos && close > open) {
          std::string list = statement.substr(open + 1, close - open - 1);
          std::stringstream parts(list);
          std::string part;
          while (std::getline(parts, part, ',')) decl.supertypes.push_back(Trim(part));
        }
      }
      continue;
    }
    if (statement == "END_ENTITY") {
      current.clear();
      continue;
    }
    if (current.empty()) continue;
    // No semicolon follows INVERSE, so the word stands in front of the first inverse attribute:
    // "INVERSE owner : x FOR y" yields owner.
    if (statement.rfind("INVERSE", 0) == 0) statement = Trim(statement.substr(7));
    size_t colon = statement.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(statement.substr(0, colon));
    if (!name.empty() && name.find(' ') == std::string::npos)
      entities[current].attributes.push_back(name);
  }
  return entities;
}

void Collect(const std::map<std::string, EntityDecl>& entities, const std::string& entity,
             int depth, std::vector<std::string>* out) {
  auto it = entities.find(entity);
  // The depth limit ends the recursion when supertypes form a circle.
  if (it == entities.end() || depth > 16) return;
  for (const std::string& super : it->second.supertypes) Collect(entities, super, depth + 1, out);
  for (const std::string& a : it->second.attributes) {
    // An attribute reached through two supertypes, or declared again in a subtype, keeps its first
    // place.
    bool seen = false;
    for (const std::string& o : *out) seen = seen || o == a;
    if (!seen) out->push_back(a);
  }
}

}  // namespace

std::vector<std::string> ModelAttributes(const std::string& modelText, const std::string& entity) {
  std::vector<std::string> out;
  Collect(ParseEntities(modelText), entity, 0, &out);
  return out;
}

std::vector<MappedAttribute> NameMapAttributes(Session& s, const std::string& entity) {
  std::vector<MappedAttribute> out;
  int32_t count = 0;
  if (!s.client().CountInstances("name_map", &count).ok() || count <= 0) return out;
  std::vector<Reference> entries;
  // Failures are not reported: the list just stays empty, and EntityAttributes goes on with the
  // model text alone.
  if (!s.client().GetInstances("name_map", 0, count, &entries).ok()) return out;
  for (Reference& e : entries) {
    if (!e || s.Text(e, "entity_name") != entity) continue;
    Values mapping;
    int32_t n = 0;
    // The first entry with a matching name decides, even when its mapping is empty or unreadable,
    // hence break and not continue.
    if (!s.client().CountValues(e, "attribute_mapping", &n).ok() || n <= 0) break;
    // Values are requested from 1, whereas GetInstances above starts at 0.
    if (!s.client().GetValues(e, "attribute_mapping", 1, n, &mapping).ok()) break;
    for (Reference& a : mapping.references) {
      if (!a) continue;
      MappedAttribute m;
      m.name = s.Text(a, "attribute_name");
      int32_t k = 0;
      Values aliases;
      // Aliases are optional; without them the attribute is still listed.
      if (s.client().CountValues(a, "alias_names", &k).ok() && k > 0 &&
          s.client().GetValues(a, "alias_names", 1, k, &aliases).ok())
        m.aliases = aliases.strings;
      if (!m.name.empty()) out.push_back(std::move(m));
    }
    break;
  }
  return out;
}

std::vector<std::string> EntityAttributes(Session& s, const std::string& modelText,
                                          const std::string& entity) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& name) {
    for (const std::string& o : out)
      if (o == name) return;
    out.push_back(name);
  };
  for (const MappedAttribute& m : NameMapAttributes(s, entity)) add(m.name);
  for (const std::string& a : ModelAttributes(modelText, entity)) add(a);
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// k counts from 0 and is not checked here, so it must be below ValueCount(v).
std::string ValueText(Values& v, size_t k) {
  switch (v.type) {
    case kDtByte:
    case kDtShort:
    case kDtLong:
    case kDtLongLong:
      return std::to_string(v.integers[k]);
    case kDtFloat:
    case kDtDouble:
      return v.reals[k] == kUndefined ? "undefined" : Shortest(v.reals[k]);
    case kDtDate: {
      std::string t = DateText(v.dates[k]);
      return t.empty() ? "(no date)" : t;
    }
    case kDtString:
      return v.strings[k];
    case kDtReference: {
      const Reference& r = v.references[k];
      return r ? r.entity() + " " + Name(r) : "(none)";
    }
    default:
      return "";
  }
}

size_t ValueCount(const Values& v) {
  switch (v.type) {
    case kDtByte:
    case kDtShort:
    case kDtLong:
    case kDtLongLong:
      return v.integers.size();
    case kDtFloat:
    case kDtDouble:
      return v.reals.size();
    case kDtDate:
      return v.dates.size();
    case kDtString:
      return v.strings.size();
    case kDtReference:
      return v.references.size();
    default:
      return 0;
  }
}

}  // namespace vekcli
