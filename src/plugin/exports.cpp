// The 27 exported functions. Each one checks its records, copies the host's strings into
// strings of its own, calls one operation of the driver interface and writes in/out strings
// back. Nothing thrown inside may reach the host: every export catches everything.
#include <new>
#include <string>

#include "fsdriver/driver.h"
#include "plugin/driver_base.h"
#include "plugin/host_services.h"
#include "plugin/library_events.h"
#include "plugin/status.h"
#include "plugin/write_back.h"
#include "vekorv/abi.h"

using DataCache::GetCode;
using DataCache::Host;
using DataCache::SetCode;
using DataCache::Text;
using DataCache::ToDriverExDa;

namespace {

// The handle is the address of the driver interface of the object, exactly as stored by
// IndCreateDriverObject.
ToDriverExDa* Driver(void* handle) { return static_cast<ToDriverExDa*>(handle); }

// Runs one forwarding call. A missing status record leaves nothing to report to, so nothing is
// done; a missing handle or a missing record the call needs gives code 65. Exceptions become a
// code: 81 for memory, 65 for anything else (the operation did not finish).
template <typename Call>
void Forward(DriverStatus* status, bool argumentsPresent, Call&& call) {
  if (status == nullptr) return;
  try {
    // The export worked out this flag before Forward began, so the call body may use the required
    // pointers without testing them again. Only the code changes; a message already in the record
    // stays.
    if (!argumentsPresent) return SetCode(status, DataCache::kMissingArgument);
    call();
  } catch (const std::bad_alloc&) {
    // Must stand before the catch-all, which would otherwise turn a memory failure into 65. Both
    // handlers overwrite whatever code the operation set before it threw.
    SetCode(status, DataCache::kNoMemory);
  } catch (...) {
    SetCode(status, DataCache::kMissingArgument);
  }
}

// For the calls without a status record: there is no one to tell of a failure.
template <typename Call>
void ForwardQuiet(void* handle, Call&& call) {
  if (handle == nullptr) return;
  try {
    call();
  } catch (...) {
  }
}

// The operation's answer replaces the host's text.
void WriteBack(HostString* target, const std::string& text) {
  // The text crosses as a C string without a length, so it ends at the first zero byte.
  if (target != nullptr && Host().DaSetString != nullptr) Host().DaSetString(target, text.c_str());
}

}  // namespace

