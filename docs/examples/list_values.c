/* list_values: a host of the VekORV driver in plain C.
 *
 *   list_values DRIVER-LIBRARY FOLDER [COUNT]
 *
 * Serves the eight host services itself, loads the driver library by path, shows FOLDER as the
 * one root and prints, for every DAT file found below it, the first COUNT (default 5) values of
 * each channel. The driver looks the services up by name in the program itself, so they must be
 * exported from it: link with -rdynamic on Linux; on Windows __declspec(dllexport) does it. */
#define _DEFAULT_SOURCE /* realpath */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#define HOST_API __declspec(dllexport)
#else
#include <dlfcn.h>
#define HOST_API __attribute__((visibility("default")))
#endif
#include <vekorv/abi.h>

/* ---- The eight host services: texts, arrays and references from malloc ------------------- */

static char* Copy(const char* s) { /* the empty text is kept as a null text */
  char* c = (s && *s) ? malloc(strlen(s) + 1) : NULL;
  return c ? strcpy(c, s) : NULL;
}
HOST_API ToInstExIdDa* CreateToInstExIdDa(const char* name, uint32_t id, const char* entity,
                                          DriverStatus* status) {
  ToInstExIdDa* r = calloc(1, sizeof *r);
  if (r == NULL) return NULL; /* the driver preset code 81 and sees it stay */
  r->name.text = Copy(name);
  r->entity.text = Copy(entity);
  r->id = id;
  if (status) status->code = 0;
  return r;
}
HOST_API void DeleteToInstExIdDa(ToInstExIdDa* r) {
  if (r == NULL) return;
  free(r->name.text);
  free(r->entity.text);
  free(r);
}
HOST_API void DaSetString(HostString* t, const char* s) {
  char* c = Copy(s); /* s may be t's own text: copy before freeing */
  free(t->text);
  t->text = c;
}
HOST_API void DaClearString(HostString* t) {
  free(t->text);
  t->text = NULL;
}
HOST_API void DaAppendString(HostString* t, const char* s) {
  size_t a = t->text ? strlen(t->text) : 0, b = s ? strlen(s) : 0;
  char* c = b ? malloc(a + b + 1) : NULL;
  if (c == NULL) return;
  memcpy(c, t->text ? t->text : "", a);
  strcpy(c + a, s);
  free(t->text);
  t->text = c;
}
HOST_API void DaSetStringArray(void* target, const char* const* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) DaSetString((HostString*)target + i, source[i]);
}
/* An array keeps its element count in front, so that DaDelete can free the texts of strings. */
typedef union {
  int32_t count;
  double align[2];
} ArrayHead;
HOST_API void* DaNew(int32_t type, int32_t count) {
  int32_t width = TypedValueElementWidth(type);
  if (width == 0 || count <= 0) return NULL;
  ArrayHead* h = calloc(1, sizeof *h + (size_t)count * (size_t)width);
  if (h == NULL) return NULL;
  h->count = count;
  return h + 1;
}
HOST_API void DaDelete(int32_t type, void* array) {
  if (array == NULL) return;
  ArrayHead* h = (ArrayHead*)array - 1;
  for (int32_t i = 0; type == kDtString && i < h->count; ++i) free(((HostString*)array)[i].text);
  free(h); /* the references of a type-9 array belong to whoever received them */
}

/* ---- Asking the driver ------------------------------------------------------------------ */

static struct {
  IndDriverInitFn IndDriverInit;
  IndCreateDriverObjectFn IndCreateDriverObject;
  IndDeleteDriverObjectFn IndDeleteDriverObject;
  IndSetParameterFn IndSetParameter;
  IndInitializeFn IndInitialize;
  IndCountInstancesFn IndCountInstances;
  IndGetInstanceFn IndGetInstance;
  IndCountValuesFn IndCountValues;
  IndGetValuesFn IndGetValues;
} d;
static void* driver;

/* Reports a non-zero status on stderr and empties the status for the next call. */
static int Failed(DriverStatus* st, const char* what, const ToInstExIdDa* of) {
  int failed = st->code != 0;
  const char* name = of && of->name.text ? of->name.text : "the driver";
  if (failed)
    fprintf(stderr, "%s of %s: code %d %s\n", what, name, st->code,
            st->message.text ? st->message.text : "");
  st->code = 0;
  DaClearString(&st->message);
  return failed;
}
static int32_t Count(ToInstExIdDa* ref, const char* attribute) {
  DriverStatus st = {0, {NULL}};
  HostString name = {Copy(attribute)};
  int32_t n = 0;
  d.IndCountValues(driver, ref, &name, &n, &st);
  DaClearString(&name);
  return Failed(&st, attribute, ref) ? 0 : n;
}
/* Up to max values of an attribute, from the first on; give the record back with Release. */
static TypedValueRecord Get(ToInstExIdDa* ref, const char* attribute, int32_t max) {
  TypedValueRecord r = {NULL, 0, kDtUnknown, 0, 1, max, {Copy(attribute)}};
  DriverStatus st = {0, {NULL}};
  if (max > 0) d.IndGetValues(driver, ref, &r, &st);
  Failed(&st, attribute, ref);
  return r;
}
static void Release(TypedValueRecord* r) {
  for (int32_t i = 0; r->type == kDtReference && i < r->count; ++i)
    DeleteToInstExIdDa(((ToInstExIdDa**)r->data)[i]);
  DaDelete(r->type, r->data);
  DaClearString(&r->name);
}
#define REF(r, i) (((ToInstExIdDa**)(r).data)[i])
static const char* Text(const TypedValueRecord* r) {
  const char* t = r->type == kDtString && r->count == 1 ? ((HostString*)r->data)->text : NULL;
  return t ? t : "";
}

