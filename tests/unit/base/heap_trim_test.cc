/*
 * Checks that HeapTrimmer returns freed glibc heap memory to the system. The test allocates 32 MiB
 * of small blocks plus one kept block above them, frees the blocks, and reads resident size from
 * /proc/self/statm around Tick calls. It is skipped under sanitizers and on non-glibc builds.
 */
#include "base/heap_trim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZENTU_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZENTU_OWN_ALLOCATOR 1
#endif
#endif

namespace zentu {
namespace {

// Resident KiB, read without touching the heap (the trimmer watches the heap's figures).
long residentKiB() {
  // The second field of statm is resident pages, and it is scaled by the page size in KiB: 1000
  // pages at 4 KiB give 4000 KiB. Raw open and read into a stack buffer keep the measurement
  // itself off the heap.
  char buf[128] = {};
  int fd = ::open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  long size = 0, resident = 0;
  if (std::sscanf(buf, "%ld %ld", &size, &resident) != 2) return -1;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(HeapTrimmer, GivesBackMemoryFreedBelowABlockInUseOnceUntilTheHeapChanges) {
#if defined(ZENTU_OWN_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#else
  constexpr size_t kBlocks = 8192, kBlock = 4096;  // 32 MiB of small blocks
  std::vector<char*> blocks(kBlocks);
  for (auto& b : blocks) {
    b = static_cast<char*>(std::malloc(kBlock));
    std::memset(b, 1, kBlock);
  }
  // Allocated after the blocks so it lies above them. While it lives, free cannot shrink the
  // heap's end, and only the trimmer can hand those pages back.
  char* kept = static_cast<char*>(std::malloc(kBlock));  // holds the freed space below the heap's end
  std::memset(kept, 1, kBlock);
  HeapTrimmer trimmer(4 << 20);
  EXPECT_FALSE(trimmer.Tick()) << "nothing is free yet";

  long before = residentKiB();
  for (char* b : blocks) std::free(b);
  // Allows 1 MiB of slack. The check after the Tick below expects at least 24 of the 32 MiB to be
  // gone.
  EXPECT_GT(residentKiB(), before - 1024) << "free alone keeps the pages";
  EXPECT_TRUE(trimmer.Tick());
  EXPECT_LT(residentKiB(), before - 24 * 1024);
  EXPECT_FALSE(trimmer.Tick()) << "an unchanged heap is not walked again";

  std::free(kept);
#endif
}

}  // namespace
}  // namespace zentu
