// The whole driver through its exports. The input is read as a small program for a host: a
// choice of parameter text, then a sequence of export calls whose arguments (entities,
// attributes, windows, held ids, keys, method calls, forged references, missing records) come
// from the following bytes. The driver object works on a small tree of measurements made once
// per process in a temporary folder.
//
// Besides crashes and sanitizer reports, it checks what a host can check: every answer of
// GetValues is a well-formed record, and after the driver object is deleted the substitute
// host's live counts are back where they were (no string, array or reference leaked) and no
// block came back that was not live.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/services.h"
#include "platform/platform.h"
#include "tests/support/measurement_tree.h"
#include "vekorv/abi.h"

namespace {

// Aborts instead of returning an error, so that the fuzzer keeps the input that led here. It does
// not depend on NDEBUG as assert does, so the checks also hold in optimised builds.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_driver: %s\n", what);
  std::abort();
}

// The tree, made once; removed when the process ends normally.
struct Tree {
  // Filled by MakeMeasurementTree; its root is what the destructor removes.
  testsupport::MeasurementTree tree;
  // Parameter texts for the driver, picked by one input byte modulo their number in Run::Start and
  // Run::MoreParameter.
  std::vector<std::string> parameters;
  Tree() {
    // The unique name is first made as a file, which has to go before a folder can be created
    // under the same name.
    std::string unique = platform::MakeUniqueFile(platform::TempFolder(), "fzt");
    platform::RemoveFile(unique);
    std::filesystem::create_directories(unique);
    Check(testsupport::MakeMeasurementTree(unique, &tree), "cannot make the tree");
    const std::string& r = tree.root;
    const std::string s(1, platform::kSeparator);
    const std::string run1 = r + s + "run1.dat";
    const std::string sub = r + s + "sub";
    // The forms a host may write roots in: a bare folder, a list split by "|" with an alias in
    // angle brackets, tagged text, a root that does not exist, and a single file. With these six
    // entries a byte of 7 picks index 1, so adding or moving one changes what stored inputs do.
    parameters = {
        r,
        r + "<Tree>|" + run1 + "|FileWldCrd<*.dat;*.DAT>|DirWldCrd<*>",
        "<rootdir alias=\"T\">" + r + "</rootdir><rootfile>" + run1 +
            "</rootfile><FileWldCrd>*.*</FileWldCrd>",
        sub + s + "|" + r + "|" + r + s + "missing-root",
        "<rootdir>" + sub + "</rootdir><DirWldCrd>d*</DirWldCrd><FileWldCrd>*.dat</FileWldCrd>",
        run1 + "<Only file>",
    };
  }
  // The error code overload keeps a failed removal from throwing out of a destructor.
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(tree.root, ec);
  }
};

// Built on the first call, which Init makes before any host counts are taken. Later calls return
// the same tree, so runs share its files.
Tree& TheTree() {
  static Tree t;
  return t;
}

