// The dev server's shared state: connected clients, their tunnels, the routing tables of the
// public fronts, the test controls and the events log. Everything runs on one I/O thread, so
// none of it is locked. Used by every part of the server (conversation, fronts, admin).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud_api.h"
#include "control_server.h"
#include "events_log.h"
#include "ip_match.h"
#include "options.h"

namespace zentu::devserver {

namespace asio = boost::asio;

struct Client;

struct Tunnel {
  std::string ID, Name, Proto;  // Proto: "http" or "tcp"
  std::string Host;             // http: Host route; with Passthrough: SNI route
  bool Passthrough = false;
  int Port = 0;                 // tcp: public port
  std::string PublicURL;
  std::string Auth;             // the Authorization value visitors must send; empty: none
  std::vector<IPNet> Allow;
  std::weak_ptr<Client> Owner;
  std::unique_ptr<asio::ip::tcp::acceptor> Acceptor;  // tcp tunnels
  std::unique_ptr<asio::steady_timer> Expiry;         // ttl_seconds
  bool Closed = false;
};

// Writes to the control stream go through one queue and one writer task: a stream takes one
// write at a time, and notices (ttl, kicks, admin lines) come from other tasks.
struct Client : std::enable_shared_from_this<Client> {
  std::string ID;
  std::shared_ptr<ServerConn> Conn;
  std::vector<std::shared_ptr<Tunnel>> Tunnels;
  std::chrono::system_clock::time_point Since;

  // Queues a whole line; with closeAfter the session is closed once it was written. A client
  // that lets too much pile up (it does not read) is dropped.
  void Send(std::string line, bool closeAfter = false);
  void Drop();

 private:
  asio::awaitable<void> drain();
  std::deque<std::pair<std::string, bool>> queue_;
  size_t queued_ = 0;
  bool writing_ = false;
};

// Test controls, set through the admin endpoint; each counts down as it is used.
struct Controls {
  int refuseHellos = 0;
  std::string refuseHelloCode, refuseHelloMsg;
  int stallHellos = 0;
  std::chrono::milliseconds stallFor{0};
  int holdTLS = 0;
  int stallRegistrations = 0;     // new_tunnel requests whose reply is held, in a row,
  long long stallRegistrationSkip = 0;  // after letting this many more pass first
  std::chrono::milliseconds stallRegistrationFor{0};
  long long refuseTunnelIn = 0;  // the Nth new_tunnel from now is refused; 0: none
  std::string refuseTunnelCode, refuseTunnelMsg;
};

struct State {
  Options opt;
  asio::any_io_executor ex;
  std::mt19937_64 rng{std::random_device{}()};
  std::string uid, fingerprint, version;
  uint16_t httpPort = 0, tlsPort = 0;
  std::shared_ptr<TunnelListener> control;

  std::map<std::string, std::shared_ptr<Client>> clients;
  std::map<std::string, std::shared_ptr<Tunnel>> httpRoutes, sniRoutes;
  Controls controls;
  EventsLog events;
  uint64_t nextClient = 1, nextTunnel = 1;
  int portCursor = 0;
  size_t visitors = 0;  // open visitor connections, all fronts
  std::shared_ptr<CloudAPI> cloud;  // the fake control plane, when --cloud is on
};

// The conversation with one client after its hello (hello checks, registrations); returns
// when the client is gone, having freed its names and ports.
asio::awaitable<void> Converse(std::shared_ptr<State> st, std::shared_ptr<ServerConn> conn);

// Handles one new_tunnel of an accepted client; the reply to send.
proto::TunnelReply Register(const std::shared_ptr<State>& st, const std::shared_ptr<Client>& client, const proto::NewTunnel& req);

// Takes a tunnel out of the routing tables and closes its port; with a reason, the client
// is told with a tunnel_closed notice.
void CloseTunnel(State& st, const std::shared_ptr<Tunnel>& t, const std::string& reason);

// Frees everything a client held.
void ForgetClient(State& st, const std::shared_ptr<Client>& client);

// Carries one visitor connection to a tunnel: opens a data stream, writes the header line
// and `first` in one write, then pipes both ways until both sides are done.
// An HTTP visitor gets a 502 page when the stream cannot be opened.
asio::awaitable<void> ForwardVisitor(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t,
                                     asio::ip::tcp::socket sock, std::string first, std::string remoteIP,
                                     bool httpVisitor);

// The accept loop of a tcp tunnel's public port.
asio::awaitable<void> ServeTCPTunnel(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t);

}  // namespace zentu::devserver
