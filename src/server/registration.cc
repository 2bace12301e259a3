// new_tunnel handling: names, ports, access rules and lifetimes of tunnels, and their release.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/host_port.h"
#include "base/strings.h"
#include "names.h"
#include "state.h"

namespace zentu::server {

using asio::ip::tcp;

namespace {

// The reply carries the request's name, so the client can pair a refusal with its request.
proto::TunnelReply refuse(const proto::NewTunnel& req, std::string code, std::string msg) {
  proto::TunnelReply r;
  r.Name = req.Name;
  r.ErrorCode = std::move(code);
  r.Error = std::move(msg);
  return r;
}

// Binds a public TCP port: the one asked for, or one from the configured range (the system
// picks when the range is 0-0). Ports of tunnels that were closed are free again at once.
std::unique_ptr<tcp::acceptor> bindPort(State& st, int want) {
  boost::system::error_code ec;
  // TCPBindHost must be a literal address; otherwise no port is bound at all.
  auto addr = asio::ip::make_address(st.cfg.TCPBindHost, ec);
  if (ec) return nullptr;
  auto tryPort = [&](int port) -> std::unique_ptr<tcp::acceptor> {
    auto acc = std::make_unique<tcp::acceptor>(st.ex);
    tcp::endpoint ep(addr, static_cast<uint16_t>(port));
    acc->open(ep.protocol(), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    return ec ? nullptr : std::move(acc);
  };
  // A port asked for by number is tried alone, with no fallback to the range.
  if (want > 0) return tryPort(want);
  // A range of 0-0 binds port 0, so the system picks a free port.
  if (st.cfg.TCPPortMin == 0) return tryPort(0);
  int span = st.cfg.TCPPortMax - st.cfg.TCPPortMin + 1;
  for (int i = 0; i < span; ++i) {
    // The cursor continues where the last call stopped: with 10000-10999 (span 1000) and
    // portCursor at 1003, the first try is 10003. Each call makes at most span attempts.
    int port = st.cfg.TCPPortMin + (st.portCursor++ % span);
    if (auto acc = tryPort(port)) return acc;
  }
  return nullptr;
}

// "https://a.example.com" or "http://a.localhost:8080": the port is left out when it is the
// scheme's own (or unknown).
std::string publicURL(const std::string& scheme, const std::string& host, uint16_t port) {
  // Port 0 means the front's port is unknown, so it is left out of the URL like the scheme's
  // default.
  bool own = port == 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return scheme + "://" + host + (own ? "" : ":" + std::to_string(port));
}

bool listed(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Why this client may not have `host` ("taken" when another client keeps it), empty when it
// may. Generated names are always its own to take; asked-for ones follow its policy.
std::string hostRefusal(const State& st, const Client& c, const std::string& host, bool generated) {
  // The sticky-name check comes first and applies to generated names too: a generated name may
  // still be held after 100 draws, and is refused here.
  if (st.names) {
    std::string holder = st.names->Holder(host);
    if (!holder.empty() && holder != c.Policy.Name) return "taken";
  }
  if (generated) return "";
  const ClientPolicy& p = c.Policy;
  std::string suffix = "." + st.cfg.Domain;
  // With Domain "localhost", "a.localhost" gives sub "a"; a host equal to Domain itself goes to
  // the domain branch instead.
  if (host.ends_with(suffix) && host.size() > suffix.size()) {
    std::string sub = host.substr(0, host.size() - suffix.size());
    // An empty subdomain list allows any subdomain.
    if (p.Subdomains.empty() || listed(p.Subdomains, "*") || listed(p.Subdomains, sub)) return "";
    return "this client may not use the subdomain " + sub;
  }
  // A host outside the server's domain needs AnyDomain or an exact entry in Domains.
  if (p.AnyDomain || listed(p.Domains, host)) return "";
  return "this client may not use the domain " + host;
}

}  // namespace

proto::TunnelReply Register(const std::shared_ptr<State>& stp, const std::shared_ptr<Client>& client,
                            const proto::NewTunnel& req) {
  State& st = *stp;
  // Hooks can refuse before any of the server's own checks.
  if (auto r = st.hooks->RefuseTunnel(req)) return *r;
  // A positive policy limit overrides the server-wide one; zero or less falls back to
  // MaxTunnelsPerClient.
  int maxTunnels = client->Policy.MaxTunnels > 0 ? client->Policy.MaxTunnels : st.cfg.MaxTunnelsPerClient;
  if (client->Tunnels.size() >= static_cast<size_t>(maxTunnels))
    return refuse(req, "too_many_tunnels", "this client already has the most tunnels allowed");
  if (req.Proto != "http" && req.Proto != "tcp") return refuse(req, "invalid_proto", "proto must be http or tcp");
  if (!req.IPPolicy.empty())
    return refuse(req, "ip_policy_unsupported", "this server keeps no IP policies; use allow_ips");
  if (req.TTLSeconds < 0) return refuse(req, "invalid_ttl", "ttl_seconds must not be negative");

  auto t = std::make_shared<Tunnel>();
  t->Name = req.Name;
  t->Proto = req.Proto;
  t->Owner = client;
  // The ID is taken before the checks below, so a request refused later still uses up a number.
  t->ID = "t-" + std::to_string(st.nextTunnel++);
  if (!req.BasicAuth.empty()) {
    if (req.BasicAuth.starts_with("@"))
      return refuse(req, "secret_unsupported", "this server keeps no stored secrets; give user:password");
    if (req.BasicAuth.find(':') == std::string::npos)
      return refuse(req, "invalid_basic_auth", "basic_auth must be user:password");
    t->Auth = req.BasicAuth;
  }
  // One malformed entry refuses the whole request.
  for (const auto& a : req.AllowIPs) {
    auto net = ParseIPNet(a);
    if (!net) return refuse(req, "invalid_allow_ips", "not an address or CIDR range: " + a);
    t->Allow.push_back(*net);
  }

  if (req.Proto == "http") {
    t->Passthrough = req.TLSPassthrough;
    if (t->Passthrough && st.tlsPort == 0)
      return refuse(req, "tls_passthrough_unavailable", "this server has no TLS listener");
    // Passthrough tunnels are routed by SNI, all others by Host.
    auto& routes = t->Passthrough ? st.sniRoutes : st.httpRoutes;
    bool generated = false;
    // A custom domain or a URL names the whole host; the global flag changes nothing here.
    if (!req.CustomDomain.empty()) {
      t->Host = ToLowerASCII(req.CustomDomain);
      if (!ValidHostName(t->Host)) return refuse(req, "invalid_custom_domain", "not a host name: " + req.CustomDomain);
    } else if (!req.URL.empty()) {
      t->Host = HostOfURL(req.URL);
      if (t->Host.empty()) return refuse(req, "invalid_url", "url must be http(s)://host[:port]");
    } else if (!req.Subdomain.empty()) {
      std::string sub = ToLowerASCII(req.Subdomain);
      if (!ValidSubdomain(sub)) return refuse(req, "invalid_subdomain", "not a valid subdomain: " + req.Subdomain);
      t->Host = sub + "." + st.cfg.Domain;
    } else {
      generated = true;
      // A name counts as held when it is already routed, or when the name book gives it to any
      // client, this one included. Up to 100 names are drawn.
      auto held = [&](const std::string& h) { return routes.count(h) || (st.names && !st.names->Holder(h).empty()); };
      for (int i = 0; i < 100 && (t->Host.empty() || held(t->Host)); ++i)
        t->Host = GenerateName(st.rng) + "." + st.cfg.Domain;
    }
    if (auto why = hostRefusal(st, *client, t->Host, generated); !why.empty())
      return refuse(req, why == "taken" ? "subdomain_taken" : "name_not_allowed",
                    why == "taken" ? t->Host + " is already in use" : why);
    // One listener serves both kinds when it terminates TLS, so a name routes one way only.
    auto& other = t->Passthrough ? st.httpRoutes : st.sniRoutes;
    // With HTTPSURLs on, a name already in the other table is refused as well.
    if (routes.count(t->Host) || (st.cfg.HTTPSURLs && other.count(t->Host)))
      return refuse(req, "subdomain_taken", t->Host + " is already in use");
    // Redirects to https are only set when the server writes https URLs.
    t->RedirectHTTPS = st.cfg.HTTPSURLs && (client->Policy.RedirectHTTPS || req.URL.starts_with("https://"));
    t->PublicURL = t->Passthrough || st.cfg.HTTPSURLs ? publicURL("https", t->Host, st.tlsPort)
                                                      : publicURL("http", t->Host, st.httpPort);
    // Only clients with a policy name get sticky names.
    if (st.names && !client->Policy.Name.empty()) st.names->Keep(t->Host, client->Policy.Name);
    routes[t->Host] = t;
  } else {
    // RemotePort 0 asks for any port.
    if (req.RemotePort < 0 || req.RemotePort > 65535) return refuse(req, "invalid_port", "remote_port out of range");
    if (st.cfg.TCPPortMin < 0) return refuse(req, "tcp_unavailable", "this server hands out no TCP ports");
    // The range is only enforced when AnyRequestedPort is off and a real range (min > 0) is
    // configured.
    if (req.RemotePort > 0 && !st.cfg.AnyRequestedPort && st.cfg.TCPPortMin > 0 &&
        (req.RemotePort < st.cfg.TCPPortMin || req.RemotePort > st.cfg.TCPPortMax))
      return refuse(req, "port_unavailable",
                    "remote_port must lie in " + std::to_string(st.cfg.TCPPortMin) + "-" + std::to_string(st.cfg.TCPPortMax));
    t->Acceptor = bindPort(st, req.RemotePort);
    if (!t->Acceptor)
      return refuse(req, "port_unavailable",
                    req.RemotePort ? "port " + std::to_string(req.RemotePort) + " is not available" : "no free port left");
    boost::system::error_code ec;
    // The bound port is read back, which is needed when the system picked it.
    t->Port = t->Acceptor->local_endpoint(ec).port();
    t->PublicURL = "tcp://" + st.cfg.Domain + ":" + std::to_string(t->Port);
    // The accept loop runs detached until CloseTunnel closes the acceptor.
    asio::co_spawn(st.ex, ServeTCPTunnel(stp, t), asio::detached);
  }

  if (req.TTLSeconds > 0) {
    t->Expiry = std::make_unique<asio::steady_timer>(st.ex, std::chrono::seconds(req.TTLSeconds));
    // The timer holds State weakly, so nothing runs once the state is gone, and it holds the
    // tunnel strongly until it fires or is cancelled. A cancel delivers an error code, so
    // CloseTunnel is not called again.
    t->Expiry->async_wait([w = std::weak_ptr<State>(stp), t](boost::system::error_code ec) {
      if (auto s = w.lock(); s && !ec) CloseTunnel(*s, t, "ttl");
    });
  }
  // The tunnel joins its client's list only after every check has passed.
  client->Tunnels.push_back(t);

  proto::TunnelReply r;
  r.OK = true;
  r.TunnelID = t->ID;
  r.Name = t->Name;
  r.PublicURL = t->PublicURL;
  r.RemotePort = t->Port;
  return r;
}

void CloseTunnel(State& st, const std::shared_ptr<Tunnel>& t, const std::string& reason) {
  // Closed makes repeat calls do nothing, for example a ttl expiry followed by the client leaving.
  if (t->Closed) return;
  t->Closed = true;
  for (auto* routes : {&st.httpRoutes, &st.sniRoutes}) {
    auto it = routes->find(t->Host);
    // A route is only erased when it points to this tunnel, so another tunnel on the same host
    // keeps its route.
    if (it != routes->end() && it->second == t) routes->erase(it);
  }
  boost::system::error_code ec;
  if (t->Acceptor) t->Acceptor->close(ec);
  if (t->Expiry) t->Expiry->cancel();
  auto owner = t->Owner.lock();
  // Without a live owner, there is no list to update and no one to notify.
  if (!owner) return;
  std::erase(owner->Tunnels, t);
  // An empty reason closes the tunnel silently, as ForgetClient does.
  if (!reason.empty()) owner->Send(proto::Wrap(proto::kTunnelClosed, proto::TunnelClosed{t->ID, t->Name, reason}));
}

void ForgetClient(State& st, const std::shared_ptr<Client>& client) {
  // A copy, because CloseTunnel erases from client->Tunnels while the loop runs. Names the client
  // kept in the name book stay there.
  auto tunnels = client->Tunnels;
  for (auto& t : tunnels) CloseTunnel(st, t, "");
  st.clients.erase(client->ID);
}

}  // namespace zentu::server
