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

#ifdef __cplusplus
}
#endif

#endif /* VEKORV_HOST_SERVICES_H_ */
