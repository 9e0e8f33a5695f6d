// Persistent instance keys of the file-system driver: one-line texts that name an instance by
// its path from a configured root, so that the instance is found again later, also in another
// process where every instance id differs.
//
// A key is the entity name, a blank, the instance id in signed decimal (for people only: it is
// never read back), and then a blank and the path text in double quotes: the root's full path,
// "|" where the root ends, and the names below it joined with "\" (a directory's own path text
// ends in "\"). Keys of a measurement end in " 1"; those of a channel and of a comment end in a
// blank and the channel number or the comment index.
//
// Keys are made and resolved only through the driver's public operations (counts, instance
// lists and value requests), so the same rules reach file-system and DAT instances alike.
#ifndef VEKORV_FSTREE_KEY_MAKER_H_
#define VEKORV_FSTREE_KEY_MAKER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/driver_base.h"
#include "vekorv/abi.h"

class ToOrvZelDrivRegistry;

// The fields of a key text as ParseKey reads them.
struct ToOrvKeyFields {
  std::string entity;
  uint32_t id = 0;
  std::string path;
  uint32_t number = 0;  // 0 when the key has none
};

class ToOrvKeyMaker {
 public:
  // Neither object is owned; both must outlive the key maker. The driver is the file-system
  // driver whose instances the keys name; the registry routes DAT instance ids to their drivers.
  ToOrvKeyMaker(DataCache::ToDriverExDa* driver, ToOrvZelDrivRegistry* registry);
  ToOrvKeyMaker(const ToOrvKeyMaker&) = delete;
  ToOrvKeyMaker& operator=(const ToOrvKeyMaker&) = delete;

  // The key of a reference (which stays the caller's); empty when its entity has no key, when
  // its path cannot be read, or when a name on its path could not be told apart in a key (it
  // holds a double quote, "|" or "\").
  std::string MakeKey(ToInstExIdDa* reference);
  // A new reference, which the caller must delete, to the instance a key names; null when none
  // is found. Only configured roots are looked at on the disk, and only names the driver itself
  // lists are followed.
  ToInstExIdDa* FindInstance(const std::string& key);
  // Entity name, id (unsigned decimal), the path text in double quotes and an optional
  // unsigned decimal number, separated by blanks or tabs. False without an id or a path text,
  // or when a number does not fit in 32 bits.
  static bool ParseKey(const std::string& key, ToOrvKeyFields* fields);
  // The DAT instance (entity, number) of the measurement whose ZELMatrix id is matrixId, asked
  // from the DAT driver that issued that id and routed to it; null for an entity other than
  // ZELMatrix, ZELChannel and DataSetComment, or when that driver finds no such instance.
  ToInstExIdDa* FindByKeyFields(const std::string& entity, uint32_t matrixId,
                                const std::string& path, uint32_t number);

 private:
  DataCache::ToDriverExDa* driver_;
  ToOrvZelDrivRegistry* registry_;
  // References made while a key is made or resolved; all but a returned one are deleted before
  // the operation returns.
  std::vector<ToInstExIdDa*> scratch_;
};

#endif  // VEKORV_FSTREE_KEY_MAKER_H_
