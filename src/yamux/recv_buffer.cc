/*
 * Keeps a stream's unread bytes in a singly linked chain of 16 KiB chunks. Append fills the tail
 * and links new chunks taken from the pool. ReadInto copies from the head and returns emptied
 * chunks, and Clear returns them all. ChunkPool recycles chunks through a free list of bounded
 * length. CopyInto writes straight into caller buffers behind an offset.
 */
#include "yamux/recv_buffer.h"

#include <algorithm>
#include <cstring>

namespace zentu::yamux::detail {

ChunkPool::~ChunkPool() {
  while (free_) {
    Chunk* next = free_->next;
    delete free_;
    free_ = next;
  }
}

ChunkPool::Chunk* ChunkPool::Get() {
  // An empty free list means a new allocation; a reused chunk has its link and offsets reset,
  // because Put leaves the old values in place.
  if (!free_) return new Chunk;
  Chunk* c = free_;
  free_ = c->next;
  --freeCount_;
  c->next = nullptr;
  c->begin = c->end = 0;
  return c;
}

void ChunkPool::Put(Chunk* c) {
  // At most kMaxFree (64) chunks, about 1 MiB, stay cached; any further chunk is deleted.
  if (freeCount_ >= kMaxFree) {
    delete c;
    return;
  }
  c->next = free_;
  free_ = c;
  ++freeCount_;
}

RecvBuffer::~RecvBuffer() {
  while (head_) {
    ChunkPool::Chunk* next = head_->next;
    delete head_;
    head_ = next;
  }
}

void RecvBuffer::Append(const uint8_t* p, std::size_t n, ChunkPool& pool) {
  size_ += n;
  while (n > 0) {
    // A new chunk is taken only when there is none or the tail is full; for example, 20,000 bytes
    // into an empty buffer fill one chunk with 16,384 and put 3,616 in a second.
    if (!tail_ || tail_->end == ChunkPool::kChunkSize) {
      ChunkPool::Chunk* c = pool.Get();
      if (tail_) {
        tail_->next = c;
      } else {
        head_ = c;
      }
      tail_ = c;
    }
    std::size_t take = std::min<std::size_t>(n, ChunkPool::kChunkSize - tail_->end);
    std::memcpy(tail_->data + tail_->end, p, take);
    tail_->end += uint32_t(take);
    p += take;
    n -= take;
  }
}

std::size_t RecvBuffer::ReadInto(const BufferList<boost::asio::mutable_buffer>& bufs, ChunkPool& pool) {
  std::size_t copied = 0;
  // The loop stops when the buffer runs dry and leaves later destination buffers untouched; a
  // partial read only advances the head chunk's begin.
  for (std::size_t i = 0; i < bufs.count && head_; ++i) {
    auto* dst = static_cast<uint8_t*>(bufs.bufs[i].data());
    std::size_t room = bufs.bufs[i].size();
    while (room > 0 && head_) {
      std::size_t take = std::min<std::size_t>(room, head_->end - head_->begin);
      std::memcpy(dst, head_->data + head_->begin, take);
      head_->begin += uint32_t(take);
      dst += take;
      room -= take;
      copied += take;
      if (head_->begin == head_->end) {
        ChunkPool::Chunk* next = head_->next;
        pool.Put(head_);
        head_ = next;
        // tail_ is cleared together with head_; otherwise Append would link new chunks after one
        // already given back to the pool.
        if (!head_) tail_ = nullptr;
      }
    }
  }
  size_ -= copied;
  return copied;
}

void RecvBuffer::Clear(ChunkPool& pool) {
  while (head_) {
    ChunkPool::Chunk* next = head_->next;
    pool.Put(head_);
    head_ = next;
  }
  tail_ = nullptr;
  size_ = 0;
}

std::size_t CopyInto(const BufferList<boost::asio::mutable_buffer>& bufs, std::size_t skip, const uint8_t* p,
                     std::size_t n) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < bufs.count && n > 0; ++i) {
    // Adding skip to a buffer clamps at its size, and skip then shrinks by that buffer's size;
    // with skip 10 over buffers of 4 and 20 bytes, writing starts at offset 6 of the second.
    boost::asio::mutable_buffer b = bufs.bufs[i] + skip;
    skip -= std::min(skip, bufs.bufs[i].size());
    std::size_t take = std::min(n, b.size());
    std::memcpy(b.data(), p, take);
    p += take;
    n -= take;
    copied += take;
  }
  return copied;
}

}  // namespace zentu::yamux::detail
