/* host_module_check DRIVER-LIBRARY FOLDER: a host that lends the driver the installed services
 * module VekHost. Shows FOLDER as the one root, lists it, deletes the driver object and then
 * checks through the module's counters that nothing the driver made is left alive. */
#if !defined(_WIN32)
#define _GNU_SOURCE /* dladdr */
#endif
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <vekorv/host_services.h>

/* Loads the driver library at run time, lends it the services module this program already runs
   with, and takes one driver object through a single listing of roots. Both sides allocate through
   that one module, so its counters cover the host's strings as well as what the driver returns.
   The counters are therefore read last, after the host has given back references and strings and
   the object is destroyed. The exit code is 0 for exactly one root with no leftovers, 2 for a
   wrong argument count and 1 otherwise. */
static void* Symbol(void* lib, const char* name) {
#if defined(_WIN32)
  return (void*)GetProcAddress((HMODULE)lib, name);
#else
  return dlsym(lib, name);
#endif
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
#if defined(_WIN32)
  void* lib = LoadLibraryA(argv[1]);
  HMODULE host = GetModuleHandleA("VekHost.dll");
#else
  void* lib = dlopen(argv[1], RTLD_NOW);
  Dl_info where;
  /* RTLD_NOLOAD yields a handle only if the module is already mapped, so no second copy with
     counters of its own can come in. */
  void* host =
      dladdr((void*)&DaNew, &where) ? dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD) : NULL;
#endif
  if (lib == NULL || host == NULL) {
    fprintf(stderr, "cannot open the driver library or find the services module\n");
    return 1;
  }
  IndDriverInitFn init = (IndDriverInitFn)Symbol(lib, "IndDriverInit");
  IndCreateDriverObjectFn create = (IndCreateDriverObjectFn)Symbol(lib, "IndCreateDriverObject");
  IndDeleteDriverObjectFn destroy = (IndDeleteDriverObjectFn)Symbol(lib, "IndDeleteDriverObject");
  IndSetParameterFn setParameter = (IndSetParameterFn)Symbol(lib, "IndSetParameter");
  IndGetInstanceFn getInstance = (IndGetInstanceFn)Symbol(lib, "IndGetInstance");
  if (!init || !create || !destroy || !setParameter || !getInstance) return 1;

  DriverStatus st;
  memset(&st, 0, sizeof st);
  void* driver = NULL;
  init(&host, 0, &st);
  if (st.code == 0) create(&driver, &st);
  if (driver == NULL) {
    fprintf(stderr, "no driver object: code %d\n", st.code);
    return 1;
  }
  HostString roots = {NULL}, entity = {NULL}, none = {NULL};
  DaSetString(&roots, argv[2]);
  DaSetString(&entity, "rootdir");
  setParameter(driver, &roots, &st);
  uintptr_t refs[4] = {0};
  int32_t skipped = 0, count = 0;
  getInstance(driver, &entity, &none, 0, 4, &skipped, refs, &count, &st);
  printf("roots: %d, code %d\n", count, st.code);
  for (int32_t i = 0; i < count; ++i) DeleteToInstExIdDa((ToInstExIdDa*)refs[i]);
  DaClearString(&roots);
  DaClearString(&entity);
  DaClearString(&st.message);
  destroy(driver, 0);

  VekHostCounts left;
  VekHostGetCounts(&left);
  printf("left alive: %lld strings, %lld arrays, %lld references, %lld misuses\n",
         (long long)left.strings, (long long)left.arrays, (long long)left.references,
         (long long)left.misuses);
  /* The count is checked too, since a listing that failed and made nothing would also leave the
     counters at zero. */
  return count == 1 && left.strings == 0 && left.arrays == 0 && left.references == 0 &&
                 left.misuses == 0
             ? 0
             : 1;
}