extern "C" {

void IndDriverInit(void* hostModule, int16_t mode, DriverStatus* status) {
  if (status == nullptr) return;
  try {
    if (mode == 0) {
      if (hostModule == nullptr) return SetCode(status, DataCache::kMissingArgument);
      // The argument points to a variable that holds the module handle, hence the extra step
      // through the pointer.
      void* module = *static_cast<void**>(hostModule);
      // A failed resolution still replaces the table with whatever was found, which is why
      // WriteBack tests its entry for null.
      if (!DataCache::ResolveHostServices(module))
        return SetCode(status, DataCache::kMissingService);
      SetCode(status, DataCache::kOk);
      DataCache::OnLibraryEvent(DataCache::kServicesResolved, status);
    } else if (mode == 1) {
      DataCache::OnLibraryEvent(DataCache::kDriverInitMode1, status);
    } else {
      SetCode(status, DataCache::kBadMode);
    }
  } catch (...) {
    SetCode(status, DataCache::kMissingArgument);
  }
}

void IndCreateDriverObject(void** driver, DriverStatus* status) {
  // Cleared before the checks, so the host holds null on each path that hands out no object, even
  // without a status record.
  if (driver != nullptr) *driver = nullptr;
  if (status == nullptr) return;
  if (driver == nullptr) return SetCode(status, DataCache::kMissingArgument);
  ToDriverExDa* made = nullptr;
  try {
    // The new object becomes an interface pointer here, and that pointer is what the host
    // receives. Driver() casts the handle straight back to this type, so storing a ToDriver
    // pointer instead could give a wrong address. The constructor can also report failure through
    // the status without throwing.
    made = new ToDriver(0, status);
  } catch (const std::bad_alloc&) {
    return SetCode(status, DataCache::kNoMemory);
  } catch (...) {
    return SetCode(status, DataCache::kMissingArgument);
  }
  // A non-zero code now, also one the host left in the record, means no object for the host.
  if (GetCode(status) != 0) {
    // The try around the constructor has already ended, so a throwing destructor needs a guard of
    // its own.
    try {
      delete made;
    } catch (...) {
    }
    return;
  }
  *driver = made;
}

// The second argument is ignored. The handle is dead afterwards, and the exports compare a handle
// only with null, so the host must not pass it again.
void IndDeleteDriverObject(void* driver, uintptr_t) {
  ForwardQuiet(driver, [&] { delete Driver(driver); });
}

void IndInitialize(void* driver, DriverStatus* status) {
  Forward(status, driver != nullptr, [&] { Driver(driver)->Initialize(status); });
}

void IndSetParameter(void* driver, HostString* text, DriverStatus* status) {
  Forward(status, driver && text, [&] {
    std::string copy = Text(text);
    Driver(driver)->SetParameter(copy, status);
  });
}

void IndGetParameter(void* driver, HostString* text, DriverStatus* status) {
  // The host gets the text back whatever the status, also when the operation throws.
  Forward(status, driver && text, [&] {
    DataCache::WithWriteBack(
        text, [&](std::string& copy) { Driver(driver)->GetParameter(copy, status); });
  });
}

// The operation receives the inner pointer, so it can change that string record but cannot make
// the host's pointer name another one.
void IndLoadModel(void* driver, HostString** output, int32_t form, DriverStatus* status) {
  Forward(status, driver && output && *output,
          [&] { Driver(driver)->LoadModel(*output, form, status); });
}

void IndSaveModel(void* driver, uintptr_t a, uintptr_t b, DriverStatus* status) {
  Forward(status, driver != nullptr, [&] { Driver(driver)->SaveModel(a, b, status); });
}

// With count 3 the loop asks for 0, 1 and 2 and fills three answers. A count of 0 or less needs no
// array and ends with code 0. If the operation throws partway, the earlier answers stay written
// and Forward sets the code.
void IndDetermineSupportedFilterOp(void* driver, uint32_t* answers, int16_t count,
                                   DriverStatus* status) {
  Forward(status, driver && (answers || count <= 0), [&] {
    for (int32_t i = 0; i < count; ++i) answers[i] = Driver(driver)->DetermineSupportedFilterOp(i);
    SetCode(status, DataCache::kOk);
  });
}

void IndDetermineSupportedFunctions(void* driver, uint32_t* answers, int16_t count,
                                    DriverStatus* status) {
  Forward(status, driver && (answers || count <= 0), [&] {
    for (int32_t i = 0; i < count; ++i) answers[i] = Driver(driver)->DetermineSupportedFunctions(i);
    // The call for one index takes no status, so success is reported here, after the whole loop.
    SetCode(status, DataCache::kOk);
  });
}

// Null records pass the check when number is 0 or less, and the call is still forwarded.
void IndSetDefaults(void* driver, TypedValueRecord* records, int32_t number, DriverStatus* status) {
  Forward(status, driver && (records || number <= 0),
          [&] { Driver(driver)->SetDefaults(records, number, status); });
}

void IndCountInstances(void* driver, HostString* entity, HostString* second, int32_t unused,
                       int32_t* count, DriverStatus* status) {
  Forward(status, driver && entity && count, [&] {
    std::string e = Text(entity);
    // A null second becomes the empty text, whereas a null entity has already given 65.
    std::string s = Text(second);
    Driver(driver)->InstancesCount(e, s, unused, count, status);
  });
}

// With max 0 a null refs passes the check; with max 5 it gives 65. skipped and count are needed in
// both cases.
void IndGetInstance(void* driver, HostString* entity, HostString* second, int32_t skip, int32_t max,
                    int32_t* skipped, uintptr_t* refs, int32_t* count, DriverStatus* status) {
  // A maximum of none or less lists nothing, so it needs no list.
  Forward(status, driver && entity && skipped && (refs || max <= 0) && count, [&] {
    std::string e = Text(entity);
    std::string s = Text(second);
    Driver(driver)->InstancesGet(e, s, skip, max, skipped, refs, count, status);
  });
}

void IndCreateInstance(void* driver, uintptr_t a, HostString* s1, HostString* s2, uintptr_t b,
                       uintptr_t c, DriverStatus* status) {
  Forward(status, driver != nullptr, [&] {
    // Neither string is required: Text gives "" for a null record, so the operation cannot tell a
    // null string from an empty one.
    std::string first = Text(s1);
    std::string secondText = Text(s2);
    Driver(driver)->CreateInstance(a, first, secondText, b, c, status);
  });
}

void IndDeleteInstance(void* driver, uintptr_t a, DriverStatus* status) {
  Forward(status, driver != nullptr, [&] { Driver(driver)->DeleteInstance(a, status); });
}

void IndIsInstanceIdValid(void* driver, ToInstExIdDa* reference, DriverStatus* status) {
  Forward(status, driver && reference, [&] {
    uint32_t valid = Driver(driver)->IsInstanceIdValid(reference);
    // The operation answers with a number and takes no status, so the code is made here. Exactly 1
    // counts as valid; 0 and 2 both give 34.
    SetCode(status, valid == 1 ? DataCache::kOk : DataCache::kInvalidReference);
  });
}

void IndGetValues(void* driver, ToInstExIdDa* reference, TypedValueRecord* request,
                  DriverStatus* status) {
  Forward(status, driver && reference && request,
          [&] { Driver(driver)->GetValues(reference, request, status); });
}

void IndSetValues(void* driver, uintptr_t a, uintptr_t b, DriverStatus* status) {
  Forward(status, driver != nullptr, [&] { Driver(driver)->SetValues(a, b, status); });
}

void IndCountValues(void* driver, ToInstExIdDa* reference, HostString* attribute, int32_t* count,
                    DriverStatus* status) {
  Forward(status, driver && reference && attribute && count, [&] {
    // The attribute record itself is required, but a null text inside it passes as "".
    std::string a = Text(attribute);
    Driver(driver)->CountValues(reference, a, count, status);
  });
}

// Here and in the two channel calls below, only the handle and the status are checked: a null s
// becomes "", and the integers go on unchanged.
void IndSetChannelLength(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                         DriverStatus* status) {
  Forward(status, driver != nullptr, [&] {
    std::string copy = Text(s);
    Driver(driver)->SetChannelLength(a, copy, b, status);
  });
}

void IndInsertInChannel(void* driver, uintptr_t a, HostString* s, uintptr_t b, uintptr_t c,
                        DriverStatus* status) {
  Forward(status, driver != nullptr, [&] {
    std::string copy = Text(s);
    Driver(driver)->InsertInChannel(a, copy, b, c, status);
  });
}

void IndDeleteInChannel(void* driver, uintptr_t a, HostString* s, uintptr_t b, uintptr_t c,
                        DriverStatus* status) {
  Forward(status, driver != nullptr, [&] {
    std::string copy = Text(s);
    Driver(driver)->DeleteInChannel(a, copy, b, c, status);
  });
}

void IndRefresh(void* driver) {
  ForwardQuiet(driver, [&] { Driver(driver)->Refresh(); });
}

void IndGetPersistentInstanceKey(void* driver, ToInstExIdDa* reference, HostString* key,
                                 DriverStatus* status) {
  Forward(status, driver && reference && key, [&] {
    // Starts empty and is written back whatever code the operation sets, so a failure reported
    // without a throw still replaces the host's old key. A throw skips WriteBack and leaves that
    // key alone.
    std::string own;
    Driver(driver)->GetPersistentInstanceKey(reference, own, status);
    WriteBack(key, own);
  });
}

void IndGetInstanceByPersistentInstanceKey(void* driver, HostString* key, ToInstExIdDa** out,
                                           DriverStatus* status) {
  Forward(status, driver && key && out, [&] {
    std::string copy = Text(key);
    Driver(driver)->GetInstanceByPersistentInstanceKey(copy, out, status);
  });
}

void IndSwitchLoggingOff(void* driver, uintptr_t a, uintptr_t b) {
  ForwardQuiet(driver, [&] { Driver(driver)->SwitchLoggingOff(a, b); });
}

void IndSetLoggingParameters(void* driver, HostString* text, DriverStatus* status) {
  Forward(status, driver && text, [&] {
    std::string copy = Text(text);
    Driver(driver)->SetLoggingParameters(copy, status);
    // Runs on any status code but not after a throw, unlike IndGetParameter, which gives the text
    // back even then.
    WriteBack(text, copy);
  });
}

}  // extern "C"
