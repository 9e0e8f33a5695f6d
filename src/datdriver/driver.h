// The DAT driver: one driver object per DAT measurement (a header file and the channel data
// files it names), presenting it as the instances ZELMatrix, ZELChannel, submatrix,
// localcolumn, double_sequence and DataSetComment.
//
// The object is not handed to the host directly: the file-system driver opens one per DAT file
// (construct, SetDefaults, SetParameter with the header path, Initialize) and forwards to it
// every request on an instance id it issued. Instance ids come from the process-wide counter of
// plugin/instance_ids.h, so they never clash with those of the file-system tree.
//
// Ownership: the driver owns its reader, which keeps the data files it has read open until the
// reader is replaced or the driver dies. Status records, strings, references and value arrays
// belong to the host. Used from the host's thread only.
#ifndef VEKORV_DATDRIVER_DRIVER_H_
#define VEKORV_DATDRIVER_DRIVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datfile/matrix.h"
#include "namemap/name_map.h"
#include "plugin/dispatch.h"
#include "plugin/driver_base.h"
#include "plugin/typed_value.h"

namespace ZelDriv {

class ToDriver : public DataCache::ToDriverExDa {
 public:
  // The value that stands for a missing value until the host's "NOVALUE" default replaces it.
  static constexpr double kUndefined = 1.1111111e+300;

  // Neither argument is used; the status is set to 0.
  ToDriver(uintptr_t word, DriverStatus* status);
  ~ToDriver() override;

  // Makes the reader for the file name and reads the header. Code 62 when there is no file
  // name, no file at the path or a header that cannot be read; the methods "FileNameGet",
  // "FilePathGet" and "NiceDescriptionGet" are registered unless the header failed. A second
  // call releases the first reader (and its open data files) before it makes a new one.
  void Initialize(DriverStatus* status) override;
  // The header file path: a plain path, or the content of the element "filename" with &lt;,
  // &gt; and &amp; unescaped. An empty text gives 65; otherwise the status is not written.
  void SetParameter(std::string& text, DriverStatus* status) override;
  // Code 0, then the text is handled as a method call and becomes its answer.
  void GetParameter(std::string& text, DriverStatus* status) override;
  // No output: 65. Form 1: the model-file tag, then the name map is filled; code 0. Else 61.
  void LoadModel(HostString* output, int32_t form, DriverStatus* status) override;
  // 1 for the indices 0, 1 and 6.
  uint32_t DetermineSupportedFunctions(int32_t index) override;
  // The first "NOVALUE" record of type double with a value sets the undefined value. The status
  // is not written.
  void SetDefaults(TypedValueRecord* records, int32_t number, DriverStatus* status) override;
  // count in: the number of instances the caller holds; out: what remains.
  void InstancesCount(std::string& entity, std::string& second, int32_t unused, int32_t* count,
                      DriverStatus* status) override;
  // refs in: the first *count words are ids the caller holds (left out of the result); out: new
  // references from refs[0] on, their number in *count.
  void InstancesGet(std::string& entity, std::string& second, int32_t skip, int32_t max,
                    int32_t* skipped, uintptr_t* refs, int32_t* count,
                    DriverStatus* status) override;
  // Always 1.
  uint32_t IsInstanceIdValid(ToInstExIdDa* reference) override;
  void GetValues(ToInstExIdDa* reference, TypedValueRecord* request, DriverStatus* status) override;
  void CountValues(ToInstExIdDa* reference, std::string& attribute, int32_t* count,
                   DriverStatus* status) override;
  // Reads the header again into a fresh reader and takes it only when the read succeeds; the
  // instance ids stay as they are.
  void Refresh() override;
  // "<entity> <id as 8 upper-case hex digits> <key index>"; code 0.
  void GetPersistentInstanceKey(ToInstExIdDa* reference, std::string& key,
                                DriverStatus* status) override;
  // The instance a key names, with the id this driver issued for it (a new one if none yet).
  // Code 28 and no reference for an entity that cannot be resolved or an index out of range.
  void GetInstanceByPersistentInstanceKey(std::string& key, ToInstExIdDa** out,
                                          DriverStatus* status) override;

