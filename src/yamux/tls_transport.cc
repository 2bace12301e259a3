#include "yamux/tls_transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zentu::yamux {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Plaintext bytes of a full TLS record.
constexpr std::size_t kRecordSize = 16 * 1024;
// Encrypted bytes gathered before they go to the socket in one write: as much as one
// bulk write of a stream carries, so that it costs one system call.
constexpr std::size_t kBatch = 256 * 1024;

class TlsTransport : public Transport {
 public:
  explicit TlsTransport(std::unique_ptr<TlsConn> conn) : conn_(std::move(conn)) {
    error_code ignored;
    conn_->socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    staging_.resize(kRecordSize);
  }

  asio::any_io_executor get_executor() override { return conn_->get_executor(); }

  asio::awaitable<IoResult> ReadSome(asio::mutable_buffer buf) override { co_return co_await conn_->ReadSome(buf); }

  bool SetBeforeSocketRead(std::function<void()> hook) override {
    conn_->SetBeforeSocketRead(std::move(hook));
    return true;
  }

  // Full TLS records only: a long buffer is encrypted in place, in whole records; short
  // pieces (frame headers, small payloads, the end of a long one) are gathered into a
  // staged record, which is encrypted when it is full or on Flush. So a frame header never
  // costs a record of its own. Records reach the socket once a batch is full, or on Flush.
  asio::awaitable<IoResult> WriteSome(std::span<const asio::const_buffer> bufs) override {
    std::size_t i = 0;
    while (i < bufs.size() && bufs[i].size() == 0) ++i;
    if (i == bufs.size()) co_return IoResult{};
    std::size_t taken = 0;
    if (staged_ == 0 && bufs[i].size() >= kRecordSize) {
      taken = std::min(bufs[i].size() / kRecordSize * kRecordSize, kBatch);
      if (error_code ec = conn_->Encrypt(bufs[i].data(), taken)) co_return IoResult{ec, 0};
    } else {
      for (; i < bufs.size() && staged_ < kRecordSize; ++i) {
        std::size_t take = std::min(bufs[i].size(), kRecordSize - staged_);
        std::memcpy(staging_.data() + staged_, bufs[i].data(), take);
        staged_ += take;
        taken += take;
      }
      if (staged_ == kRecordSize) {
        if (error_code ec = encryptStaged()) co_return IoResult{ec, 0};
      }
    }
    if (conn_->Buffered() >= kBatch) {
      if (error_code ec = co_await conn_->Send()) co_return IoResult{ec, 0};
    }
    co_return IoResult{{}, taken};
  }

  asio::awaitable<error_code> Flush() override {
    if (error_code ec = encryptStaged()) co_return ec;
    if (conn_->Buffered() == 0) co_return error_code();
    co_return co_await conn_->Send();
  }

  void Close() override { conn_->Close(); }

 private:
  error_code encryptStaged() {
    if (staged_ == 0) return {};
    std::size_t n = staged_;
    staged_ = 0;
    return conn_->Encrypt(staging_.data(), n);
  }

  std::unique_ptr<TlsConn> conn_;
  std::vector<uint8_t> staging_;
  std::size_t staged_ = 0;  // bytes taken but not encrypted yet
};

}  // namespace

std::unique_ptr<Transport> MakeTlsTransport(std::unique_ptr<TlsConn> conn) {
  return std::make_unique<TlsTransport>(std::move(conn));
}

}  // namespace zentu::yamux
