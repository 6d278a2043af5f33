// With the thresholds fixed, large blocks go back to the system when they are freed, even after
// a larger block was freed (which would otherwise move the C library's threshold above them).
#include "common/free_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace pelutiko {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELUTIKO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELUTIKO_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(PELUTIKO_SANITIZER_ALLOCATOR)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

long ResidentAnonymousKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return -1;
}

TEST(FreeHeap, LargeBlocksGoBackWhenFreedEvenAfterALargerOneWas) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own free lists";
  ASSERT_TRUE(FixHeapThresholds());
  // Left to itself the C library would now take blocks up to 8 MiB from the heap.
  constexpr size_t kLarger = 8 * 1024 * 1024;
  auto* larger = static_cast<char*>(std::malloc(kLarger));
  ASSERT_NE(larger, nullptr);
  for (size_t at = 0; at < kLarger; at += 4096) static_cast<volatile char*>(larger)[at] = 1;
  std::free(larger);

  // 96 blocks the size of an answer's buffers; every other one is freed, so on a heap each freed
  // one would lie between two live ones.
  constexpr size_t kBlock = 1024 * 1024;
  constexpr size_t kCount = 96;
  std::vector<char*> blocks;
  for (size_t i = 0; i < kCount; ++i) {
    auto* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    for (size_t at = 0; at < kBlock; at += 4096) static_cast<volatile char*>(block)[at] = 1;
    blocks.push_back(block);
  }
  const long before = ResidentAnonymousKiB();
  for (size_t i = 0; i < kCount; i += 2) std::free(blocks[i]);
  const long after = ResidentAnonymousKiB();
  for (size_t i = 1; i < kCount; i += 2) std::free(blocks[i]);
  EXPECT_LT(after, before - 32 * 1024) << "resident anonymous memory " << before << " KiB before the frees, "
                                       << after << " KiB after";
}

}  // namespace
}  // namespace pelutiko
