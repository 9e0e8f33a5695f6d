/*
 * The boundary between the VekORV driver library and its host application.
 *
 * This is the only header a host needs. It declares the records that cross the boundary, the
 * eight services the host lends the driver, and the 27 functions the driver exports.
 *
 * Ownership: the host owns every record that crosses the boundary (status records, strings,
 * instance references, value arrays). The driver changes a host string only through
 * DaSetString, DaAppendString and DaClearString, makes instance references only through
 * CreateToInstExIdDa and value arrays only through DaNew, and gives back with
 * DeleteToInstExIdDa / DaDelete what it made and did not hand on.
 *
 * Calling convention: plain C (cdecl), undecorated names. A "word" is uintptr_t: 32 bits on the
 * Windows target, 64 bits on Linux.
 */
#ifndef VEKORV_ABI_H_
#define VEKORV_ABI_H_

#include <stdint.h>

#if defined(_WIN32)
#define VEKORV_EXPORT __declspec(dllexport)
#else
#define VEKORV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A string of the host. A null text means the empty string. The text is allocated by the host's
 * allocator; the driver reads it directly and never writes or frees it. */
typedef struct HostString {
  char* text;
} HostString;

/* The status record passed with nearly every call: code 0 is success; the message is a host
 * string, set only where an operation says so. */
typedef struct DriverStatus {
  int32_t code;
  HostString message;
} DriverStatus;

/* One instance reference: instance name, entity name, instance id. Made only by
 * CreateToInstExIdDa, freed only by DeleteToInstExIdDa. */
typedef struct ToInstExIdDa {
  HostString name;
  HostString entity;
  uint32_t id;
} ToInstExIdDa;

/* A date: whole seconds since an epoch 365 days before 0001-01-01 00:00:00 (proleptic
 * Gregorian), and the fraction of a second. Both 0 stand for a missing date. */
typedef struct DateValue {
  double seconds;
  double fraction;
} DateValue;

/* Type codes of a typed value record. */
enum {
  kDtUnknown = 0,   /* "DT_UNKNOWN": no elements */
  kDtByte = 1,      /* "DT_BYTE": 1 byte */
  kDtShort = 2,     /* "DT_SHORT": int16_t */
  kDtLong = 3,      /* "DT_LONG": int32_t */
  kDtLongLong = 4,  /* "DT_LONGLONG": int64_t */
  kDtFloat = 5,     /* "DT_FLOAT": float */
  kDtDouble = 6,    /* "DT_DOUBLE": double */
  kDtDate = 7,      /* "DT_DATE": DateValue */
  kDtString = 8,    /* "DT_STRING": HostString, filled only by DaSetStringArray */
  kDtReference = 9, /* ToInstExIdDa* */
  kDtBlob = 10      /* "DT_BLOB": named only, never produced */
};

/* Flag bits of a typed value record. */
enum {
  kValueReserved = 1, /* handed out for filling in place, not yet committed */
  kValueBorrowed = 2  /* the array belongs to someone else: never passed to DaDelete */
};

/* The values of one attribute. The array comes from DaNew(type, count) and is freed with
 * DaDelete(type, data) unless the borrowed flag is set. start counts from 1. */
typedef struct TypedValueRecord {
  void* data;
  uint32_t flags;
  int32_t type;
  int32_t count;
  int32_t start;
  int32_t requested;
  HostString name;
} TypedValueRecord;

/* Bytes of one element of a type code; 0 for the codes that hold no elements (0, 10 and unknown
 * codes). */
static inline int32_t TypedValueElementWidth(int32_t type) {
  switch (type) {
    case kDtByte: return 1;
    case kDtShort: return 2;
    case kDtLong: return 4;
    case kDtLongLong: return 8;
    case kDtFloat: return 4;
    case kDtDouble: return 8;
    case kDtDate: return (int32_t)sizeof(DateValue);
    case kDtString: return (int32_t)sizeof(HostString);
    case kDtReference: return (int32_t)sizeof(ToInstExIdDa*);
    default: return 0;
  }
}

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostString) == 4, "HostString is one address");
static_assert(sizeof(DriverStatus) == 8, "DriverStatus is 8 bytes");
static_assert(sizeof(ToInstExIdDa) == 12, "ToInstExIdDa is 12 bytes");
static_assert(sizeof(DateValue) == 16, "DateValue is 16 bytes");
static_assert(sizeof(TypedValueRecord) == 28, "TypedValueRecord is 28 bytes");
#endif

/* ---- Host services: exported by name from a module of the host ------------------------------
 * The driver looks them up in this order when IndDriverInit is called with mode 0. */

/* Makes a reference from instance name, id and entity name. Returns it, or null; sets
 * status->code to 0 when it made one. The caller owns the reference. */
