#include "client/forward/io_buf.h"

#include <cstring>
#include <utility>
#include <vector>

namespace zentu::client {
namespace {

// Spare blocks per thread: enough for a burst of transfers without touching the allocator,
// little enough that an idle client gives its memory back.
constexpr size_t kSpareSmall = 256;
constexpr size_t kSpareLarge = 32;
constexpr size_t kSpareBulk = 4;

// Set when the thread's lists are gone: a buffer freed later (while the thread's other
// objects are destroyed) goes straight back to the allocator.
thread_local bool listsGone = false;

struct FreeList {
  std::vector<char*> blocks;
  size_t limit;
  explicit FreeList(size_t l) : limit(l) {}
  ~FreeList() {
    listsGone = true;
    for (char* b : blocks) delete[] b;
  }
};

FreeList* listFor(size_t size) {
  if (listsGone) return nullptr;
  thread_local FreeList small(kSpareSmall), large(kSpareLarge), bulk(kSpareBulk);
  if (size == kBulkBlock) return &bulk;
  return size == kLargeBlock ? &large : &small;
}

}  // namespace

char* AcquireBlock(size_t size) {
  FreeList* list = listFor(size);
  if (!list || list->blocks.empty()) return new char[size];
  char* b = list->blocks.back();
  list->blocks.pop_back();
  return b;
}

void ReleaseBlock(char* block, size_t size) {
  if (!block) return;
  FreeList* list = listFor(size);
  if (!list || list->blocks.size() >= list->limit) {
    delete[] block;
    return;
  }
  list->blocks.push_back(block);
}

IoBuf::IoBuf(IoBuf&& other) noexcept
    : mem_(std::exchange(other.mem_, nullptr)),
      cap_(std::exchange(other.cap_, 0)),
      start_(std::exchange(other.start_, 0)),
      end_(std::exchange(other.end_, 0)) {}

IoBuf& IoBuf::operator=(IoBuf&& other) noexcept {
  if (this != &other) {
    drop();
    mem_ = std::exchange(other.mem_, nullptr);
    cap_ = std::exchange(other.cap_, 0);
    start_ = std::exchange(other.start_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

void IoBuf::drop() {
  ReleaseBlock(mem_, cap_);
  mem_ = nullptr;
  cap_ = start_ = end_ = 0;
}

boost::asio::mutable_buffer IoBuf::prepare(size_t want) {
  if (want == 0) want = 1;
  size_t held = size();
  if (cap_ - end_ < want && start_ > 0) {
    // Move the unread bytes to the front before reading more behind them.
    if (held) std::memmove(mem_, mem_ + start_, held);
    start_ = 0;
    end_ = held;
  }
  // A small block serves reads of up to its size while it has room; anything bigger, or
  // a full small block, moves to a large one; reads bigger than that to a bulk one.
  size_t fit = want <= kSmallBlock ? kSmallBlock : want <= kLargeBlock ? kLargeBlock : kBulkBlock;
  size_t size = cap_;
  if (fit > cap_) {
    size = fit;
  } else if (cap_ == kSmallBlock && end_ == cap_) {
    size = kLargeBlock;
  }
  if (size != cap_) {
    char* block = AcquireBlock(size);
    if (held) std::memcpy(block, mem_ + start_, held);
    ReleaseBlock(mem_, cap_);
    mem_ = block;
    cap_ = size;
    start_ = 0;
    end_ = held;
  }
  size_t room = cap_ - end_;
  return {mem_ + end_, want < room ? want : room};
}

void IoBuf::consume(size_t n) {
  start_ += n < size() ? n : size();
  if (start_ == end_) start_ = end_ = 0;
}

void IoBuf::shrink(bool all) {
  if (!empty()) return;
  if (all || cap_ > kSmallBlock) drop();
}

}  // namespace zentu::client
