#include "base/heap_trim.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// jemalloc's control call, present when the executable is linked with it (src/alloc).
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace zentu {
namespace {

// The bytes of freed pages jemalloc still holds (all arenas together) and the bytes in use;
// false when its statistics cannot be read.
bool jemallocFree(std::size_t& freeBytes, std::size_t& usedBytes) {
  uint64_t epoch = 1;
  std::size_t len = sizeof epoch;
  if (mallctl("epoch", &epoch, &len, &epoch, len) != 0) return false;  // refreshes the figures
  std::size_t dirty = 0, page = 0;
  len = sizeof dirty;
  if (mallctl("stats.arenas.4096.pdirty", &dirty, &len, nullptr, 0) != 0) return false;  // 4096: all arenas
  len = sizeof page;
  if (mallctl("arenas.page", &page, &len, nullptr, 0) != 0) return false;
  len = sizeof usedBytes;
  if (mallctl("stats.allocated", &usedBytes, &len, nullptr, 0) != 0) return false;
  freeBytes = dirty * page;
  return true;
}

}  // namespace

bool HeapTrimmer::Tick() {
  if (mallctl) {
    // jemalloc gives pages back on its own as they age, but only while something allocates;
    // a quiet process keeps them until asked.
    std::size_t held = 0, used = 0;
    if (!jemallocFree(held, used) || held < minFree_) return false;
    if (held == lastFree_ && used == lastUsed_) return false;
    if (mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0) != 0) return false;
    if (!jemallocFree(lastFree_, lastUsed_)) lastFree_ = lastUsed_ = 0;
    return true;
  }
#if defined(__GLIBC__)
  struct mallinfo2 info = mallinfo2();
  if (info.fordblks < minFree_) return false;
  if (info.fordblks == lastFree_ && info.uordblks == lastUsed_) return false;
  malloc_trim(0);
  info = mallinfo2();  // the trim itself moves the figures (it may shrink the heap's end)
  lastFree_ = info.fordblks;
  lastUsed_ = info.uordblks;
  return true;
#else
  return false;  // other allocators give memory back on their own terms
#endif
}

}  // namespace zentu