// The bytes of the input, read front to back; zeros once they are used up.
class Input {
 public:
  // Keeps pointers into the caller's bytes without copying them, so the data must outlive this
  // object.
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  // Reading past the end gives 0 and does not move the pointer, so callers can draw arguments
  // without testing for the end. A step cut off in the middle finishes with zeros.
  uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  // A count or position: mostly small, sometimes at the edges of 32 bits.
  int32_t Number() {
    // Reached by first bytes 0xC0 to 0xEF, taken modulo the 12 entries: 0xC0 is 192 and gives
    // index 0, 0xC9 is 201 and gives index 9, INT32_MAX.
    static const int32_t kEdges[] = {0, 1, 2, 3, -1, 5, 14, 100, 1024, INT32_MAX, INT32_MIN, 65536};
    uint8_t b = Byte();
    // Three quarters of the byte values end here with a number from 0 to 15.
    if (b < 0xC0) return b & 0x0F;
    if (b < 0xF0) return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
    int32_t v = 0;
    // The next four bytes, highest first: FF FF FF FE becomes -2. The shift is done unsigned
    // because shifting a negative or overflowing signed value is not defined in older C++
    // standards.
    for (int i = 0; i < 4; ++i) v = static_cast<int32_t>((static_cast<uint32_t>(v) << 8) | Byte());
    return v;
  }
  // A text of up to max bytes, its length from the first byte.
  std::string Text(size_t max) {
    // With max 24 a length byte of 30 gives 30 % 25 = 5 characters; the + 1 makes max itself
    // reachable.
    size_t n = Byte() % (max + 1);
    std::string t;
    while (n-- > 0 && !empty()) t.push_back(static_cast<char>(Byte()));
    // Shorter than n when the input ran out. It may hold zero bytes, and callers that pass it on
    // through c_str() then hand over the part before the first one.
    return t;
  }
  // N is deduced from the table, so a new name is picked without further changes. One byte selects
  // the entry, so names beyond the first 256 would never be drawn.
  template <size_t N>
  const char* Pick(const char* const (&names)[N]) {
    return names[Byte() % N];
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Besides names in their usual spelling the table holds some in other letter case, the empty text
// and a made-up one, so that lookups that find nothing are tried too. Entries are chosen by
// position, so inserting one shifts the meaning of stored inputs.
const char* const kEntities[] = {"rootdir",         "rootfile",       "dir",         "file",
                                 "ZELMatrix",       "ZELChannel",     "submatrix",   "localcolumn",
                                 "double_sequence", "DataSetComment", "environment", "name_map",
                                 "attribute_map",   "zelchannel",     "RootDir",     "",
                                 "dirabstract",     "fileabstract",   "nosuch"};

// One table for references of whatever entity: CountValues and GetValues draw the name
// independently of the reference, so an attribute is also asked of entities that may not have it.
// "name", "Name" and "NAME" differ in letter case alone.
const char* const kAttributes[] = {"id",
                                   "name",
                                   "fullpath",
                                   "attributes",
                                   "alias",
                                   "size",
                                   "created",
                                   "accessed",
                                   "modified",
                                   "parent",
                                   "children",
                                   "files",
                                   "measurements",
                                   "description",
                                   "filename",
                                   "measurement_quantities",
                                   "submatrices",
                                   "dataset_comments",
                                   "DataSetComment",
                                   "origin_keyword",
                                   "revision_number",
                                   "time_format",
                                   "novalue",
                                   "byte_order",
                                   "font_name",
                                   "font_size",
                                   "prop_font_size",
                                   "addtxt1",
                                   "HdAddTxt4",
                                   "title",
                                   "author",
                                   "date",
                                   "time",
                                   "unit_string",
                                   "storage_mode",
                                   "bitmask",
                                   "no_of_values",
                                   "pointer_1st_val",
                                   "offset_for_block",
                                   "local_ascii_pointer",
                                   "separator_char",
                                   "decimal_char",
                                   "novalues",
                                   "monotone",
                                   "display",
                                   "minimum",
                                   "maximum",
                                   "rank",
                                   "datatype",
                                   "local_columns",
                                   "measurement",
                                   "channelnumber",
                                   "chndatatype",
                                   "ChnAttrInt1",
                                   "ChnAttrTxt2",
                                   "ChnAttrVal1",
                                   "CommentIndex",
                                   "ZELMatrix",
                                   "file",
                                   "number_of_rows",
                                   "independent",
                                   "sequence_representation",
                                   "generation_parameters",
                                   "values",
                                   "submatrix",
                                   "measurement_quantity",
                                   "entity_name",
                                   "alias_names",
                                   "attribute_mapping",
                                   "attribute_name",
                                   "entity_mapping",
                                   "Name",
                                   "NAME",
                                   ""};

const char* const kMethods[] = {"FileNameGet", "FilePathGet", "NiceDescriptionGet", "WldCrdGet",
                                "Nosuch"};

// One run of the program on one driver object.
class Run {
 public:
  // Holds the input by reference; the Input must be declared before the Run so that it is
  // destroyed after it.
  explicit Run(Input& in) : in_(in) {}
  // After End the list is empty and the loop does nothing. What remains is the message of the last
  // call, which must be freed before the host's counts are compared.
  ~Run() {
    for (ToInstExIdDa* r : refs_) DeleteToInstExIdDa(r);
    DaClearString(&status_.message);
  }

  // Creates the driver object and gives it the parameter text the first input byte selects. The
  // codes of the parameter and of the initialisation are not looked at: a driver whose set-up was
  // refused still has to take the calls that follow. False means there is no object, and then
  // neither Step nor End may be called.
  bool Start() {
    IndCreateDriverObject(&driver_, Status());
    if (driver_ == nullptr) return false;
    const Tree& t = TheTree();
    SetParameter(t.parameters[in_.Byte() % t.parameters.size()]);
    IndInitialize(driver_, Status());
    return true;
  }

  // One byte modulo 20 chooses the call, and the functions draw their own arguments from the bytes
  // after it. Repeated cases are weights: GetValues has four of the twenty numbers, GetInstances
  // two. A byte of 45 gives 5 and so GetValues.
  void Step() {
    switch (in_.Byte() % 20) {
      case 0:
        CountInstances();
        break;
      case 1:
      case 2:
        GetInstances();
        break;
      case 3:
        CountValues();
        break;
      case 4:
      case 5:
      case 6:
      case 7:
        GetValues();
        break;
      case 8:
        MakeKey();
        break;
      case 9:
        FindByKey();
        break;
      case 10:
        CallMethod();
        break;
      case 11:
        // The references and keys held by the run are kept, so later steps use ones issued before
        // the refresh.
        IndRefresh(driver_);
        break;
      case 12:
        MoreParameter();
        break;
      case 13:
        SetDefaults();
        break;
      case 14:
        Forge();
        break;
      case 15:
        LoadModel();
        break;
      case 16:
        Refused();
        break;
      case 17:
        MissingRecords();
        break;
      case 18:
        Release();
        break;
      // Reached for 19 alone, since the cases above cover 0 to 18.
      default:
        Misc();
        break;
    }
  }

  // Gives the references back and deletes the driver object, after which the host's counts should
  // be level again. The keys need nothing, being copies in std::string.
  void End() {
    for (ToInstExIdDa* r : refs_) DeleteToInstExIdDa(r);
    // Without this the destructor would free the same references a second time.
    refs_.clear();
    IndDeleteDriverObject(driver_, 0);
    driver_ = nullptr;
  }

 private:
  // Passed as the last argument of the driver calls. It frees the message of the call before,
  // which would otherwise be lost when overwritten, and presets code 0; status_.code therefore
  // speaks of the latest call.
  DriverStatus* Status() {
    status_.code = 0;
    DaClearString(&status_.message);
    return &status_;
  }

  // Takes ownership of a reference, null being ignored. Beyond 200 it is deleted at once, so that
  // it still balances in the host's counts. The limit also stays below 256, so the single byte
  // AnyRef draws can reach any held reference.
  void Keep(ToInstExIdDa* r) {
    if (r == nullptr) return;
    if (refs_.size() >= 200) {
      DeleteToInstExIdDa(r);
      return;
    }
    refs_.push_back(r);
  }

  // A reference the run holds, or null when it holds none (the driver must cope with that).
  ToInstExIdDa* AnyRef() {
    // No input byte is used up in this case.
    if (refs_.empty()) return nullptr;
    return refs_[in_.Byte() % refs_.size()];
  }

  // The host string belongs to the run, which clears it after the call whether or not the driver
  // accepted the text.
  void SetParameter(const std::string& text) {
    HostString s{};
    DaSetString(&s, text.c_str());
    IndSetParameter(driver_, &s, Status());
    DaClearString(&s);
  }

  // A further parameter: a wildcard list from the input, or another of the tree's texts. The
  // input's text never names roots of its own (no "|" or "<" gets through), so the driver stays
  // inside the tree.
  void MoreParameter() {
    std::string w = in_.Text(24);
    std::string clean;
    // "a|b<c" becomes "abc". A zero byte is dropped as well, since it would end the text at
    // c_str() and cut off the closing bracket or tag added below.
    for (char c : w)
      if (c != '|' && c != '<' && c != '\0') clean.push_back(c);
    switch (in_.Byte() % 4) {
      case 0:
        SetParameter("FileWldCrd<" + clean + ">");
        break;
      case 1:
        SetParameter("DirWldCrd<" + clean + ">");
        break;
      case 2:
        SetParameter("<FileWldCrd>" + clean + "</FileWldCrd>");
        break;
      default: {
        const Tree& t = TheTree();
        SetParameter(t.parameters[in_.Byte() % t.parameters.size()]);
      }
    }
  }

  void CountInstances() {
    HostString entity{}, second{};
    DaSetString(&entity, in_.Pick(kEntities));
    // The count is preset to an arbitrary number, so the driver cannot rely on finding zero there.
    int32_t count = in_.Number();
    IndCountInstances(driver_, &entity, &second, 0, &count, Status());
    DaClearString(&entity);
  }

  // Asks for a window of instances, sometimes handing in ids of held references. The list serves
  // both ways: ids on entry, pointers to new references on return, which the run then owns.
  void GetInstances() {
    HostString entity{}, second{};
    DaSetString(&entity, in_.Pick(kEntities));
    const int32_t skip = in_.Number();
    int32_t max = in_.Number();
    // The list has room for kListWords entries and the driver is told max, so a larger value would
    // invite writes past its end. Negative values and the skip count go through unchanged.
    if (max > kListWords) max = kListWords;
    std::vector<uintptr_t> list(kListWords, 0);
    // Held ids in the first words, the count on entry saying how many.
    int32_t held = in_.Byte() % 4;
    // With no references held this makes held 0, which is why AnyRef cannot return null in the
    // loop below. The same id may be drawn twice.
    if (static_cast<size_t>(held) > refs_.size()) held = static_cast<int32_t>(refs_.size());
    for (int32_t i = 0; i < held; ++i) list[i] = AnyRef()->id;
    int32_t count = held;
    int32_t skipped = -7;
    IndGetInstance(driver_, &entity, &second, skip, max, &skipped, list.data(), &count, Status());
    DaClearString(&entity);
    // After a refused call the first words may still be the ids put in above; taking those for
    // pointers would make Keep hold, and later free, addresses that are no references.
    if (status_.code == 0) {
      Check(count >= 0 && count <= kListWords, "IndGetInstance count outside the list");
      for (int32_t i = 0; i < count; ++i) Keep(reinterpret_cast<ToInstExIdDa*>(list[i]));
    }
  }

  void CountValues() {
    ToInstExIdDa* r = AnyRef();
    if (r == nullptr) return;
    HostString attribute{};
    DaSetString(&attribute, in_.Pick(kAttributes));
    // An unlikely starting value; neither the count nor the code is checked afterwards.
    int32_t count = -5;
    IndCountValues(driver_, r, &attribute, &count, Status());
    DaClearString(&attribute);
  }

  // Requests a window of an attribute's values and checks the record that comes back, whatever the
  // status code: a refused request must leave a well-formed record too. Start and requested may be
  // negative or huge.
  void GetValues() {
    ToInstExIdDa* r = AnyRef();
    if (r == nullptr) return;
    TypedValueRecord request{};
    DaSetString(&request.name, in_.Pick(kAttributes));
    request.start = in_.Number();
    request.requested = in_.Number();
    IndGetValues(driver_, r, &request, Status());
    // These checks come before the array is touched, because the loops below trust type, count and
    // data.
    Check((request.flags & kValueReserved) == 0, "a record left reserved");
    Check(request.type >= 0 && request.type <= 10, "a record of an unknown type");
    Check(request.count >= 0, "a record with a negative count");
    Check(request.count == 0 || request.data != nullptr, "values counted without an array");
    // The references pass to the run one by one; the array that carried them is released
    // separately below.
    if (request.type == kDtReference && request.data != nullptr) {
      auto* list = static_cast<ToInstExIdDa**>(request.data);
      for (int32_t i = 0; i < request.count; ++i) Keep(list[i]);
    }
    // Reading each text up to its end lets a sanitizer report one that is freed or not terminated.
    if (request.type == kDtString && request.data != nullptr) {
      auto* strings = static_cast<HostString*>(request.data);
      size_t sink = 0;
      for (int32_t i = 0; i < request.count; ++i)
        if (strings[i].text) sink += std::string(strings[i].text).size();
      (void)sink;
    }
    // A borrowed array is not the host's to free; deleting it here would take it from its owner.
    if ((request.flags & kValueBorrowed) == 0) DaDelete(request.type, request.data);
    DaClearString(&request.name);
  }

  void MakeKey() {
    ToInstExIdDa* r = AnyRef();
    if (r == nullptr) return;
    HostString key{};
    IndGetPersistentInstanceKey(driver_, r, &key, Status());
    // The text is copied into the std::string, so the host string can be cleared right after. At
    // 32 keys further ones are dropped and the old ones stay.
    if (key.text != nullptr && keys_.size() < 32) keys_.push_back(key.text);
    DaClearString(&key);
  }

  // A key made earlier, changed a little, or a text of the input.
  std::string SomeKey() {
    // An empty text stands in while no key has been made; the cases below guard against it because
    // a modulo by a size of 0 is undefined.
    std::string k = keys_.empty() ? std::string() : keys_[in_.Byte() % keys_.size()];
    switch (in_.Byte() % 6) {
      case 0:
        return k;
      case 1:
        return in_.Text(64);
      case 2:
        // Since C++17 the right side of an assignment is evaluated first, so the new character is
        // read from the input before the position.
        if (!k.empty()) k[in_.Byte() % k.size()] = static_cast<char>(in_.Byte());
        return k;
      case 3:
        // Cuts the key short: with 10 characters a byte of 23 keeps the first 3. The full length
        // never results.
        return k.substr(0, k.empty() ? 0 : in_.Byte() % k.size());
      case 4:
        return k + in_.Text(8);
      default: {
        // The + 1 allows the position behind the last character, so the text can also be appended.
        size_t at = k.empty() ? 0 : in_.Byte() % (k.size() + 1);
        return k.insert(at, in_.Text(8));
      }
    }
  }

  void FindByKey() {
    HostString key{};
    std::string text = SomeKey();
    DaSetString(&key, text.c_str());
    ToInstExIdDa* out = nullptr;
    IndGetInstanceByPersistentInstanceKey(driver_, &key, &out, Status());
    DaClearString(&key);
    // A key that was refused leaves out null, which Keep ignores.
    Keep(out);
  }

  // Sends a method call as parameter text: with an instance key, without one, or as raw input. The
  // method name is drawn before the form is chosen, so its byte is used up even when the raw text
  // does not need it.
  void CallMethod() {
    std::string call;
    const char* method = in_.Pick(kMethods);
    switch (in_.Byte() % 3) {
      case 0:
        call = std::string("<method><") + method + "><instkey>" + SomeKey() + "</instkey></" +
               method + "></method>";
        break;
      case 1:
        call = std::string("<method><") + method + "/></method>";
        break;
      default:
        call = in_.Text(64);
        break;
    }
    HostString text{};
    DaSetString(&text, call.c_str());
    IndGetParameter(driver_, &text, Status());
    DaClearString(&text);
  }

  // Passes one or two default records, some of them empty or under another name. Three of four
  // values of the name byte modulo 4 give "NOVALUE", and two of three type choices give a double.
  void SetDefaults() {
    TypedValueRecord d[2] = {};
    const int32_t n = 1 + in_.Byte() % 2;
    for (int32_t i = 0; i < n; ++i) {
      DaSetString(&d[i].name, in_.Byte() % 4 ? "NOVALUE" : "OTHER");
      const int32_t type = in_.Byte() % 3 ? kDtDouble : kDtLong;
      const int32_t count = in_.Byte() % 3;
      void* data = count ? DaNew(type, count) : nullptr;
      // Gives values from -9999 to -9744, depending on the byte.
      if (data && type == kDtDouble) static_cast<double*>(data)[0] = -9999.0 + in_.Byte();
      d[i].data = data;
      // Type and count follow the array: without one, because none was wanted or DaNew gave none,
      // the record says type 0 and count 0, while requested keeps the drawn number.
      d[i].type = data ? type : 0;
      d[i].count = data ? count : 0;
      d[i].start = 1;
      d[i].requested = count;
    }
    IndSetDefaults(driver_, d, n, Status());
    for (int32_t i = 0; i < n; ++i) {
      // The arrays remain the run's after the call and are deleted with the type they were made
      // with.
      DaDelete(d[i].type, d[i].data);
      DaClearString(&d[i].name);
    }
  }

  // A reference the host makes itself: an entity of the model and an id near one the driver
  // issued, or any id at all.
  void Forge() {
    uint32_t id;
    ToInstExIdDa* base = AnyRef();
    switch (in_.Byte() % 3) {
      case 0:
        // Unsigned addition wraps without undefined behaviour: id 5 and a number of -1 give 4, id
        // 0 and -1 give the largest 32-bit id.
        id = base ? base->id + static_cast<uint32_t>(in_.Number()) : 0;
        break;
      case 1:
        id = base ? base->id : 1;
        break;
      default:
        id = static_cast<uint32_t>(in_.Number());
        break;
    }
    DriverStatus st{};
    // Once kept, a forged reference is drawn by AnyRef like one the driver issued, so it reaches
    // the value, key and instance calls of later steps.
    Keep(CreateToInstExIdDa(in_.Byte() % 2 ? "forged" : "", id, in_.Pick(kEntities), &st));
    DaClearString(&st.message);
  }

  void LoadModel() {
    HostString tag{};
    // The call gets the address of this pointer and could redirect it, so the cleanup goes through
    // tag itself.
    HostString* output = &tag;
    IndLoadModel(driver_, &output, in_.Byte() % 3, Status());
    DaClearString(&tag);
  }

  // The requests to change anything are refused, whatever they carry.
  void Refused() {
    HostString a{}, b{};
    switch (in_.Byte() % 7) {
      case 0:
        IndCreateInstance(driver_, 0, &a, &b, 0, 0, Status());
        break;
      case 1:
        IndDeleteInstance(driver_, 1, Status());
        break;
      case 2:
        IndSetValues(driver_, 0, 0, Status());
        break;
      case 3:
        IndSetChannelLength(driver_, 0, &a, 5, Status());
        break;
      case 4:
        IndInsertInChannel(driver_, 0, &a, 0, 0, Status());
        break;
      case 5:
        IndDeleteInChannel(driver_, 0, &a, 0, 0, Status());
        break;
      default:
        IndSaveModel(driver_, 0, 0, Status());
        break;
    }
    // Status() preset the code to 0, so a call that leaves the status untouched fails here as
    // well.
    Check(status_.code != 0, "a request to change something was not refused");
  }

  // Records the host must pass but leaves out: never a crash.
  void MissingRecords() {
    // May be null itself when nothing is held; then some of the cases leave out two things at
    // once.
    ToInstExIdDa* r = AnyRef();
    TypedValueRecord request{};
    HostString name{};
    int32_t count = 0;
    switch (in_.Byte() % 6) {
      case 0:
        IndGetValues(driver_, nullptr, &request, Status());
        break;
      case 1:
        IndGetValues(driver_, r, nullptr, Status());
        break;
      case 2:
        IndCountValues(driver_, r, nullptr, &count, Status());
        break;
      case 3:
        IndCountInstances(driver_, nullptr, &name, 0, &count, Status());
        break;
      case 4:
        IndGetPersistentInstanceKey(driver_, r, nullptr, Status());
        break;
      default:
        IndGetInstanceByPersistentInstanceKey(driver_, &name, nullptr, Status());
        break;
    }
  }

  // Gives back one reference while the driver object is still in use, so later steps run after a
  // host has let go of some of its references.
  void Release() {
    if (refs_.empty()) return;
    size_t i = in_.Byte() % refs_.size();
    DeleteToInstExIdDa(refs_[i]);
    refs_.erase(refs_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void Misc() {
    switch (in_.Byte() % 4) {
      case 0: {
        ToInstExIdDa* r = AnyRef();
        if (r) IndIsInstanceIdValid(driver_, r, Status());
        break;
      }
      case 1: {
        uint32_t answers[16] = {};
        // The byte modulo 17 gives 0 to 16, so both no answers and the full array are asked for.
        IndDetermineSupportedFunctions(driver_, answers, static_cast<int16_t>(in_.Byte() % 17),
                                       Status());
        break;
      }
      case 2:
        // Initialises again in the middle of a run, with references from before still held.
        IndInitialize(driver_, Status());
        break;
      default: {
        HostString text{};
        // The temporary string lives until the end of this statement, long enough for DaSetString
        // to read it.
        DaSetString(&text, in_.Text(16).c_str());
        IndSetLoggingParameters(driver_, &text, Status());
        DaClearString(&text);
        IndSwitchLoggingOff(driver_, 0, 0);
      }
    }
  }

  static constexpr int32_t kListWords = 1024;
  Input& in_;
  void* driver_ = nullptr;
  DriverStatus status_{};
  // Owned by the run: freed by Release, End or the destructor, and taken out of the list or
  // cleared with it.
  std::vector<ToInstExIdDa*> refs_;
  std::vector<std::string> keys_;
};

// Returns a value so that the static in the entry function can run it exactly once per process.
bool Init() {
  // The host services are the substitute host's, found by name in the process as the driver
  // finds them in a host module.
  static void* self = dlopen(nullptr, RTLD_NOW);
  DriverStatus st{};
  IndDriverInit(&self, 0, &st);
  Check(st.code == 0, "IndDriverInit found no host services");
  // Built now, so that whatever host records the making of the tree uses are not charged to the
  // first input.
  TheTree();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Init();
  (void)ready;
  VekHostFailNextCreations(0);
  VekHostFailNextNews(0);
  VekHostCounts before{};
  VekHostGetCounts(&before);
  {
    // The inner scope ends the Run before the counts are read again. Its destructor frees the last
    // status message, which would otherwise show up as a leaked string.
    Input in(data, size);
    Run run(in);
    if (run.Start()) {
      // At most 64 steps, which bounds the time of a long input; a short one stops when its bytes
      // are used up.
      for (int steps = 0; steps < 64 && !in.empty(); ++steps) run.Step();
      run.End();
    }
  }
  VekHostCounts after{};
  VekHostGetCounts(&after);
  // Equality catches both directions: with 10 live texts before, 11 afterwards is a leak and 9
  // means one too many was freed. The comparison is made even when Start failed.
  Check(after.strings == before.strings, "string texts leaked or freed twice");
  Check(after.arrays == before.arrays, "arrays leaked or freed twice");
  Check(after.references == before.references, "references leaked or freed twice");
  Check(after.misuses == before.misuses, "a block came back that was not live");
  return 0;
}
