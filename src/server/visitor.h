// One visitor connection carried over a data stream of its tunnel: the limits on visitors, the
// idle timeout, the counts for the metrics and the access record. The public fronts (plain TCP
// sockets, and TLS streams the HTTPS front terminated) call it once they picked the tunnel.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

namespace zentu::server {

struct State;
struct Tunnel;

struct VisitorInfo {
  std::string IP;
  std::string Scheme;          // "http", "https", "tls" (passed through) or "tcp"
  bool HTTP = false;           // answered with a page when it cannot be carried
  std::string Method, Target;  // of the first request, for the access log
};

// The socket under a stream (itself for a socket, the TCP socket under a TLS stream), for
// half-closes and closes that skip the TLS layer.
template <class Stream>
auto& LowestLayer(Stream& s) {
  if constexpr (requires { s.next_layer(); })
    return s.next_layer();
  else
    return s;
}

// Opens a data stream, writes the header line and `first` in one write, then pipes both ways
// until both sides are done. A visitor over a limit, or one whose tunnel cannot be reached,
// gets a page (HTTP) or is closed.
template <class Stream>
boost::asio::awaitable<void> ForwardVisitor(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t, Stream& sock,
                                            std::string first, VisitorInfo info);

}  // namespace zentu::server
