// Pages freed on one thread's heap, held in place by one live block after them, go back to the
// system when another thread (as the engine worker does after an answer) asks for it; with the
// thresholds fixed, large blocks go back on their own when they are freed.
#include "common/free_heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/serial_worker.h"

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

TEST(FreeHeap, PagesFreedBehindALiveBlockLeaveTheResidentSet) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own free lists";
  // 64 MiB in blocks small enough to come from the heap rather than a mapping of their own,
  // every page touched; then one block that stays, so none of them can be cut off the heap's end.
  constexpr size_t kBlock = 16 * 1024;
  constexpr size_t kCount = 4096;
  std::vector<char*> blocks;
  blocks.reserve(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    auto* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    for (size_t at = 0; at < kBlock; at += 4096) static_cast<volatile char*>(block)[at] = 1;
    blocks.push_back(block);
  }
  void* stays = std::malloc(kBlock);
  ASSERT_NE(stays, nullptr);
  for (char* block : blocks) std::free(block);
  const long before = ResidentAnonymousKiB();
  ASSERT_GT(before, 0);

  SerialWorker worker;
  worker.Run([] { ReturnFreeHeapPages(); }).get();
  const long after = ResidentAnonymousKiB();
  std::free(stays);
  EXPECT_LT(after, before - 32 * 1024) << "resident anonymous memory " << before << " KiB before, " << after
                                       << " KiB after";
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
