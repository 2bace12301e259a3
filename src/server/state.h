// The tunnel server's shared state: connected clients, their tunnels, the routing tables of the
// public fronts and the counters the metrics read. Everything runs on one I/O thread, so none
// of it is locked. Used by every part of the server (conversation, fronts, the executables).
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

#include "control_server.h"
#include "hooks.h"
#include "ip_match.h"
#include "name_book.h"
#include "settings.h"

namespace boost::asio::ssl {
class context;
}

namespace zentu::server {

namespace asio = boost::asio;

struct Client;

struct Tunnel {
  std::string ID, Name, Proto;  // Proto: "http" or "tcp"
  std::string Host;             // http: Host route; with Passthrough: SNI route
  bool Passthrough = false;
  bool RedirectHTTPS = false;  // plain HTTP visitors are sent to https://
  int Port = 0;                // tcp: public port
  std::string PublicURL;
  std::string Auth;  // the Authorization value visitors must send; empty: none
  std::vector<IPNet> Allow;
  std::weak_ptr<Client> Owner;
  std::unique_ptr<asio::ip::tcp::acceptor> Acceptor;  // tcp tunnels
  std::unique_ptr<asio::steady_timer> Expiry;         // ttl_seconds
  bool Closed = false;
  size_t visitors = 0;  // open visitor connections
};

// Writes to the control stream go through one queue and one writer task: a stream takes one
// write at a time, and notices (ttl, kicks, admin lines) come from other tasks.
struct Client : std::enable_shared_from_this<Client> {
  std::string ID;
  std::shared_ptr<ServerConn> Conn;
  std::vector<std::shared_ptr<Tunnel>> Tunnels;
  std::chrono::system_clock::time_point Since;
  ClientPolicy Policy;
  size_t visitors = 0;  // open visitor connections over all its tunnels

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

// Monotonic counts for the metrics endpoint.
struct Counters {
  uint64_t visitors = 0;               // visitor connections carried to a tunnel
  uint64_t bytesIn = 0, bytesOut = 0;  // visitor → tunnel, tunnel → visitor
  uint64_t hellos = 0, helloRefusals = 0;
  uint64_t registrations = 0, registrationRefusals = 0;
  std::map<int, uint64_t> answers;  // pages the fronts answered themselves, by status
};

struct State {
  Settings cfg;
  std::shared_ptr<Hooks> hooks;
  std::shared_ptr<NameBook> names;  // sticky names of named clients; null: none kept
  asio::any_io_executor ex;
  std::mt19937_64 rng{std::random_device{}()};
  std::string uid, fingerprint, version;
  uint16_t httpPort = 0, tlsPort = 0;
  std::shared_ptr<TunnelListener> control;
  // The public wildcard certificate the HTTPS front terminates with; swapped on reload, each
  // connection keeps the one it started with.
  std::shared_ptr<asio::ssl::context> publicTLS;

  std::map<std::string, std::shared_ptr<Client>> clients;
  std::map<std::string, std::shared_ptr<Tunnel>> httpRoutes, sniRoutes;
  uint64_t nextClient = 1, nextTunnel = 1;
  int portCursor = 0;
  size_t visitors = 0;  // open visitor connections, all fronts
  Counters counts;
  bool draining = false;  // no new visitors or clients
};

// The conversation with one client after its hello (hello checks, registrations); returns
// when the client is gone, having freed its names and ports.
asio::awaitable<void> Converse(std::shared_ptr<State> st, std::shared_ptr<ServerConn> conn);

// Handles one new_tunnel of an accepted client; the reply to send.
proto::TunnelReply Register(const std::shared_ptr<State>& st, const std::shared_ptr<Client>& client,
                            const proto::NewTunnel& req);

// Takes a tunnel out of the routing tables and closes its port; with a reason, the client
// is told with a tunnel_closed notice.
void CloseTunnel(State& st, const std::shared_ptr<Tunnel>& t, const std::string& reason);

// Frees everything a client held.
void ForgetClient(State& st, const std::shared_ptr<Client>& client);

// The accept loop of a tcp tunnel's public port.
asio::awaitable<void> ServeTCPTunnel(std::shared_ptr<State> st, std::shared_ptr<Tunnel> t);

}  // namespace zentu::server
