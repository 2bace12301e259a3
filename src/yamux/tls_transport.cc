#include "yamux/tls_transport.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <vector>

namespace zentu::yamux {

namespace asio = boost::asio;

namespace {

// Plaintext bytes of a full TLS record.
constexpr std::size_t kRecordSize = 16 * 1024;

class TlsTransport : public Transport {
 public:
  explicit TlsTransport(asio::ssl::stream<asio::ip::tcp::socket> stream) : stream_(std::move(stream)) {
    boost::system::error_code ignored;
    stream_.next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
    staging_.resize(kRecordSize);
  }

  asio::any_io_executor get_executor() override { return stream_.get_executor(); }

  asio::awaitable<IoResult> ReadSome(asio::mutable_buffer buf) override {
    auto [ec, n] = co_await stream_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    co_return IoResult{ec, n};
  }

  // Full TLS records only: a long buffer goes out in place, record by record; short pieces
  // (frame headers, small payloads, the end of a long one) are gathered into a staged
  // record, which goes out when it is full or on Flush. So a frame header never costs a
  // record of its own.
  asio::awaitable<IoResult> WriteSome(std::span<const asio::const_buffer> bufs) override {
    std::size_t i = 0;
    while (i < bufs.size() && bufs[i].size() == 0) ++i;
    if (i == bufs.size()) co_return IoResult{};
    if (staged_ == 0 && bufs[i].size() >= kRecordSize) {
      auto [ec, n] = co_await stream_.async_write_some(asio::buffer(bufs[i].data(), kRecordSize),
                                                        asio::as_tuple(asio::use_awaitable));
      co_return IoResult{ec, n};
    }
    std::size_t taken = 0;
    for (; i < bufs.size() && staged_ < kRecordSize; ++i) {
      std::size_t take = std::min(bufs[i].size(), kRecordSize - staged_);
      std::memcpy(staging_.data() + staged_, bufs[i].data(), take);
      staged_ += take;
      taken += take;
    }
    if (staged_ == kRecordSize) {
      if (auto ec = co_await Flush()) co_return IoResult{ec, 0};
    }
    co_return IoResult{{}, taken};
  }

  asio::awaitable<boost::system::error_code> Flush() override {
    if (staged_ == 0) co_return boost::system::error_code();
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(staging_.data(), staged_),
                                              asio::as_tuple(asio::use_awaitable));
    staged_ = 0;
    co_return ec;
  }

  void Close() override {
    boost::system::error_code ignored;
    stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
  }

 private:
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::vector<uint8_t> staging_;
  std::size_t staged_ = 0;  // bytes taken but not sent yet
};

}  // namespace

std::unique_ptr<Transport> MakeTlsTransport(asio::ssl::stream<asio::ip::tcp::socket> stream) {
  return std::make_unique<TlsTransport>(std::move(stream));
}

}  // namespace zentu::yamux
