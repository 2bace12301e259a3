// Received bytes of one stream that its reader has not taken yet: a chain of fixed-size
// chunks from a per-session pool, taken as data arrives and given back as it is read, so
// an idle stream holds no buffer at all. The window bounds how much one stream can hold.
#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>

#include "yamux/stream.h"

namespace zentu::yamux::detail {

class ChunkPool {
 public:
  static constexpr std::size_t kChunkSize = 16 * 1024;
  // Free chunks kept for reuse; more are returned to the allocator.
  static constexpr std::size_t kMaxFree = 64;

  struct Chunk {
    Chunk* next = nullptr;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint8_t data[kChunkSize];
  };

  ChunkPool() = default;
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  ~ChunkPool();

  Chunk* Get();
  void Put(Chunk* c);

 private:
  Chunk* free_ = nullptr;
  std::size_t freeCount_ = 0;
};

class RecvBuffer {
 public:
  RecvBuffer() = default;
  RecvBuffer(const RecvBuffer&) = delete;
  RecvBuffer& operator=(const RecvBuffer&) = delete;
  // Frees its chunks directly: the pool may already be gone.
  ~RecvBuffer();

  std::size_t size() const { return size_; }
  void Append(const uint8_t* p, std::size_t n, ChunkPool& pool);
  // Moves up to bufs.total bytes into bufs; returns the count.
  std::size_t ReadInto(const BufferList<boost::asio::mutable_buffer>& bufs, ChunkPool& pool);
  void Clear(ChunkPool& pool);

 private:
  ChunkPool::Chunk* head_ = nullptr;
  ChunkPool::Chunk* tail_ = nullptr;
  std::size_t size_ = 0;
};

// Copies n bytes from p into the buffers, behind the first `skip` bytes of them; returns
// how many fitted.
std::size_t CopyInto(const BufferList<boost::asio::mutable_buffer>& bufs, std::size_t skip, const uint8_t* p,
                     std::size_t n);

}  // namespace zentu::yamux::detail
