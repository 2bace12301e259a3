/*
 * Keeps unread bytes in buf_ between start_ and end_. The caller asks Space for room, reads into
 * it and calls Commit, then takes lines with Next until it returns nothing; scanned_ saves
 * rescanning bytes already searched.
 */
#include "proto/line_buffer.h"

#include <algorithm>
#include <cstring>

namespace zentu::proto {
namespace {

std::string dropCR(const char* p, size_t n) {
  if (n > 0 && p[n - 1] == '\r') --n;
  return std::string(p, n);
}

}  // namespace

LineBuffer::LineBuffer(size_t initial, size_t max)
    : buf_(std::max<size_t>(1, std::min(initial, max))), max_(std::max<size_t>(1, max)) {}

std::optional<std::string> LineBuffer::Next() {
  size_t unscanned = end_ - start_ - scanned_;
  const char* lf = unscanned == 0 ? nullptr
                                  : static_cast<const char*>(std::memchr(buf_.data() + start_ + scanned_, '\n', unscanned));
  // With no line feed, every buffered byte is marked scanned, so the next call searches only what
  // Commit adds.
  if (!lf) {
    scanned_ = end_ - start_;
    return std::nullopt;
  }
  size_t len = static_cast<size_t>(lf - (buf_.data() + start_));
  std::string line = dropCR(buf_.data() + start_, len);
  start_ += len + 1;
  scanned_ = 0;
  return line;
}

std::optional<std::string> LineBuffer::Last() {
  if (start_ == end_) return std::nullopt;
  std::string line = dropCR(buf_.data() + start_, end_ - start_);
  start_ = end_ = scanned_ = 0;
  return line;
}

std::span<char> LineBuffer::Space() {
  // Consumed bytes are reclaimed before growing. With the defaults, 4096 doubles to 8192 and on up
  // to 65536, after which a full buffer starting at 0 yields an empty span.
  if (end_ == buf_.size() && start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buf_.size()) {
    if (buf_.size() >= max_) return {};
    buf_.resize(std::min(buf_.size() * 2, max_));
  }
  return std::span<char>(buf_.data() + end_, buf_.size() - end_);
}

void LineBuffer::Commit(size_t n) { end_ += std::min(n, buf_.size() - end_); }

std::string LineBuffer::TakeRest() {
  std::string rest(buf_.data() + start_, end_ - start_);
  start_ = end_ = scanned_ = 0;
  return rest;
}

}  // namespace zentu::proto
