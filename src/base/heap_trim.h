// Giving freed heap memory back to the system. The allocator keeps memory freed in the
// middle of its heap (below blocks still in use) for reuse, so after a burst of connections
// a long run would otherwise keep its peak size for good.
#pragma once

#include <cstddef>

namespace zentu {

class HeapTrimmer {
 public:
  explicit HeapTrimmer(std::size_t minFree) : minFree_(minFree) {}

  // Returns the pages of free heap memory to the system when at least minFree bytes are
  // free and the heap changed since the last trim (an unchanged heap has nothing new to
  // give back). True when it trimmed.
  bool Tick();

 private:
  std::size_t minFree_;
  std::size_t lastFree_ = 0;
  std::size_t lastUsed_ = 0;
};

}  // namespace zentu
