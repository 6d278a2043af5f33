#include "common/free_heap.h"

#include <cstdlib>  // defines __GLIBC__ on the C library that has malloc_trim

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelutiko {

bool FixHeapThresholds() {
#if defined(__GLIBC__)
  // Setting either one also stops the C library from moving them.
  return mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1 && mallopt(M_TRIM_THRESHOLD, kHeapTrimBytes) == 1;
#else
  return false;
#endif
}

void ReturnFreeHeapPages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace pelutiko
