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

  // Each write is one TLS record. A long buffer goes out in place; short pieces (frame
  // headers, small payloads) are gathered into one record instead of a record each.
  asio::awaitable<IoResult> WriteSome(std::span<const asio::const_buffer> bufs) override {
    std::size_t i = 0;
    while (i < bufs.size() && bufs[i].size() == 0) ++i;
    if (i == bufs.size()) co_return IoResult{};
    if (bufs[i].size() >= kRecordSize) {
      auto [ec, n] = co_await stream_.async_write_some(asio::buffer(bufs[i].data(), kRecordSize),
                                                        asio::as_tuple(asio::use_awaitable));
      co_return IoResult{ec, n};
    }
    std::size_t staged = 0;
    for (; i < bufs.size() && staged < kRecordSize; ++i) {
      std::size_t take = std::min(bufs[i].size(), kRecordSize - staged);
      std::memcpy(staging_.data() + staged, bufs[i].data(), take);
      staged += take;
    }
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(staging_.data(), staged),
                                              asio::as_tuple(asio::use_awaitable));
    co_return IoResult{ec, ec ? 0 : staged};
  }

  void Close() override {
    boost::system::error_code ignored;
    stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.next_layer().close(ignored);
  }

 private:
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  std::vector<uint8_t> staging_;
};

}  // namespace

std::unique_ptr<Transport> MakeTlsTransport(asio::ssl::stream<asio::ip::tcp::socket> stream) {
  return std::make_unique<TlsTransport>(std::move(stream));
}

}  // namespace zentu::yamux
