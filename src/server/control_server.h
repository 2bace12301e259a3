// The server side of the tunnel protocol up to the hello, for the tunnel servers and the
// client's tests: a TLS listener (TLS 1.3, ALPN "zentu/1") that starts the
// multiplexer in the server role, accepts the control stream, reads the hello and hands the
// connection to a handler, which answers and goes on as it likes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "proto/line_buffer.h"
#include "proto/messages.h"
#include "self_signed.h"
#include "yamux/config.h"
#include "yamux/session.h"

namespace zentu::server {

namespace asio = boost::asio;

struct ServerConn {
  std::shared_ptr<yamux::Session> Mux;
  std::shared_ptr<yamux::Stream> Control;
  proto::LineBuffer Lines;  // reader state of the control stream
  std::string HelloLine;    // the first line as received
  proto::Hello Hello;       // decoded from it (zero when it did not parse)
  std::string SNI;          // the server name the client sent; empty when none
  std::string ALPN;         // the protocol agreed on
  std::string RemoteIP;     // the client's address as the listener saw it

  // Writes a whole line (the caller adds the line feed, as Wrap does).
  asio::awaitable<Status> Send(std::string line);
  // The next control line; an error at the end of the stream or on an overlong line.
  asio::awaitable<Result<std::string>> ReadLine();
};

// Runs once per connection after the hello was read. When it returns, the session is closed.
using ConnHandler = std::function<asio::awaitable<void>(std::shared_ptr<ServerConn>)>;

struct ListenerOptions {
  std::string Host = "127.0.0.1";
  uint16_t Port = 0;               // 0: any free port
  yamux::Config Mux;
  // Asked for each new TCP connection: true holds it open without ever starting TLS (a
  // test control for handshake timeouts). Unset: every connection is served.
  std::function<bool()> HoldBeforeTLS;
};

class TunnelListener {
 public:
  // Listens at once and serves connections on `ex` until Stop().
  static Result<std::shared_ptr<TunnelListener>> Start(const asio::any_io_executor& ex, const CertPair& cert,
                                                       ConnHandler handler, ListenerOptions options = {});
  ~TunnelListener();

  uint16_t Port() const;
  // host:port to dial.
  std::string Address() const;
  // Stops accepting and closes every live session.
  void Stop();
  // Stops accepting; live sessions go on.
  void StopAccepting();
  // Serves new connections with this certificate; live sessions keep theirs.
  Status SetCertificate(const CertPair& cert);
  // The live sessions, for a drain.
  std::vector<std::shared_ptr<yamux::Session>> Sessions() const;
  // Closes every live session and held connection at once; goes on accepting.
  void CloseAll();

  struct State;

 private:
  explicit TunnelListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zentu::server
