// Read buffers of the forwarding path: a per-thread pool of fixed blocks and IoBuf, the
// buffer a connection reads into. An idle keep-alive connection keeps only a small block;
// transfers borrow a large pooled one, bulk transfers that keep filling it a bulk one, and
// give it back when drained.
#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <string_view>

namespace zentu::client {

// What an idle connection keeps to read its next request head into.
inline constexpr size_t kSmallBlock = 4096;
// What a transfer reads into; a head must fit in one.
inline constexpr size_t kLargeBlock = 64 * 1024;
// What a transfer whose reads keep filling a large block moves to: on this kind of machine
// a system call costs far more than the bytes it carries, so each should carry many.
inline constexpr size_t kBulkBlock = 256 * 1024;

// A block of kSmallBlock, kLargeBlock or kBulkBlock bytes, taken from and given back to the
// calling thread's free list (each list keeps a bounded number of spare blocks).
char* AcquireBlock(size_t size);
void ReleaseBlock(char* block, size_t size);

// Bytes read from a connection and not consumed yet, in one contiguous block.
class IoBuf {
 public:
  IoBuf() = default;
  ~IoBuf() { drop(); }
  IoBuf(IoBuf&& other) noexcept;
  IoBuf& operator=(IoBuf&& other) noexcept;
  IoBuf(const IoBuf&) = delete;
  IoBuf& operator=(const IoBuf&) = delete;

  size_t size() const { return end_ - start_; }
  bool empty() const { return end_ == start_; }
  const char* begin() const { return mem_ + start_; }
  std::string_view view() const { return {mem_ + start_, size()}; }
  boost::asio::const_buffer data() const { return {mem_ + start_, size()}; }

  // Room for up to `want` more bytes (at least one unless a full large or bulk block is
  // buffered). Reads of up to kSmallBlock use a small block while it has room; larger
  // ones, or a full small block, move the bytes to a large block; reads of more than
  // kLargeBlock to a bulk block.
  boost::asio::mutable_buffer prepare(size_t want);
  void commit(size_t n) { end_ += n; }
  void consume(size_t n);

  // Gives a large or bulk block back when nothing is buffered (an idle connection keeps a
  // small one, or none with `all`).
  void shrink(bool all = false);

 private:
  void drop();

  char* mem_ = nullptr;
  size_t cap_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace zentu::client