static int32_t first = 5; /* how many values of each channel are printed */

static void ListChannel(ToInstExIdDa* channel) {
  TypedValueRecord unit = Get(channel, "unit_string", 1);
  TypedValueRecord length = Get(channel, "no_of_values", 1);
  TypedValueRecord column = Get(channel, "local_columns", 1), sequence = {0}, values = {0};
  int32_t n = length.type == kDtLong && length.count == 1 ? *(int32_t*)length.data : 0;
  printf("    %s [%s] %d values:", channel->name.text, Text(&unit), n);
  if (column.count == 1) sequence = Get(REF(column, 0), "values", 1);
  if (sequence.count == 1) { /* explicit: the values come from the data file */
    values = Get(REF(sequence, 0), "values", first);
    for (int32_t k = 0; values.type == kDtDouble && k < values.count; ++k)
      printf(" %g", ((double*)values.data)[k]);
  } else if (column.count == 1) { /* implicit: start value + k * increment */
    values = Get(REF(column, 0), "generation_parameters", 2);
    const double* g = values.data;
    for (int32_t k = 0; values.count == 2 && k < n && k < first; ++k)
      printf(" %g", g[0] + k * g[1]);
  }
  printf("\n");
  Release(&unit);
  Release(&length);
  Release(&column);
  Release(&sequence);
  Release(&values);
}

static void ListFolder(ToInstExIdDa* folder, int depth) {
  TypedValueRecord files = Get(folder, "files", Count(folder, "files"));
  TypedValueRecord dirs = Get(folder, "children", Count(folder, "children"));
  for (int32_t i = 0; i < files.count; ++i) {
    TypedValueRecord m = Get(REF(files, i), "measurements", 1), channels = {0};
    if (m.count == 1)
      channels =
          Get(REF(m, 0), "measurement_quantities", Count(REF(m, 0), "measurement_quantities"));
    printf("%*s%s: %d channels\n", 2 * depth, "", REF(files, i)->name.text, channels.count);
    for (int32_t c = 0; c < channels.count; ++c) ListChannel(REF(channels, c));
    Release(&channels);
    Release(&m);
  }
  for (int32_t i = 0; i < dirs.count; ++i) {
    printf("%*s%s/\n", 2 * depth, "", REF(dirs, i)->name.text);
    ListFolder(REF(dirs, i), depth + 1);
  }
  Release(&files);
  Release(&dirs);
}

/* ---- Loading the driver and walking from the root --------------------------------------- */

static void* Symbol(void* lib, const char* name) {
#if defined(_WIN32)
  return lib ? (void*)GetProcAddress((HMODULE)lib, name) : NULL;
#else
  return lib ? dlsym(lib, name) : NULL;
#endif
}
#define BIND(f) ((d.f = (f##Fn)Symbol(lib, #f)) != NULL)

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: list_values DRIVER-LIBRARY FOLDER [COUNT]\n");
    return 2;
  }
  if (argc > 3) first = atoi(argv[3]);
#if defined(_WIN32)
  void* lib = LoadLibraryA(argv[1]);
  HMODULE self = GetModuleHandleA(NULL); /* the module that exports the services */
#else
  void* lib = dlopen(argv[1], RTLD_NOW);
  void* self = dlopen(NULL, RTLD_NOW);
#endif
  if (!(BIND(IndDriverInit) && BIND(IndCreateDriverObject) && BIND(IndDeleteDriverObject) &&
        BIND(IndSetParameter) && BIND(IndInitialize) && BIND(IndCountInstances) &&
        BIND(IndGetInstance) && BIND(IndCountValues) && BIND(IndGetValues))) {
    fprintf(stderr, "list_values: %s is not a driver library\n", argv[1]);
    return 1;
  }
  DriverStatus st = {0, {NULL}};
  d.IndDriverInit(&self, 0, &st); /* resolves the eight services by name */
  if (Failed(&st, "IndDriverInit", NULL)) return 1;
  d.IndCreateDriverObject(&driver, &st);
  if (Failed(&st, "IndCreateDriverObject", NULL) || driver == NULL) return 1;

    /* Roots are given as absolute paths: the root's own name is looked up in the folder above it.
     */
#if defined(_WIN32)
  char* folder = _fullpath(NULL, argv[2], 0);
#else
  char* folder = realpath(argv[2], NULL);
#endif
  HostString roots = {Copy(folder ? folder : argv[2])}; /* the plain form: one folder */
  free(folder);
  HostString entity = {Copy("rootdir")}, none = {NULL};
  d.IndSetParameter(driver, &roots, &st);
  d.IndInitialize(driver, &st);
  Failed(&st, "the set-up", NULL);
  int32_t n = 0, skipped = 0, got = 0;
  d.IndCountInstances(driver, &entity, &none, 0, &n, &st);
  uintptr_t* refs = calloc(n > 0 ? (size_t)n : 1, sizeof *refs);
  if (n > 0) d.IndGetInstance(driver, &entity, &none, 0, n, &skipped, refs, &got, &st);
  Failed(&st, "the roots", NULL);
  for (int32_t i = 0; i < got; ++i) {
    ToInstExIdDa* root = (ToInstExIdDa*)refs[i];
    printf("%s\n", root->name.text ? root->name.text : "");
    ListFolder(root, 1);
    DeleteToInstExIdDa(root);
  }
  free(refs);
  DaClearString(&roots);
  DaClearString(&entity);
  d.IndDeleteDriverObject(driver, 0);
  return 0;
}
