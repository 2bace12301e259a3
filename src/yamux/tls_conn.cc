#include "yamux/tls_conn.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "yamux/transfer_all_at_once.h"

namespace zentu::yamux {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// Bytes read from the socket at most per call: sixteen full records. Under bulk load each
// wake-up costs far more than the bytes it carries, so one read takes all that queued.
constexpr std::size_t kReadSize = 256 * 1024;
// Room left in a caller's buffer below which a read does not try the socket once more.
constexpr std::size_t kRefillMin = 16 * 1024;

// Empties the thread's OpenSSL error queue before a call whose failure is read from it.
// ERR_clear_error frees every slot of the queue even when it holds nothing; once per record
// that was a few percent of a bulk transfer's CPU, so it runs only when there is an error.
void clearErrorQueue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}
}  // namespace

// The BIO OpenSSL reads records from and writes them to: the connection's own buffers.
struct TlsConnBio {
  static TlsConn* conn(BIO* b) { return static_cast<TlsConn*>(BIO_get_data(b)); }

  static int write(BIO* b, const char* data, size_t len, size_t* written) {
    auto& out = conn(b)->out_;
    // Bytes of the vector's own type: with char pointers the insert copies byte by byte,
    // which cost a quarter of the process's time under a bulk upload.
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + len);
    *written = len;
    return 1;
  }

  static int read(BIO* b, char* data, size_t len, size_t* readBytes) {
    TlsConn* c = conn(b);
    BIO_clear_retry_flags(b);
    size_t n = std::min(len, c->inEnd_ - c->inPos_);
    if (n == 0) {
      BIO_set_retry_read(b);  // the connection reads more from the socket and calls again
      *readBytes = 0;
      return 0;
    }
    std::memcpy(data, c->in_.get() + c->inPos_, n);
    c->inPos_ += n;
    *readBytes = n;
    return 1;
  }

  static long ctrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_PENDING:
        return static_cast<long>(conn(b)->inEnd_ - conn(b)->inPos_);
      case BIO_CTRL_WPENDING:
        return static_cast<long>(conn(b)->out_.size());
      default:
        return 0;
    }
  }

  static BIO_METHOD* method() {
    static BIO_METHOD* m = [] {
      BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zentu tls buffers");
      BIO_meth_set_write_ex(meth, write);
      BIO_meth_set_read_ex(meth, read);
      BIO_meth_set_ctrl(meth, ctrl);
      return meth;
    }();
    return m;
  }
};

TlsConn::TlsConn(asio::ip::tcp::socket sock, SSL_CTX* ctx, Role role)
    // Not zeroed: an idle connection only ever touches the first pages of it.
    : sock_(std::move(sock)), ssl_(SSL_new(ctx)), in_(new uint8_t[kReadSize]) {
  error_code ignored;
  // Synchronous writes (sendWithoutWaiting) must never block the reader.
  sock_.non_blocking(true, ignored);
  if (!ssl_) return;
  BIO* bio = BIO_new(TlsConnBio::method());
  if (!bio) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);  // one BIO both ways; the TLS object owns it
  if (role == Role::Client) {
    SSL_set_connect_state(ssl_);
  } else {
    SSL_set_accept_state(ssl_);
  }
}

TlsConn::~TlsConn() {
  if (ssl_) SSL_free(ssl_);
}

// The error of a failed TLS call, taken at once: OpenSSL's error queue belongs to the
// thread, and other handlers may run at the next suspension.
error_code TlsConn::sslError(int ret) {
  int kind = SSL_get_error(ssl_, ret);
  unsigned long code = ERR_get_error();
  if (kind == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  if (code != 0) return error_code(static_cast<int>(code), asio::error::get_ssl_category());
  if (inEof_) return closedError();
  return asio::ssl::error::unspecified_system_error;
}

// A peer that sent its close_notify ended properly; one that just went away cut the stream.
error_code TlsConn::closedError() const {
  if (ssl_ && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN)) return asio::error::eof;
  return asio::ssl::error::stream_truncated;
}

void TlsConn::compactIn() {
  if (inPos_ == inEnd_) {
    inPos_ = inEnd_ = 0;
  } else if (inPos_ > 0) {
    // The start of a record that is not complete yet moves to the front.
    std::memmove(in_.get(), in_.get() + inPos_, inEnd_ - inPos_);
    inEnd_ -= inPos_;
    inPos_ = 0;
  }
}

