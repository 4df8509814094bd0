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

void keepLargeBlocksOnTheHeap() {
#if defined(__GLIBC__)
  // Images and files of more than 4 MB are still mapped on their own. What the heap keeps free
  // at its top stays below 16 MB, and releaseFreeHeap still gives back every free page.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

}  // namespace halvex
