// The substitute host's eight services and the counters a test reads.
//
// The services are exported by name from the host module VekHost (VekHostPartial lacks
// DaDelete), so the driver finds them exactly as it would find the real host's. Every string
// text, value array and instance reference handed out comes from this module's own allocator
// and is counted while it lives; a test compares the counts before and after a run to see that
// the driver released everything it made and did not hand on.
//
// Each block carries a check word; a block given back that this module did not make, or gave
// back twice, is not freed but counted as a misuse (and described on stderr).
#ifndef VEKORV_HOST_SERVICES_H_
#define VEKORV_HOST_SERVICES_H_

#include <stdint.h>

#include "vekorv/abi.h"

#if defined(_WIN32)
#if defined(VEKHOST_BUILD)
#define VEKHOST_API __declspec(dllexport)
#else
#define VEKHOST_API __declspec(dllimport)
#endif
#else
#define VEKHOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The eight services (contracts in vekorv/abi.h) ---- */
VEKHOST_API ToInstExIdDa* CreateToInstExIdDa(const char* name, uint32_t id, const char* entity,
                                             DriverStatus* status);
VEKHOST_API void DeleteToInstExIdDa(ToInstExIdDa* reference);
VEKHOST_API void DaSetString(HostString* target, const char* source);
VEKHOST_API void DaClearString(HostString* target);
VEKHOST_API void DaAppendString(HostString* target, const char* source);
VEKHOST_API void DaSetStringArray(void* target, const char* const* source, int32_t count);
VEKHOST_API void* DaNew(int32_t type, int32_t count);
#if !defined(VEKHOST_OMIT_DADELETE)
VEKHOST_API void DaDelete(int32_t type, void* array);
#endif

/* ---- For tests: counts and failure switches ---- */

/* What lives at one moment. */
typedef struct VekHostCounts {
  int64_t strings;    /* string texts (also those inside references and type-8 arrays) */
  int64_t arrays;     /* arrays from DaNew not yet given to DaDelete */
  int64_t references; /* references from CreateToInstExIdDa not yet deleted */
  int64_t misuses;    /* blocks given back that were not ours, or given back twice, or a
                         type that does not match the array; DaSetStringArray beyond the end */
} VekHostCounts;

VEKHOST_API void VekHostGetCounts(VekHostCounts* counts);
/* Sets every count to 0 (the blocks still alive stay valid but are no longer counted; giving
 * one back afterwards counts it down below 0, which a test notices). */
VEKHOST_API void VekHostResetCounts(void);
/* The next n calls of CreateToInstExIdDa make nothing: they return null and leave the status
 * alone (as a host out of memory would). n <= 0 switches the failure off. */
VEKHOST_API void VekHostFailNextCreations(int32_t n);
/* The next n calls of DaNew return null. n <= 0 switches the failure off. */
VEKHOST_API void VekHostFailNextNews(int32_t n);

/* Failure of the n-th call. The services that can be told to fail, as bits of a mask: */
enum {
  kVekHostCreate = 1,   /* CreateToInstExIdDa: returns null, leaves the status alone */
  kVekHostNew = 2,      /* DaNew: returns null */
  kVekHostSetString = 4 /* DaSetString: leaves the target as it was */
};

/* The calls of the three services since the last VekHostFailCall, counted only while calls are
 * armed, and what failed. */
typedef struct VekHostCalls {
  int64_t creations;  /* CreateToInstExIdDa */
  int64_t news;       /* DaNew */
  int64_t setStrings; /* DaSetString (not the strings DaSetStringArray fills) */
  int64_t counted;    /* the calls of the services in the mask, numbered 1, 2, ... */
  uint32_t failed;    /* the service whose call was made to fail, 0 while none was */
} VekHostCalls;

/* Restarts the call counts at 0 and makes the n-th armed call of the services in the mask
 * fail, that one call only, as a host out of memory would answer it. n <= 0 or an empty mask
 * fails nothing (the calls are still counted, so a clean run tells how many calls it makes). */
VEKHOST_API void VekHostFailCall(uint32_t services, int64_t n);
/* Arms (non-zero) or disarms (0) the counting: calls made while disarmed are neither counted
 * nor failed, so a test can make its own records without touching the numbering. Armed when
 * the module is loaded. */
VEKHOST_API void VekHostArmCalls(int32_t armed);
VEKHOST_API void VekHostGetCalls(VekHostCalls* calls);

/* ---- Many requests in one call, for a host whose own calls cost more than the answers ---- */

/* Asks get (the driver's IndGetValues) for each of n records, in order: each record's data,
 * flags, type and count and its status's code are set to 0 first, and the status's message must
 * be empty. Record i is about reference when of is null or of[i] < 0, else about the first
 * instance that the earlier record of[i] delivered (nothing is asked when that one delivered
 * none). What each request answers is exactly what a call of its own answers. */
VEKHOST_API void VekHostGetEach(IndGetValuesFn get, void* driver, ToInstExIdDa* reference,
                                TypedValueRecord* records, DriverStatus* statuses,
                                const int32_t* of, int32_t n);
#if !defined(VEKHOST_OMIT_DADELETE)
/* Gives back what n records and their statuses hold after VekHostGetEach: each delivered array
 * the driver did not lend (DaDelete; the references of a type-9 array stay with the caller) and
 * each message; the records' data and the messages are null afterwards. */
VEKHOST_API void VekHostGiveBackEach(TypedValueRecord* records, DriverStatus* statuses, int32_t n);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VEKORV_HOST_SERVICES_H_ */