typedef ToInstExIdDa* (*CreateToInstExIdDaFn)(const char* name, uint32_t id, const char* entity,
                                             DriverStatus* status);
/* Frees a reference made by CreateToInstExIdDa, with its strings. Null is ignored. */
typedef void (*DeleteToInstExIdDaFn)(ToInstExIdDa* reference);
/* target text := source (null source means empty). */
typedef void (*DaSetStringFn)(HostString* target, const char* source);
/* target text := empty. */
typedef void (*DaClearStringFn)(HostString* target);
/* source appended to target. */
typedef void (*DaAppendStringFn)(HostString* target, const char* source);
/* Copies count texts into target, an array of HostString from DaNew(8, n), n >= count. */
typedef void (*DaSetStringArrayFn)(void* target, const char* const* source, int32_t count);
/* A host-owned array of count elements of the type code, zeroed (type 8: empty strings;
 * type 9: null references), or null. */
typedef void* (*DaNewFn)(int32_t type, int32_t count);
/* Frees an array made by DaNew; for type 8 also the texts of its strings, for type 9 never the
 * references it holds. Null is ignored. */
typedef void (*DaDeleteFn)(int32_t type, void* array);

/* ---- The 27 exports of the driver ----------------------------------------------------------
 * Every export takes the driver handle (from IndCreateDriverObject) first, except the three
 * management functions. No export lets an exception out; a null handle or a null required
 * record never crashes (code 65 where there is a status record). Input host strings are copied
 * before the call; in/out strings are written back with DaSetString after it. */

/* hostModule points to the module handle of the host module that exports the services
 * (HMODULE on Windows, dlopen handle on Linux). Mode 0 resolves the services (code 60 when one
 * is missing), mode 1 only raises an event, any other mode gives code 157. */
VEKORV_EXPORT void IndDriverInit(void* hostModule, int16_t mode, DriverStatus* status);
/* Builds a file-system driver object. Null handle and code 81 without memory; also a null
 * handle when the status code is non-zero afterwards (a code left by the host counts). */
VEKORV_EXPORT void IndCreateDriverObject(void** driver, DriverStatus* status);
/* Destroys a driver object with everything it owns. Null is ignored; the word is not used. */
VEKORV_EXPORT void IndDeleteDriverObject(void* driver, uintptr_t unused);

VEKORV_EXPORT void IndInitialize(void* driver, DriverStatus* status);
VEKORV_EXPORT void IndSetParameter(void* driver, HostString* text, DriverStatus* status);
/* text is in/out: written back whatever the status. */
VEKORV_EXPORT void IndGetParameter(void* driver, HostString* text, DriverStatus* status);
/* *output is the host string that receives the model-file tag. */
VEKORV_EXPORT void IndLoadModel(void* driver, HostString** output, int32_t form,
                                DriverStatus* status);
VEKORV_EXPORT void IndSaveModel(void* driver, uintptr_t a, uintptr_t b, DriverStatus* status);
VEKORV_EXPORT void IndDetermineSupportedFilterOp(void* driver, uint32_t* answers, int16_t count,
                                                 DriverStatus* status);
VEKORV_EXPORT void IndDetermineSupportedFunctions(void* driver, uint32_t* answers, int16_t count,
                                                  DriverStatus* status);
VEKORV_EXPORT void IndSetDefaults(void* driver, TypedValueRecord* records, int32_t number,
                                  DriverStatus* status);
/* count is in/out. */
VEKORV_EXPORT void IndCountInstances(void* driver, HostString* entity, HostString* second,
                                     int32_t unused, int32_t* count, DriverStatus* status);
/* refs receives reference addresses from the first word on; count is in/out. */
VEKORV_EXPORT void IndGetInstance(void* driver, HostString* entity, HostString* second,
                                  int32_t skip, int32_t max, int32_t* skipped, uintptr_t* refs,
                                  int32_t* count, DriverStatus* status);
VEKORV_EXPORT void IndCreateInstance(void* driver, uintptr_t a, HostString* s1, HostString* s2,
                                     uintptr_t b, uintptr_t c, DriverStatus* status);
VEKORV_EXPORT void IndDeleteInstance(void* driver, uintptr_t a, DriverStatus* status);
/* Code 0 when the reference is valid, else 34; the message is not touched. */
VEKORV_EXPORT void IndIsInstanceIdValid(void* driver, ToInstExIdDa* reference,
                                        DriverStatus* status);
VEKORV_EXPORT void IndGetValues(void* driver, ToInstExIdDa* reference, TypedValueRecord* request,
                                DriverStatus* status);
VEKORV_EXPORT void IndSetValues(void* driver, uintptr_t a, uintptr_t b, DriverStatus* status);
VEKORV_EXPORT void IndCountValues(void* driver, ToInstExIdDa* reference, HostString* attribute,
                                  int32_t* count, DriverStatus* status);
