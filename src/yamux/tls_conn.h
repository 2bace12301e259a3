// A TLS connection over a TCP socket that OpenSSL drives through in-memory buffers instead
// of the socket itself: one system call reads up to 256 KiB of records, and records written
// gather until Send puts them out with one write. The multiplexer's TLS transport runs on
// it; the client's handshake (tls_client) and the dev server make it.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "yamux/transport.h"

namespace zentu::yamux {

class TlsConn {
 public:
  enum class Role { Client, Server };

  // Takes the socket and makes the TLS object from ctx (which it keeps a reference to).
  TlsConn(boost::asio::ip::tcp::socket sock, SSL_CTX* ctx, Role role);
  ~TlsConn();
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  // The TLS object, for settings before the handshake and queries after it.
  SSL* native_handle() { return ssl_; }
  boost::asio::ip::tcp::socket& socket() { return sock_; }
  boost::asio::any_io_executor get_executor() { return sock_.get_executor(); }

  // Runs the handshake to its end. Errors are the socket's, or OpenSSL's in the ssl category;
  // a connection closed by the peer is boost::asio::ssl::error::stream_truncated.
  boost::asio::awaitable<boost::system::error_code> Handshake();

  // Reads at least one byte of application data, and as much more as the records already
  // read (or queued in the socket) hold. A proper close by the peer is
  // boost::asio::error::eof, a connection cut without one stream_truncated.
  boost::asio::awaitable<IoResult> ReadSome(boost::asio::mutable_buffer buf);
  // Called whenever a read is about to read the socket (or wait for it): the bytes it
  // already held are used up.
  void SetBeforeSocketRead(std::function<void()> hook) { beforeSocketRead_ = std::move(hook); }

  // Turns the bytes into records kept in memory until Send; no system call.
  boost::system::error_code Encrypt(const void* data, std::size_t size);
  // Bytes of records waiting for Send.
  std::size_t Buffered() const { return out_.size(); }
  // Writes every waiting record. One caller at a time (the multiplexer's writer).
  boost::asio::awaitable<boost::system::error_code> Send();

  // Closes the socket at once; pending reads and writes complete with an error.
  void Close();

 private:
  friend struct TlsConnBio;

  boost::system::error_code sslError(int ret);
  boost::system::error_code closedError() const;
  boost::asio::awaitable<boost::system::error_code> readMore();
  bool readMoreNow();
  void compactIn();
  void sendWithoutWaiting();

  boost::asio::ip::tcp::socket sock_;
  SSL* ssl_ = nullptr;

  std::unique_ptr<uint8_t[]> in_;  // bytes read from the socket, [inPos_, inEnd_) not yet taken
  std::size_t inPos_ = 0;
  std::size_t inEnd_ = 0;
  bool inEof_ = false;
  bool moreQueued_ = false;           // the last socket read filled the buffer
  boost::system::error_code heldError_;  // a fault found behind bytes already returned

  std::vector<uint8_t> out_;      // records written by OpenSSL, not yet handed to the socket
  std::vector<uint8_t> sending_;  // records a Send is writing right now
  bool sendBusy_ = false;
  std::function<void()> beforeSocketRead_;
};

}  // namespace zentu::yamux
