// The settings of the tunnel server core: the public domain, the TCP port range, the limits
// on visitors and clients. The dev server fills them from its flags, zentu-server from its
// configuration file.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zentu::server {

struct Limits {
  std::chrono::seconds HeaderTimeout{30};  // first request head or TLS hello of a visitor
  std::chrono::seconds IdleTimeout{0};     // a visitor connection quiet both ways this long is closed; 0: never
  size_t MaxHeaderBytes = 32 * 1024;       // a longer request head gets a 431
  size_t MaxVisitorsPerTunnel = 0;         // over it: 429; 0: no limit
  size_t MaxVisitors = 0;                  // over it: 503; 0: no limit
};

struct Settings {
  std::string Domain = "localhost";
  std::string TCPBindHost = "127.0.0.1";       // address the public TCP ports of tcp tunnels bind
  int TCPPortMin = 10000, TCPPortMax = 10999;  // 0-0: any free port the system picks; -1: no tcp tunnels
  // A port a client asks for by number may lie outside the range (the dev server); off, it
  // must lie inside, so a client cannot take a privileged port the server may bind.
  bool AnyRequestedPort = true;
  int MaxTunnelsPerClient = 64;
  // How public URLs of HTTP tunnels are written: the HTTPS listener's when it terminates TLS,
  // else the HTTP one's. A port of 0 is left out of URLs (443 and 80 are too).
  bool HTTPSURLs = false;
  // X-Forwarded-Proto is set on every forwarded request (whatever the visitor sent); off, it
  // is left as the visitor sent it.
  bool ForwardedProto = false;
  Limits Limit;
};

}  // namespace zentu::server
