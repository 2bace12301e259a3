#include "base/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zentu {

bool HeapTrimmer::Tick() {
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
