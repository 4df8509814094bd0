#include "app/core/platform/heap_release.h"

#include <cstdlib>  // defines __GLIBC__ on glibc, which the choice below reads

#if defined(__GLIBC__)
#include <malloc.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace halvex {

void releaseFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#elif defined(_WIN32)
  HeapCompact(GetProcessHeap(), 0);
#endif
}

}  // namespace halvex