VEKORV_EXPORT void IndSetChannelLength(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                                       DriverStatus* status);
VEKORV_EXPORT void IndInsertInChannel(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                                      uintptr_t c, DriverStatus* status);
VEKORV_EXPORT void IndDeleteInChannel(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                                      uintptr_t c, DriverStatus* status);
VEKORV_EXPORT void IndRefresh(void* driver);
/* key is out: written with DaSetString also when it stays empty. */
VEKORV_EXPORT void IndGetPersistentInstanceKey(void* driver, ToInstExIdDa* reference,
                                               HostString* key, DriverStatus* status);
/* *out receives a new reference owned by the host, or is left alone. */
VEKORV_EXPORT void IndGetInstanceByPersistentInstanceKey(void* driver, HostString* key,
                                                         ToInstExIdDa** out,
                                                         DriverStatus* status);
VEKORV_EXPORT void IndSwitchLoggingOff(void* driver, uintptr_t a, uintptr_t b);
/* text is in/out: always answered with code 61 and the same text. */
VEKORV_EXPORT void IndSetLoggingParameters(void* driver, HostString* text, DriverStatus* status);

/* Pointer types of the 27 exports, for a host that loads the driver library and looks each
 * export up by name (dlsym / GetProcAddress). */
typedef void (*IndDriverInitFn)(void* hostModule, int16_t mode, DriverStatus* status);
typedef void (*IndCreateDriverObjectFn)(void** driver, DriverStatus* status);
typedef void (*IndDeleteDriverObjectFn)(void* driver, uintptr_t unused);
typedef void (*IndInitializeFn)(void* driver, DriverStatus* status);
typedef void (*IndSetParameterFn)(void* driver, HostString* text, DriverStatus* status);
typedef void (*IndGetParameterFn)(void* driver, HostString* text, DriverStatus* status);
typedef void (*IndLoadModelFn)(void* driver, HostString** output, int32_t form,
                               DriverStatus* status);
typedef void (*IndSaveModelFn)(void* driver, uintptr_t a, uintptr_t b, DriverStatus* status);
typedef void (*IndDetermineSupportedFilterOpFn)(void* driver, uint32_t* answers, int16_t count,
                                                DriverStatus* status);
typedef void (*IndDetermineSupportedFunctionsFn)(void* driver, uint32_t* answers, int16_t count,
                                                 DriverStatus* status);
typedef void (*IndSetDefaultsFn)(void* driver, TypedValueRecord* records, int32_t number,
                                 DriverStatus* status);
typedef void (*IndCountInstancesFn)(void* driver, HostString* entity, HostString* second,
                                    int32_t unused, int32_t* count, DriverStatus* status);
typedef void (*IndGetInstanceFn)(void* driver, HostString* entity, HostString* second, int32_t skip,
                                 int32_t max, int32_t* skipped, uintptr_t* refs, int32_t* count,
                                 DriverStatus* status);
typedef void (*IndCreateInstanceFn)(void* driver, uintptr_t a, HostString* s1, HostString* s2,
                                    uintptr_t b, uintptr_t c, DriverStatus* status);
typedef void (*IndDeleteInstanceFn)(void* driver, uintptr_t a, DriverStatus* status);
typedef void (*IndIsInstanceIdValidFn)(void* driver, ToInstExIdDa* reference, DriverStatus* status);
typedef void (*IndGetValuesFn)(void* driver, ToInstExIdDa* reference, TypedValueRecord* request,
                               DriverStatus* status);
typedef void (*IndSetValuesFn)(void* driver, uintptr_t a, uintptr_t b, DriverStatus* status);
typedef void (*IndCountValuesFn)(void* driver, ToInstExIdDa* reference, HostString* attribute,
                                 int32_t* count, DriverStatus* status);
typedef void (*IndSetChannelLengthFn)(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                                      DriverStatus* status);
typedef void (*IndInsertInChannelFn)(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                                     uintptr_t c, DriverStatus* status);
typedef void (*IndDeleteInChannelFn)(void* driver, uintptr_t a, HostString* s, uintptr_t b,
                                     uintptr_t c, DriverStatus* status);
typedef void (*IndRefreshFn)(void* driver);
typedef void (*IndGetPersistentInstanceKeyFn)(void* driver, ToInstExIdDa* reference,
                                              HostString* key, DriverStatus* status);
typedef void (*IndGetInstanceByPersistentInstanceKeyFn)(void* driver, HostString* key,
                                                        ToInstExIdDa** out, DriverStatus* status);
typedef void (*IndSwitchLoggingOffFn)(void* driver, uintptr_t a, uintptr_t b);
typedef void (*IndSetLoggingParametersFn)(void* driver, HostString* text, DriverStatus* status);

#ifdef __cplusplus
}
#endif

#endif /* VEKORV_ABI_H_ */