asio::awaitable<error_code> TlsConn::readMore() {
  if (inEof_) co_return closedError();
  if (beforeSocketRead_) beforeSocketRead_();
  compactIn();
  std::size_t room = kReadSize - inEnd_;
  for (;;) {
    if (!moreQueued_) {
      // The last read emptied the socket: wait until bytes are there rather than try a
      // read that would find none (a system call for nothing, then the wait anyway).
      auto [wec] = co_await sock_.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
      if (wec) co_return wec;
    }
    error_code ec;
    std::size_t n = sock_.read_some(asio::buffer(in_.get() + inEnd_, room), ec);
    inEnd_ += n;
    moreQueued_ = n == room;
    if (n > 0) co_return error_code();
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec == asio::error::eof) {
      inEof_ = true;
      co_return closedError();
    }
    co_return ec ? ec : error_code(asio::error::eof);
  }
}

asio::awaitable<error_code> TlsConn::Handshake() {
  if (!ssl_) co_return error_code(asio::error::no_memory);
  for (;;) {
    clearErrorQueue();
    int ret = SSL_do_handshake(ssl_);
    error_code failed;
    if (ret != 1 && SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_READ) failed = sslError(ret);
    // Our flight, or the alert telling the peer why we give up.
    if (!out_.empty()) {
      error_code sent = co_await Send();
      if (!failed) failed = sent;
    }
    if (failed) co_return failed;
    if (ret == 1) co_return error_code();
    if (error_code ec = co_await readMore()) co_return ec;
  }
}

// Only a read that filled the socket buffer suggests more is queued; trying after a short
// one would cost a system call that finds nothing.
bool TlsConn::readMoreNow() {
  if (!moreQueued_ || inEof_) return false;
  if (beforeSocketRead_) beforeSocketRead_();
  compactIn();
  std::size_t room = kReadSize - inEnd_;
  error_code ec;
  std::size_t n = sock_.read_some(asio::buffer(in_.get() + inEnd_, room), ec);
  inEnd_ += n;
  moreQueued_ = n == room;
  if (ec == asio::error::eof) inEof_ = true;
  return n > 0;
}

// Decrypts every record already read, and what the socket has queued, until buf is full:
// one wake-up hands the caller as much as it can take.
asio::awaitable<IoResult> TlsConn::ReadSome(asio::mutable_buffer buf) {
  if (!ssl_) co_return IoResult{asio::error::no_memory, 0};
  if (buf.size() == 0) co_return IoResult{};
  if (heldError_) co_return IoResult{std::exchange(heldError_, {}), 0};
  auto* dst = static_cast<uint8_t*>(buf.data());
  std::size_t got = 0;
  for (;;) {
    clearErrorQueue();
    size_t n = 0;
    int ret = SSL_read_ex(ssl_, dst + got, buf.size() - got, &n);
    error_code failed;
    if (ret != 1 && SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_READ) failed = sslError(ret);
    // A read can make records of its own (the answer to a key update, an alert).
    if (!out_.empty()) sendWithoutWaiting();
    if (ret == 1) {
      got += n;
      if (got == buf.size()) co_return IoResult{{}, got};
      continue;
    }
    if (failed) {
      // The bytes before the fault are the caller's; the fault comes with the next read.
      if (got == 0) co_return IoResult{failed, 0};
      heldError_ = failed;
      co_return IoResult{{}, got};
    }
    if (got > 0) {
      if (buf.size() - got >= kRefillMin && readMoreNow()) continue;
      co_return IoResult{{}, got};
    }
    if (error_code ec = co_await readMore()) co_return IoResult{ec, 0};
  }
}

error_code TlsConn::Encrypt(const void* data, std::size_t size) {
  if (!ssl_) return asio::error::no_memory;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    clearErrorQueue();
    size_t n = 0;
    int ret = SSL_write_ex(ssl_, p, size, &n);
    if (ret != 1) return sslError(ret);
    p += n;
    size -= n;
  }
  return {};
}

asio::awaitable<error_code> TlsConn::Send() {
  sendBusy_ = true;
  error_code ec;
  while (!out_.empty()) {
    // Records made while this write runs (by a read) gather in the other buffer.
    sending_.swap(out_);
    auto [e, n] = co_await asio::async_write(sock_, asio::buffer(sending_), TransferAllAtOnce{},
                                             asio::as_tuple(asio::use_awaitable));
    sending_.clear();
    if (e) {
      ec = e;
      break;
    }
  }
  sendBusy_ = false;
  co_return ec;
}

// Hands the waiting records to the socket as far as it takes them now. A running Send
// picks them up itself; what the socket does not take waits for the writer's next Send.
void TlsConn::sendWithoutWaiting() {
  if (sendBusy_) return;
  error_code ec;
  size_t n = sock_.write_some(asio::buffer(out_), ec);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
}

void TlsConn::Close() {
  error_code ignored;
  sock_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  sock_.close(ignored);
}

}  // namespace zentu::yamux
