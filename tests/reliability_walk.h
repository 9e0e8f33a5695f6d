// A walk over everything a driver object shows, through the raw exports of the loaded library,
// for the reliability tests: the roots, then for every instance reached every attribute of its
// entity (counted, then asked for all its values), every instance those values refer to, and a
// persistent key made and resolved for each instance.
//
// The walk makes its own host records with the substitute host's services while calls are
// disarmed and arms them only around each export call, so an injected failure (VekHostFailCall)
// always hits the driver, never the walk. Each export call leaves an Outcome that does not
// depend on instance ids, so the outcomes of two walks on fresh driver objects can be compared
// call by call.
#ifndef VEKORV_TESTS_RELIABILITY_WALK_H_
#define VEKORV_TESTS_RELIABILITY_WALK_H_

#include <cstdint>
#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/loader.h"
#include "host/services.h"
#include "vekorv/abi.h"

namespace reliability {

// What one export call answered.
struct Outcome {
  std::string call;        // the export, the instance (entity and name) and the attribute
  int32_t code = 0;        // the status code it left
  std::string answer;      // type, count and values; references by entity and name, no ids
  bool delivered = false;  // values, a key or a reference came back
  uint32_t failed = 0;     // the host service made to fail during this call, 0 when none
};

struct WalkResult {
  std::vector<Outcome> outcomes;
  size_t instances = 0;                // instances visited
  std::set<std::string> entities;      // the entities of the instances visited
  std::vector<std::string> keyFaults;  // keys that did not lead back to their instance
  int64_t values = 0;                  // values delivered in all
};

// The attributes a walk asks of each entity.
inline const std::vector<std::string>& AttributesOf(const std::string& entity) {
  static const std::vector<std::string> kDir = {"id",         "name",     "children", "files",
                                                "created",    "accessed", "modified", "fullpath",
                                                "attributes", "alias",    "parent"};
  static const std::vector<std::string> kFile = {
      "id",       "name",       "measurements", "size",   "created",  "accessed", "modified",
      "fullpath", "attributes", "alias",        "parent", "children", "files"};
  static const std::vector<std::string> kMatrix = {"id",
                                                   "name",
                                                   "description",
                                                   "filename",
                                                   "measurement_quantities",
                                                   "submatrices",
                                                   "dataset_comments",
                                                   "origin_keyword",
                                                   "revision_number",
                                                   "time_format",
                                                   "novalue",
                                                   "byte_order",
                                                   "font_name",
                                                   "font_size",
                                                   "prop_font_name",
                                                   "prop_font_size",
                                                   "addtxt1",
                                                   "addtxt2",
                                                   "addtxt3",
                                                   "addtxt4",
                                                   "title",
                                                   "author",
                                                   "date",
                                                   "time",
                                                   "file"};
  static const std::vector<std::string> kChannel = {"name",
                                                    "id",
                                                    "description",
                                                    "unit_string",
                                                    "filename",
                                                    "storage_mode",
                                                    "bitmask",
                                                    "no_of_values",
                                                    "pointer_1st_val",
                                                    "offset_for_block",
                                                    "local_ascii_pointer",
                                                    "separator_char",
                                                    "decimal_char",
                                                    "exponent_char",
                                                    "novalues",
                                                    "monotone",
                                                    "novalue",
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
                                                    "ChnAttrInt5",
                                                    "ChnAttrTxt1",
                                                    "ChnAttrTxt2",
                                                    "ChnAttrVal1",
                                                    "ChnAttrVal6"};
  static const std::vector<std::string> kComment = {"name", "description", "CommentIndex",
                                                    "ZELMatrix", "id"};
  static const std::vector<std::string> kSubmatrix = {"name", "id", "number_of_rows",
                                                      "local_columns", "measurement"};
  static const std::vector<std::string> kColumn = {"name",
                                                   "id",
                                                   "independent",
                                                   "minimum",
                                                   "maximum",
                                                   "sequence_representation",
                                                   "generation_parameters",
                                                   "values",
                                                   "submatrix",
                                                   "measurement_quantity"};
  static const std::vector<std::string> kSequence = {"values"};
  static const std::vector<std::string> kNone;
  if (entity == "rootdir" || entity == "dir") return kDir;
  if (entity == "rootfile" || entity == "file") return kFile;
  if (entity == "ZELMatrix") return kMatrix;
  if (entity == "ZELChannel") return kChannel;
  if (entity == "DataSetComment") return kComment;
  if (entity == "submatrix") return kSubmatrix;
  if (entity == "localcolumn") return kColumn;
  if (entity == "double_sequence") return kSequence;
  return kNone;
}

// Every entity a walk of a tree of measurements meets.
inline std::set<std::string> AllEntities() {
  return {"rootdir",         "rootfile",      "dir",       "file",
          "ZELMatrix",       "ZELChannel",    "submatrix", "localcolumn",
          "double_sequence", "DataSetComment"};
}

// The entities whose persistent keys lead back to their instance.
inline bool KeyResolves(const std::string& entity) {
  return entity == "rootdir" || entity == "dir" || entity == "rootfile" || entity == "file" ||
         entity == "ZELMatrix" || entity == "ZELChannel" || entity == "DataSetComment";
}

class Walker {
 public:
  Walker(const vekhost::DriverExports& x, void* driver) : x_(x), driver_(driver) {}
  ~Walker() {
    for (ToInstExIdDa* r : held_) DeleteToInstExIdDa(r);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Sets the parameter text, initialises the driver and walks everything it shows.
  WalkResult Walk(const std::string& parameter) {
    VekHostArmCalls(0);
    {
      HostString text{};
      DaSetString(&text, parameter.c_str());
      Call("SetParameter", [&](DriverStatus* st) { x_.IndSetParameter(driver_, &text, st); });
      DaClearString(&text);
      Call("Initialize", [&](DriverStatus* st) { x_.IndInitialize(driver_, st); });
    }
    ListRoots("rootdir");
    ListRoots("rootfile");
    while (!queue_.empty()) {
      ToInstExIdDa* r = queue_.front();
      queue_.pop_front();
      Visit(r);
    }
    VekHostArmCalls(1);
    return std::move(result_);
  }

 private:
  static std::string Text(const HostString& s) { return s.text ? s.text : ""; }
  static std::string Label(const ToInstExIdDa* r) {
    return r ? Text(r->entity) + " " + Text(r->name) : "(null)";
  }

  // Runs one export call with a fresh status record, armed, and records its outcome.
  template <typename F>
  Outcome& Call(const std::string& what, F&& f) {
    DriverStatus st{};
    VekHostCalls before{};
    VekHostGetCalls(&before);
    VekHostArmCalls(1);
    f(&st);
    VekHostArmCalls(0);
    VekHostCalls after{};
    VekHostGetCalls(&after);
    Outcome o;
    o.call = what;
    o.code = st.code;
    o.failed = before.failed == 0 ? after.failed : 0;
    DaClearString(&st.message);
    result_.outcomes.push_back(std::move(o));
    return result_.outcomes.back();
  }

  // Takes a reference the driver handed over: queued when its instance is new, else deleted.
  void Take(ToInstExIdDa* r) {
    if (r == nullptr) return;
    const auto key = std::make_pair(Text(r->entity), r->id);
    if (seen_.insert(key).second) {
      held_.push_back(r);
      queue_.push_back(r);
    } else {
      DeleteToInstExIdDa(r);
    }
  }

  void ListRoots(const std::string& entity) {
    HostString e{}, second{};
    DaSetString(&e, entity.c_str());
    int32_t count = 0;
    Call("CountInstances " + entity,
         [&](DriverStatus* st) { x_.IndCountInstances(driver_, &e, &second, 0, &count, st); });
    if (count > 0) {
      std::vector<uintptr_t> list(static_cast<size_t>(count), 0);
      int32_t got = 0;
      int32_t skipped = 0;
      Outcome& o = Call("GetInstance " + entity, [&](DriverStatus* st) {
        x_.IndGetInstance(driver_, &e, &second, 0, count, &skipped, list.data(), &got, st);
      });
      o.answer = std::to_string(got);
      o.delivered = got > 0;
      for (int32_t i = 0; i < got && i < count; ++i) {
        auto* r = reinterpret_cast<ToInstExIdDa*>(list[i]);
        o.answer += " " + Label(r);
        Take(r);
      }
    }
    DaClearString(&e);
  }

  void Visit(ToInstExIdDa* r) {
    ++result_.instances;
    const std::string entity = Text(r->entity);
    result_.entities.insert(entity);
    for (const std::string& attribute : AttributesOf(entity)) {
      HostString a{};
      DaSetString(&a, attribute.c_str());
      int32_t count = -1;
      Outcome& c = Call("CountValues " + Label(r) + " " + attribute,
                        [&](DriverStatus* st) { x_.IndCountValues(driver_, r, &a, &count, st); });
      c.answer = std::to_string(count);
      DaClearString(&a);
      GetValues(r, attribute, attribute == "id" ? 1 : (count > 0 ? count : 1));
    }
    MakeAndResolveKey(r);
  }

  void GetValues(ToInstExIdDa* r, const std::string& attribute, int32_t requested) {
    TypedValueRecord request{};
    DaSetString(&request.name, attribute.c_str());
    request.start = 1;
    request.requested = requested;
    Outcome& o = Call("GetValues " + Label(r) + " " + attribute,
                      [&](DriverStatus* st) { x_.IndGetValues(driver_, r, &request, st); });
    const bool reserved = (request.flags & kValueReserved) != 0;
    o.answer = "type " + std::to_string(request.type) + " count " + std::to_string(request.count);
    if (reserved) o.answer += " reserved";
    o.delivered = request.count > 0 && request.data != nullptr;
    if (o.delivered) result_.values += request.count;
    const bool ids = attribute == "id";  // ids differ from one driver object to the next
    char number[64];
    for (int32_t i = 0; o.delivered && i < request.count; ++i) {
      switch (request.type) {
        case kDtByte:
          o.answer += " " + std::to_string(static_cast<uint8_t*>(request.data)[i]);
          break;
        case kDtShort:
          o.answer += " " + std::to_string(static_cast<int16_t*>(request.data)[i]);
          break;
        case kDtLong:
          o.answer += " " + std::to_string(static_cast<int32_t*>(request.data)[i]);
          break;
        case kDtLongLong:
          if (!ids) o.answer += " " + std::to_string(static_cast<int64_t*>(request.data)[i]);
          break;
        case kDtFloat:
        case kDtDouble: {
          const double v = request.type == kDtFloat ? static_cast<float*>(request.data)[i]
                                                    : static_cast<double*>(request.data)[i];
          std::snprintf(number, sizeof number, " %.17g", v);
          o.answer += number;
          break;
        }
        case kDtDate: {
          const DateValue& d = static_cast<DateValue*>(request.data)[i];
          std::snprintf(number, sizeof number, " %.17g+%.17g", d.seconds, d.fraction);
          o.answer += number;
          break;
        }
        case kDtString:
          o.answer += " [" + Text(static_cast<HostString*>(request.data)[i]) + "]";
          break;
        case kDtReference: {
          ToInstExIdDa* ref = static_cast<ToInstExIdDa**>(request.data)[i];
          o.answer += " <" + Label(ref) + ">";
          Take(ref);
          break;
        }
        default:
          break;
      }
    }
    if ((request.flags & kValueBorrowed) == 0) DaDelete(request.type, request.data);
    DaClearString(&request.name);
  }

  void MakeAndResolveKey(ToInstExIdDa* r) {
    HostString key{};
    Outcome& made = Call("GetPersistentInstanceKey " + Label(r), [&](DriverStatus* st) {
      x_.IndGetPersistentInstanceKey(driver_, r, &key, st);
    });
    const std::string text = Text(key);
    DaClearString(&key);
    // The second field is the instance id, which differs from one driver object to the next.
    const size_t a = text.find(' ');
    const size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
    made.answer = a == std::string::npos
                      ? text
                      : text.substr(0, a) + (b == std::string::npos ? "" : text.substr(b));
    made.delivered = !text.empty();
    if (made.code != 0 || text.empty()) return;
    HostString k{};
    DaSetString(&k, text.c_str());
    ToInstExIdDa* found = nullptr;
    Outcome& o = Call("GetInstanceByPersistentInstanceKey " + Label(r), [&](DriverStatus* st) {
      x_.IndGetInstanceByPersistentInstanceKey(driver_, &k, &found, st);
    });
    DaClearString(&k);
    o.answer = Label(found);
    o.delivered = found != nullptr;
    const bool back =
        found != nullptr && found->id == r->id && Text(found->entity) == Text(r->entity);
    if (KeyResolves(Text(r->entity)) && !back && o.failed == 0 && made.failed == 0)
      result_.keyFaults.push_back(text + " -> " + Label(found) + " code " + std::to_string(o.code));
    if (found != nullptr) DeleteToInstExIdDa(found);
  }

  const vekhost::DriverExports& x_;
  void* driver_;
  WalkResult result_;
  std::deque<ToInstExIdDa*> queue_;
  std::vector<ToInstExIdDa*> held_;
  std::set<std::pair<std::string, uint32_t>> seen_;
};

}  // namespace reliability

#endif  // VEKORV_TESTS_RELIABILITY_WALK_H_
