/*
 * Keeps tables of names with their aliases, for entities and for the attributes of each entity,
 * and answers the host's requests about them as instances of environment, name_map and
 * attribute_map. ToAlias holds the entries of one table, ToNameMap adds an attribute table per
 * entity id, and ToNameMapEntities turns both into references and typed values. All tables draw
 * their ids from one counter, so an id alone identifies an entry. A request method returns false,
 * with its outputs untouched, when the request is not for these entities or enabled is not set;
 * true means it was answered and the status holds the result. AddModelAliases fills the tables for
 * the driver's own model.
 */
#include "namemap/name_map.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "plugin/host_services.h"
#include "plugin/status.h"
#include "plugin/typed_value.h"

namespace DataCache {

namespace {

// The name-map id counter of the process: 0 when the library is loaded; every entry of every
// alias table takes the next value. Plain data: all calls come on the host's thread.
uint32_t g_lastNameMapId = 0;

const char kEnvironment[] = "environment";
const char kNameMap[] = "name_map";
const char kAttributeMap[] = "attribute_map";

// The match is exact, including case. Each request method asks this first, so a new map entity
// must be added here as well as in the branches below.
bool IsMapEntity(const std::string& entity) {
  return entity == kEnvironment || entity == kNameMap || entity == kAttributeMap;
}

// Caps instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would give a
// negative count.
int32_t ToCount(uint64_t n) {
  return static_cast<int32_t>(std::min<uint64_t>(n, std::numeric_limits<int32_t>::max()));
}

// One reference of a map entity, or null when the host makes none. The status code is preset to
// 81 so that a host service that fails without saying so leaves "no reference made" behind.
ToInstExIdDa* MakeReference(const char* entity, uint32_t id, DriverStatus* status) {
  SetCode(status, kNoMemory);
  const HostServices& host = Host();
  // Without the host service the preset code stays in the status and the caller sees a null
  // reference.
  if (host.CreateToInstExIdDa == nullptr) return nullptr;
  return host.CreateToInstExIdDa(entity, id, entity, status);
}

// The 0-based positions [first, last) of a list of n that a request for the positions start ..
// start + requested - 1 (counted from 1) reaches; positions outside the list are left out.
struct Range {
  // The defaults describe an empty range. size() subtracts unsigned numbers, so last must not be
  // less than first.
  size_t first = 0;
  size_t last = 0;
  size_t size() const { return last - first; }
};
Range Positions(int32_t start, int32_t requested, size_t n) {
  const int64_t from = std::max<int64_t>(start, 1);
  // The sum is formed in 64 bits, so a large start plus a large request cannot overflow. With
  // start 2, requested 3 and n 3, from is 2 and to is min(4, 3) = 3, which gives [1, 3): two
  // elements.
  const int64_t to = std::min<int64_t>(int64_t{start} + requested - 1, static_cast<int64_t>(n));
  // Covers an empty list, a request for no positions and a start past the end. A start below 1
  // uses up part of the request: start 0 with 2 requested reaches position 1 only.
  if (to < from) return {};
  return {static_cast<size_t>(from - 1), static_cast<size_t>(to)};
}

// The string values go into the record; 81 when the host gave no array for them.
int32_t DeliverStrings(const std::vector<std::string>& texts, ToTypedValue& values) {
  values.SetStrings(texts);
  // The count read back from the record is the only sign of whether the host supplied the array.
  return static_cast<size_t>(values.count()) == texts.size() ? kOk : kNoMemory;
}

// A single name is delivered whole; start and requested are not consulted, unlike for aliases and
// references.
int32_t DeliverString(const std::string& text, ToTypedValue& values) {
  return DeliverStrings({text}, values);
}

// The aliases at the requested positions: position k is alias k, element k of the entry.
int32_t DeliverAliases(const std::vector<std::string>& entry, ToTypedValue& values) {
  // An empty entry is tested first because size() - 1 on it would wrap to a huge unsigned number.
  const size_t aliases = entry.empty() ? 0 : entry.size() - 1;
  const Range r = Positions(values.start(), values.requested(), aliases);
  std::vector<std::string> chosen;
  chosen.reserve(r.size());
  // Element 0 is the name, hence the + 1. For {name, a, b} and the range [1, 2) this picks element
  // 2, which is b.
  for (size_t k = r.first; k < r.last; ++k) chosen.push_back(entry[k + 1]);
  return DeliverStrings(chosen, values);
}

// References of entity for the ids at the requested positions. A reference the host fails to
// make is passed on as a null when keepFailed, else left out. 81 when the host gives no array.
int32_t DeliverReferences(const char* entity, const std::vector<uint32_t>& ids, bool keepFailed,
                          ToTypedValue& values, DriverStatus* status) {
  const Range r = Positions(values.start(), values.requested(), ids.size());
  // A request that reaches nothing is a success with no values, not a lack of memory, so it must
  // not get as far as Reserve.
  if (r.size() == 0) {
    values.SetReferences(nullptr, 0);
    return kOk;
  }
  // The array comes first, so that no reference is made that could not be handed on.
  auto* slots = static_cast<ToInstExIdDa**>(values.Reserve(kDtReference, ToCount(r.size())));
  if (slots == nullptr) return kNoMemory;
  int32_t filled = 0;
  // The range is no longer than the requested int32_t count, so ToCount did not shorten the array
  // and each position has a slot.
  for (size_t k = r.first; k < r.last; ++k) {
    ToInstExIdDa* reference = MakeReference(entity, ids[k], status);
    // With keepFailed the slots stay in step with the ids. Without it later references move up: if
    // the second of three fails, the slots hold the first and third, and 2 is committed instead of
    // 3.
    if (reference != nullptr || keepFailed) slots[filled++] = reference;
  }
  values.Commit(filled);
  return kOk;
}

}  // namespace

// ---- ToAlias ----

ToAlias::ToAlias(uint32_t columns) : columns_(std::max<uint32_t>(columns, 1)) {}

ToAlias::~ToAlias() = default;

// Each entry has columns_ + 1 strings: the name, the given alias, and empty strings for further
// columns. The constructor raises columns_ to at least 1, so element 1 exists. Names are not
// compared with earlier ones; adding one twice gives two entries with different ids.
uint32_t ToAlias::Add(const std::string& name, const std::string& alias) {
  std::vector<std::string> entry(size_t{columns_} + 1);
  entry[0] = name;
  entry[1] = alias;
  const uint32_t id = g_lastNameMapId + 1;
  entries_.emplace(id, std::move(entry));
  g_lastNameMapId = id;  // taken only once the entry stands
  return id;
}

// Column 0 is the name and columns from 1 on are aliases. An unknown id and a column past the end
// both give an empty string.
std::string ToAlias::GetName(uint32_t id, uint32_t column) const {
  const std::vector<std::string>& entry = GetNames(id);
  return column < entry.size() ? entry[column] : std::string();
}

// The result refers into the table, or to a shared empty list for an unknown id, so callers must
// not keep it longer than the table.
const std::vector<std::string>& ToAlias::GetNames(uint32_t id) const {
  static const std::vector<std::string> kNone;
  auto it = entries_.find(id);
  return it == entries_.end() ? kNone : it->second;
}

// Counts alias columns, not filled ones: in a table of three columns, an entry with one alias
// still counts 3. An unknown id counts 0.
int32_t ToAlias::CountAliases(uint32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : ToCount(it->second.size() - 1);
}

std::vector<uint32_t> ToAlias::GetIds() const {
  std::vector<uint32_t> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

bool ToAlias::Contains(uint32_t id) const { return entries_.count(id) != 0; }

uint32_t ToAlias::Count() const { return static_cast<uint32_t>(entries_.size()); }

// ---- ToNameMap ----

ToNameMap::ToNameMap(uint32_t columns) : ToAlias(columns) {}

ToNameMap::~ToNameMap() = default;

// Makes the table on first use, with as many alias columns as the entity table. The map holds a
// pointer to it, so the returned reference stays good when tables for other entities are added.
// The entity id itself is not checked.
ToAlias& ToNameMap::GetAttributeTable(uint32_t entityId) {
  std::unique_ptr<ToAlias>& table = attributes_[entityId];
  if (!table) table = std::make_unique<ToAlias>(columns());
  return *table;
}

// Only looks, so that a mere query does not leave an empty table behind as GetAttributeTable
// would.
const ToAlias* ToNameMap::FindAttributeTable(uint32_t entityId) const {
  auto it = attributes_.find(entityId);
  return it == attributes_.end() ? nullptr : it->second.get();
}

// Searches table by table, since an attribute id does not tell its entity. The first hit is enough
// because the tables share one id counter.
const ToAlias* ToNameMap::FindAttributeTableOf(uint32_t attributeId) const {
  for (const auto& [entityId, table] : attributes_) {
    if (table->Contains(attributeId)) return table.get();
  }
  return nullptr;
}

uint32_t ToNameMap::CountAttributes(uint32_t entityId) const {
  const ToAlias* table = FindAttributeTable(entityId);
  return table == nullptr ? 0 : table->Count();
}

// Adds in 64 bits and caps at the largest uint32_t, so the total cannot wrap to a small number.
uint32_t ToNameMap::CountAllAttributes() const {
  uint64_t n = 0;
  for (const auto& [entityId, table] : attributes_) n += table->Count();
  return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Joins the ids table by table. InstancesGet applies skip and max to this joined list, so one page
// can span the attributes of several entities.
std::vector<uint32_t> ToNameMap::GetAllAttributeIds() const {
  std::vector<uint32_t> ids;
  for (const auto& [entityId, table] : attributes_) {
    const std::vector<uint32_t> some = table->GetIds();
    ids.insert(ids.end(), some.begin(), some.end());
  }
  return ids;
}

// ---- ToNameMapEntities ----

ToNameMapEntities::ToNameMapEntities(uint32_t columns) : map(columns) {}

// Sets enabled, from which point the request methods answer for the map entities.
uint32_t ToNameMapEntities::AddEntity(const std::string& name, const std::string& alias) {
  enabled = true;
  return map.Add(name, alias);
}

// Enables the map entities too, even if the caller then adds nothing to the table.
ToAlias& ToNameMapEntities::GetAttributeTable(uint32_t entityId) {
  enabled = true;
  return map.GetAttributeTable(entityId);
}

// A null count is still a request for these entities, so it is answered with true and an error
// code rather than passed on with false.
bool ToNameMapEntities::InstancesCount(const std::string& entity, int32_t* count,
                                       DriverStatus* status) {
  if (!enabled || !IsMapEntity(entity)) return false;
  if (count == nullptr) {
    SetCode(status, kMissingArgument);
    return true;
  }
  if (entity == kEnvironment) {
    *count = 1;
  } else if (entity == kNameMap) {
    *count = ToCount(map.Count());
  } else {
    *count = ToCount(map.CountAllAttributes());
  }
  SetCode(status, kOk);
  return true;
}

bool ToNameMapEntities::InstancesGet(const std::string& entity, int32_t skip, int32_t max,
                                     int32_t* skipped, uintptr_t* refs, int32_t* count,
                                     DriverStatus* status) {
  if (!enabled || !IsMapEntity(entity)) return false;
  if (count == nullptr) {
    SetCode(status, kMissingArgument);
    return true;
  }

  if (entity == kEnvironment) {
    // The one environment instance is listed only when asked for exactly.
    if (skip != 0 || max != 1) {
      *count = 0;
    } else if (refs == nullptr) {
      SetCode(status, kMissingArgument);
      return true;
    } else {
      // The environment has no table entry and is made with id 0; table ids start at 1. If the
      // host makes no reference, the slot is null and the count is 0.
      ToInstExIdDa* reference = MakeReference(kEnvironment, 0, status);
      refs[0] = reinterpret_cast<uintptr_t>(reference);
      *count = reference != nullptr ? 1 : 0;
    }
    // Replaces the code that MakeReference preset or the host left, also when no reference was
    // made.
    SetCode(status, kOk);
    return true;
  }

  const bool entities = entity == kNameMap;
  const std::vector<uint32_t> ids = entities ? map.GetIds() : map.GetAllAttributeIds();
  const int64_t n = static_cast<int64_t>(ids.size());
  // A negative skip or maximum is taken as 0: there is nothing before the first instance.
  const int64_t from = std::clamp<int64_t>(skip, 0, n);
  // The 64-bit sum cannot overflow even for the largest skip and max. With 5 instances, skip 3 and
  // max 10, from is 3 and to is 5: two references are filled and skipped is 3.
  const int64_t to = std::min<int64_t>(from + std::max<int32_t>(max, 0), n);
  // refs may be null when there is nothing to list, but skipped is needed in any case. The check
  // comes before the loop, so no reference is made that could not be handed over.
  if (skipped == nullptr || (to > from && refs == nullptr)) {
    SetCode(status, kMissingArgument);
    return true;
  }
  *skipped = ToCount(static_cast<uint64_t>(from));
  int32_t filled = 0;
  for (int64_t k = from; k < to; ++k) {
    // A reference the host fails to make still takes its slot, as a null.
    refs[filled++] = reinterpret_cast<uintptr_t>(
        MakeReference(entities ? kNameMap : kAttributeMap, ids[static_cast<size_t>(k)], status));
  }
  *count = filled;
  SetCode(status, kOk);
  return true;
}

// The entity comes from the reference and selects which attribute names are known. An attribute
// unknown to that entity has 0 values and is no error.
bool ToNameMapEntities::CountValues(ToInstExIdDa* reference, const std::string& attribute,
                                    int32_t* count, DriverStatus* status) {
  if (!enabled || reference == nullptr) return false;
  const std::string entity = Text(&reference->entity);
  if (!IsMapEntity(entity)) return false;
  if (count == nullptr) {
    SetCode(status, kMissingArgument);
    return true;
  }
  const uint32_t id = reference->id;
  int32_t n = 0;
  if (entity == kNameMap) {
    if (attribute == "entity_name") {
      // Counts 1 without looking the id up; for an unknown id GetValues accordingly delivers one
      // empty string.
      n = 1;
    } else if (attribute == "alias_names") {
      n = map.CountAliases(id);
    } else if (attribute == "attribute_mapping") {
      n = ToCount(map.CountAttributes(id));
    }
  } else if (entity == kAttributeMap) {
    if (attribute == "attribute_name") {
      n = 1;
    } else if (attribute == "alias_names") {
      const ToAlias* table = map.FindAttributeTableOf(id);
      n = table == nullptr ? 0 : table->CountAliases(id);
    }
  } else if (attribute == "entity_mapping") {
    // Here the entity can only be environment, whose single attribute with values lists the
    // entities of the map.
    n = ToCount(map.Count());
  }
  *count = n;
  SetCode(status, kOk);
  return true;
}

// The request record carries the question, namely the attribute name and the wanted positions, and
// also receives the values. An unknown attribute leaves its values as they were and still gives
// kOk.
bool ToNameMapEntities::GetValues(ToInstExIdDa* reference, TypedValueRecord* request,
                                  DriverStatus* status) {
  if (!enabled || reference == nullptr) return false;
  const std::string entity = Text(&reference->entity);
  if (!IsMapEntity(entity)) return false;
  if (request == nullptr) {
    SetCode(status, kMissingArgument);
    return true;
  }
  ToTypedValue& values = ToTypedValue::Of(request);
  const std::string attribute = values.name();
  const uint32_t id = reference->id;
  int32_t code = kOk;
  if (entity == kNameMap) {
    if (attribute == "entity_name") {
      code = DeliverString(map.GetName(id, 0), values);
    } else if (attribute == "alias_names") {
      // Without this test an unknown id would reach DeliverAliases with the shared empty list and
      // overwrite the record's values; now they stay untouched.
      if (map.Contains(id)) code = DeliverAliases(map.GetNames(id), values);
    } else if (attribute == "attribute_mapping") {
      if (const ToAlias* table = map.FindAttributeTable(id)) {
        // Failed references are kept as nulls, so that position k still belongs to the k-th
        // attribute id.
        code = DeliverReferences(kAttributeMap, table->GetIds(), true, values, status);
      }
    }
  } else if (entity == kAttributeMap) {
    if (const ToAlias* table = map.FindAttributeTableOf(id)) {
      if (attribute == "attribute_name") {
        code = DeliverString(table->GetName(id, 0), values);
      } else if (attribute == "alias_names") {
        code = DeliverAliases(table->GetNames(id), values);
      }
    }
  } else if (attribute == "entity_mapping") {
    // Unlike the attribute mapping, this list leaves failed references out, so it can be shorter
    // than the count CountValues gives.
    code = DeliverReferences(kNameMap, map.GetIds(), false, values, status);
  }
  // Set last, because making references writes to the same status; the code of a single failed
  // reference does not survive.
  SetCode(status, code);
  return true;
}

// ---- The model's alias table ----

namespace {

struct AttributeAlias {
  const char* name;
  const char* alias;  // null: the alias is the name
};

// The order of the attributes is the order in which AddModelAliases adds them, and so the order of
// their ids.
struct EntityAliases {
  const char* name;
  std::vector<AttributeAlias> attributes;
};

// Shared by rootdir and dir, which therefore cannot differ in their attributes. The list is built
// on the first call.
const std::vector<AttributeAlias>& DirAttributes() {
  static const std::vector<AttributeAlias> k = {
      {"id", nullptr},         {"name", nullptr},     {"children", nullptr}, {"files", nullptr},
      {"created", nullptr},    {"accessed", nullptr}, {"modified", nullptr}, {"fullpath", nullptr},
      {"attributes", nullptr}, {"alias", nullptr}};
  return k;
}

const std::vector<AttributeAlias>& FileAttributes() {
  static const std::vector<AttributeAlias> k = {{"id", nullptr},           {"name", nullptr},
                                                {"measurements", nullptr}, {"size", nullptr},
                                                {"created", nullptr},      {"accessed", nullptr},
                                                {"modified", nullptr},     {"fullpath", nullptr},
                                                {"attributes", nullptr},   {"alias", nullptr}};
  return k;
}

// The order of this table decides the ids, so moving or inserting a row shifts the ids of all that
// follow.
const std::vector<EntityAliases>& ModelAliases() {
  static const std::vector<EntityAliases> k = {
      {"dirabstract", {{"id", nullptr}, {"name", nullptr}}},
      {"rootdir", DirAttributes()},
      {"dir", DirAttributes()},
      {"fileabstract", {{"id", nullptr}, {"name", nullptr}}},
      {"rootfile", FileAttributes()},
      {"file", FileAttributes()},
      {"ZELMatrix",
       {{"id", nullptr},
        {"name", nullptr},
        {"description", nullptr},
        {"measurement_quantities", "Channels"},
        {"submatrices", nullptr}}},
      {"ZELChannel",
       {{"id", nullptr},
        {"name", "ChnName"},
        {"description", "ChnComment"},
        {"minimum", "ChnValMin"},
        {"maximum", "ChnValMax"},
        {"rank", nullptr},
        {"datatype", nullptr},
        {"local_columns", nullptr}}},
      {"DataSetComment", {{"id", nullptr}, {"name", "CommentN"}, {"description", "Comment"}}},
      {"submatrix",
       {{"id", nullptr},
        {"name", nullptr},
        {"number_of_rows", nullptr},
        {"local_columns", nullptr}}},
      {"localcolumn",
       {{"name", nullptr},
        {"id", nullptr},
        {"independent", nullptr},
        {"minimum", nullptr},
        {"sequence_representation", nullptr},
        {"values", nullptr},
        {"generation_parameters", nullptr}}},
      {"double_sequence", {{"values", nullptr}}},
  };
  return k;
}

}  // namespace

// Meant for one call per map: a second call would add the whole model again under new ids.
void AddModelAliases(ToNameMapEntities& names) {
  for (const EntityAliases& entity : ModelAliases()) {
    // An entity is its own alias; only attributes are renamed. From a counter at 0, dirabstract
    // gets 1 and its attributes 2 and 3, rootdir gets 4 and its ten attributes 5 to 14, and dir
    // gets 15.
    const uint32_t id = names.AddEntity(entity.name, entity.name);
    ToAlias& attributes = names.GetAttributeTable(id);
    for (const AttributeAlias& a : entity.attributes) {
      // A null alias falls back to the name, since Add takes a string and a null pointer cannot
      // become one. For ZELChannel, "name" is stored with "ChnName" and "rank" with "rank".
      attributes.Add(a.name, a.alias != nullptr ? a.alias : a.name);
    }
  }
}

}  // namespace DataCache
