/* Preloaded into korvane to make one chosen allocation fail, so that a test can run the program
 * with a failure at every allocation in turn. Only allocations made while main runs count:
 *   KORVANE_FAIL_ALLOCATION=N      the Nth of them returns null with errno ENOMEM;
 *   KORVANE_COUNT_ALLOCATIONS=PATH the number of them is written to PATH when main ends.
 * The allocator underneath is the C library's own (its __libc_ entry points), so no lookup is
 * needed before the first allocation. main is reached by wrapping __libc_start_main. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

typedef int (*MainFunction)(int, char**, char**);
typedef int (*StartFunction)(MainFunction, int, char**, void (*)(void), void (*)(void),
                             void (*)(void), void*);

static int armed;
static unsigned long counted;
static unsigned long failat;
static MainFunction realmain;

static int Fails(void) {
  if (!armed) return 0;
  if (++counted != failat) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return Fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return Fails() ? NULL : __libc_calloc(count, size); }
void* realloc(void* pointer, size_t size) {
  return Fails() ? NULL : __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  return Fails() ? NULL : __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** result, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == NULL) return ENOMEM;
  *result = pointer;
  return 0;
}

static void WriteCount(void) {
  const char* path = getenv("KORVANE_COUNT_ALLOCATIONS");
  armed = 0;
  if (path == NULL) return;
  FILE* file = fopen(path, "w");
  if (file == NULL) return;
  fprintf(file, "%lu\n", counted);
  fclose(file);
}

static int ArmedMain(int argc, char** argv, char** envp) {
  const char* n = getenv("KORVANE_FAIL_ALLOCATION");
  failat = n != NULL ? strtoul(n, NULL, 10) : 0;
  atexit(WriteCount);
  armed = 1;
  return realmain(argc, argv, envp);
}

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stackend) {
  StartFunction start = (StartFunction)dlsym(RTLD_NEXT, "__libc_start_main");
  realmain = main;
  return start(ArmedMain, argc, argv, init, fini, rtld_fini, stackend);
}
