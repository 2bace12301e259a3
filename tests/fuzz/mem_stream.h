// An in-memory byte stream for fuzz targets that drive Asio reading code: reads hand out the
// input in pieces of the sizes given, then end of stream; writes are counted and dropped.
// Completions are posted, as a socket's would be.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <string>
#include <vector>

namespace zentu::fuzz {

class MemStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  MemStream(executor_type ex, std::string data, std::vector<size_t> pieces)
      : ex_(std::move(ex)), data_(std::move(data)), pieces_(std::move(pieces)) {}

  executor_type get_executor() const { return ex_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& bufs, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this, bufs](auto handler) {
          boost::system::error_code ec;
          size_t n = 0;
          if (pos_ >= data_.size()) {
            ec = boost::asio::error::eof;
          } else {
            size_t piece = pieces_.empty() ? data_.size() : std::max<size_t>(1, pieces_[next_++ % pieces_.size()]);
            n = boost::asio::buffer_copy(bufs, boost::asio::buffer(data_.data() + pos_, std::min(piece, data_.size() - pos_)));
            pos_ += n;
          }
          boost::asio::post(ex_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
        },
        token);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& bufs, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, size_t)>(
        [this, bufs](auto handler) {
          size_t n = boost::asio::buffer_size(bufs);
          written_ += n;
          boost::asio::post(ex_, [h = std::move(handler), n]() mutable { std::move(h)(boost::system::error_code(), n); });
        },
        token);
  }

  size_t written() const { return written_; }

 private:
  executor_type ex_;
  std::string data_;
  std::vector<size_t> pieces_;
  size_t next_ = 0;
  size_t pos_ = 0;
  size_t written_ = 0;
};

}  // namespace zentu::fuzz
