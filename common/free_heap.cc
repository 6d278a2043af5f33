#include "common/free_heap.h"

#include <cstdlib>  // defines __GLIBC__ on the C library that has mallopt

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelutiko {

bool FixHeapThresholds() {
#if defined(__GLIBC__)
  return mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1 && mallopt(M_TRIM_THRESHOLD, kHeapTrimBytes) == 1;
#else
  return false;
#endif
}

}  // namespace pelutiko
