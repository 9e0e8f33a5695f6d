// The name map: alias names for every entity and attribute of the application model, served to
// the host as the entities "environment", "name_map" and "attribute_map".
//
// Every driver object owns one ToNameMapEntities and hands each instance count, instance list,
// value count and value request to it before anything else. Used from the host's thread only.
#ifndef VEKORV_NAMEMAP_NAME_MAP_H_
#define VEKORV_NAMEMAP_NAME_MAP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vekorv/abi.h"

namespace DataCache {

// One alias table: entries under ids, each a name followed by column-count aliases. Ids come
// from one counter for the whole process (starting at 1 when the library is loaded), shared by
// every table of every driver object, so an id is never given twice while the process lives.
class ToAlias {
 public:
  // columns is the number of aliases of each entry; 0 is taken as 1.
  explicit ToAlias(uint32_t columns);
  virtual ~ToAlias();
  ToAlias(const ToAlias&) = delete;
  ToAlias& operator=(const ToAlias&) = delete;

  // A new entry [name, alias, further aliases empty] under the next id of the process; returns
  // the id.
  uint32_t Add(const std::string& name, const std::string& alias);
  // Element column of the entry (0 is the name, k is alias k); "" for an id without entry or a
  // column beyond the aliases.
  std::string GetName(uint32_t id, uint32_t column) const;
  // The entry: the name, then the aliases. An empty list for an id without entry. The reference
  // stays valid until the table changes.
  const std::vector<std::string>& GetNames(uint32_t id) const;
  // The number of aliases of the entry; 0 for an id without entry.
  int32_t CountAliases(uint32_t id) const;
  // All ids, ascending.
  std::vector<uint32_t> GetIds() const;
  bool Contains(uint32_t id) const;
  uint32_t Count() const;
  uint32_t columns() const { return columns_; }

 private:
  uint32_t columns_;
  std::map<uint32_t, std::vector<std::string>> entries_;
};

// The entities of a model (the entries of the base table), each with a table of its attributes.
class ToNameMap : public ToAlias {
 public:
  explicit ToNameMap(uint32_t columns);
  ~ToNameMap() override;

  // The attribute table of an entity id, made empty (with the same column count) and kept when
  // there is none; also for an id that is no entity entry. Owned by the map.
  ToAlias& GetAttributeTable(uint32_t entityId);
  // The attribute table of an entity id, or null.
  const ToAlias* FindAttributeTable(uint32_t entityId) const;
  // The first attribute table, in ascending entity id, that holds the attribute id, or null.
  const ToAlias* FindAttributeTableOf(uint32_t attributeId) const;
  // The number of attributes of an entity; 0 when it has no table.
  uint32_t CountAttributes(uint32_t entityId) const;
  // The number of attributes of all entities.
  uint32_t CountAllAttributes() const;
  // The attribute ids of every table, tables in ascending entity id, each table's ids ascending.
  std::vector<uint32_t> GetAllAttributeIds() const;

 private:
  std::map<uint32_t, std::unique_ptr<ToAlias>> attributes_;
};

// The name map of one driver object and its answers to the host. Disabled (declining every
// request) until the first entity or attribute table is asked for, which happens when the model
// is loaded.
//
// The four handlers answer only for the entities "environment", "name_map" and "attribute_map",
// compared exactly (with regard to case). true = handled: outputs written, status code 0 (or 65
// when an output the answer needs is null, 81 when the host gives no array for the values).
// false = declined: nothing written, the driver answers the request itself.
struct ToNameMapEntities {
  explicit ToNameMapEntities(uint32_t columns);

  // Enables the map, then adds an entity entry; returns its id.
  uint32_t AddEntity(const std::string& name, const std::string& alias);
  // Enables the map, then the entity's attribute table (made when there is none).
  ToAlias& GetAttributeTable(uint32_t entityId);

  // "environment" counts 1, "name_map" the entities, "attribute_map" the attributes of all.
  bool InstancesCount(const std::string& entity, int32_t* count, DriverStatus* status);
  // References from refs[0] on (made by the host service CreateToInstExIdDa, instance name = entity
  // name). "name_map" and "attribute_map": skip, then at most max; *skipped is the number skipped
  // (all when skip reaches the end); a reference the host fails to make still takes its slot, as
  // a null. "environment": one reference (id 0) only for skip 0 and max 1; *skipped untouched.
  bool InstancesGet(const std::string& entity, int32_t skip, int32_t max, int32_t* skipped,
                    uintptr_t* refs, int32_t* count, DriverStatus* status);
  // The number of values of an attribute of a map instance; 0 for an attribute the entity lacks.
  // A null reference is declined.
  bool CountValues(ToInstExIdDa* reference, const std::string& attribute, int32_t* count,
                   DriverStatus* status);
  // The values of positions start .. start + requested - 1 (counted from 1) that exist, written
  // into the host's record; an attribute the entity lacks leaves the record as it came. A null
  // reference is declined.
  bool GetValues(ToInstExIdDa* reference, TypedValueRecord* request, DriverStatus* status);

  bool enabled = false;
  ToNameMap map;
};

// Fills the map with the alias table of the model: 12 entities and 72 attributes, under new ids
// at every call.
void AddModelAliases(ToNameMapEntities& names);

}  // namespace DataCache

#endif  // VEKORV_NAMEMAP_NAME_MAP_H_