  // The header file path and the name part of it (set by a successful Initialize).
  const std::string& fileName() const { return fileName_; }
  const std::string& niceName() const { return niceName_; }
  double undefined() const { return undefined_; }
  // The header's record of the channel whose ZELChannel instance this driver issued as id; null
  // for any other id and while no header has been read. Valid until the next Initialize or
  // Refresh.
  const ZelFile::TOChannelHeader* ChannelRecordOfId(uint32_t id) const;
  // The reader of the header read last; null while none has been read. Valid until the next
  // Initialize or Refresh.
  const ZelFile::TOMeasMatrix* header() const { return reader_.get(); }

 protected:
  // A reference from the host service for (instance name, id of entity and index); the id is
  // issued on first use. Null when the host makes none: the status is then 81 unless the host
  // service set another code.
  ToInstExIdDa* MakeInstance(const std::string& name, int32_t index, const std::string& entity,
                             DriverStatus* status);
  // The index recorded for an id; 0 for an id this driver never issued.
  int32_t IndexOfId(uint32_t id) const;
  // The id issued for (entity, index), or 0; nothing is issued.
  uint32_t IdOf(const std::string& entity, int32_t index) const;
  // Reads the header with the reader; false on any failure. Pairs the comments on success.
  bool ReadHeader();
  // Fills the comment pairs from the reader's two comment lists.
  void PairComments();

 private:
  class Values;
  friend class Values;

  // The methods "FileNameGet", "FilePathGet" and "NiceDescriptionGet".
  void RegisterMethods();
  uint32_t FileNameGet(std::string& text);
  uint32_t FilePathGet(std::string& text);
  uint32_t NiceDescriptionGet(std::string& text);
  // The number of lines of the first comment list; 0 without a reader.
  int32_t CommentLineCount() const;
  int32_t ChannelCount() const;

  std::unique_ptr<ZelFile::TOMeasMatrix> reader_;
  std::string fileName_;
  std::string niceName_;
  DcPluginLib::ToDispatch methods_;
  double undefined_ = kUndefined;
  // (id, index) ordered by id. Ids are issued in rising order, so a new one goes to the end.
  std::vector<std::pair<uint32_t, int32_t>> ids_;
  // The ids issued under one entity, by index (0: none). Indices come from listings and keys,
  // within the reader's counts, mostly in rising order: a table by index holds them, a map only
  // an index far past the table's end.
  class IssuedIds {
   public:
    uint32_t Find(int32_t index) const {
      if (index >= 0 && static_cast<size_t>(index) < byIndex_.size() && byIndex_[index] != 0)
        return byIndex_[static_cast<size_t>(index)];
      if (others_.empty()) return 0;
      const auto it = others_.find(index);
      return it == others_.end() ? 0 : it->second;
    }
    // May throw std::bad_alloc, leaving the ids as they were.
    void Add(int32_t index, uint32_t id) {
      constexpr size_t kReach = 1 << 16;  // how far past its end the table grows for one index
      if (index >= 0 && static_cast<size_t>(index) <= byIndex_.size() + kReach) {
        if (static_cast<size_t>(index) >= byIndex_.size())
          byIndex_.resize(static_cast<size_t>(index) + 1, 0);
        byIndex_[static_cast<size_t>(index)] = id;
      } else {
        others_[index] = id;
      }
    }

   private:
    std::vector<uint32_t> byIndex_;
    std::map<int32_t, uint32_t> others_;
  };
  std::map<std::string, IssuedIds> instances_;  // entity -> index -> id
  // The entity a listing issues instances of, one after another: its ids without a search.
  const std::string* lastEntity_ = nullptr;
  IssuedIds* lastIssued_ = nullptr;
  std::map<uint32_t, std::pair<std::string, std::string>> comments_;  // (key 106, key 102)
  DataCache::ToNameMapEntities names_{1};
  // The undefined value the reader was made with; a fresh reader for Refresh takes it too.
  double readerUndefined_ = kUndefined;
};

}  // namespace ZelDriv

#endif  // VEKORV_DATDRIVER_DRIVER_H_
