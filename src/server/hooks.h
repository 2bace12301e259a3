// What differs between the production server and the dev server, seen from the core: who a
// token belongs to, where the records of what happened go, and (dev server only) the test
// controls that hold or refuse hellos and registrations. The core calls these at fixed points
// of a conversation and of a visitor connection; the defaults do nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/messages.h"

namespace zentu::server {

struct ServerConn;

// What one authenticated client may do. The name is what sticky names are kept under; an
// empty name keeps none (the dev server's clients).
struct ClientPolicy {
  std::string Name;
  int MaxTunnels = 0;                   // 0: the server's default
  int MaxVisitors = 0;                  // concurrent visitor connections over all its tunnels; 0: no limit
  std::vector<std::string> Subdomains;  // names it may ask for; empty: any; "*" any
  std::vector<std::string> Domains;     // custom domains it may use; empty: none
  bool AnyDomain = false;               // custom domains unchecked (the dev server)
  bool RedirectHTTPS = false;           // its HTTP tunnels send plain-HTTP visitors to https://
};

// One visitor connection when it ends, for the access log.
struct AccessRecord {
  std::string Tunnel, Client, VisitorIP, Method, Target, Scheme;
  int Status = 0;  // 0: not an HTTP exchange, or no answer seen
  uint64_t BytesIn = 0, BytesOut = 0;
  double Seconds = 0;
};

class Hooks {
 public:
  virtual ~Hooks() = default;
  // The policy of the client owning `token`; nothing refuses the hello with auth_denied.
  virtual std::optional<ClientPolicy> Authenticate(const std::string& token) = 0;
  // A refusal to send instead of any other check; nothing lets the hello go on.
  virtual std::optional<proto::HelloReply> RefuseHello() { return std::nullopt; }
  // Runs before a hello is answered; false when the connection went away meanwhile.
  virtual boost::asio::awaitable<bool> BeforeHelloReply(const ServerConn&) { co_return true; }
  // A refusal for this registration instead of the normal handling; nothing goes on.
  virtual std::optional<proto::TunnelReply> RefuseTunnel(const proto::NewTunnel&) { return std::nullopt; }
  // Runs before a registration is handled; false when the connection went away meanwhile.
  virtual boost::asio::awaitable<bool> BeforeRegistration(const ServerConn&, std::string_view clientID,
                                                          std::string_view line) {
    co_return true;
  }
  // A control line as received ("hello", "new_tunnel").
  virtual void Event(std::string_view kind, std::string_view clientID, std::string_view remoteIP,
                     std::string_view line) {}
  virtual void Access(const AccessRecord&) {}
};

}  // namespace zentu::server
