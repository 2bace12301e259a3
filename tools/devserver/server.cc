/*
 * Starts the dev server on one executor. It first requires the admin and cloud addresses to be
 * loopback and loads the identity. It then builds the dev State around a core server::State that
 * carries the hooks and the tunnel settings. Next it binds the HTTP front and, when enabled, the
 * TLS, admin, cloud, cloud-TLS and demo fronts, each with a detached accept loop, and finally
 * starts the TLS control listener. The bound addresses go into Addresses, which ReadyLines and
 * ReadyJSON render. Stop closes the fronts, drops every client and stops the control listener; the
 * destructor calls Stop.
 */
#include "server.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "admin.h"
#include "cloud_server.h"
#include "base/env.h"
#include "base/fs.h"
#include "base/host_port.h"
#include "base/json_text.h"
#include "build_config.h"
#include "demo_app.h"
#include "server/fronts.h"
#include "server/identity.h"
#include "server/listen.h"
#include "server/self_signed.h"
#include "state.h"

namespace zentu::devserver {

using asio::ip::tcp;
using server::AcceptLoop;
using server::BoundAddress;
using server::ConnFn;
using server::Listen;
using server::ListenerOptions;
using server::SelfSigned;

// Holds the front acceptors so that Stop can close each of them.
struct Server::Listeners {
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
};

namespace {

// Only literal IP addresses count: a host name such as "localhost" fails make_address, and an
// address without a port fails SplitHostPort, so both are rejected.
bool isLoopback(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return false;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(hp->first, ec);
  return !ec && ip.is_loopback();
}

}  // namespace

// On any error after st_ is set, srv is released on return and its destructor calls Stop, which
// closes the fronts that were already bound.
Result<std::shared_ptr<Server>> Server::Start(const asio::any_io_executor& ex, Options options) {
  if (options.AdminAddr != "off" && !isLoopback(options.AdminAddr))
    return Error("--admin-addr must be a loopback address (127.0.0.1 or ::1)");
  if (options.CloudAddr != "off" && !isLoopback(options.CloudAddr))
    return Error("--cloud must be a loopback address (127.0.0.1 or ::1)");
  if (options.CloudTLSAddr != "off" && !isLoopback(options.CloudTLSAddr))
    return Error("--cloud-tls must be a loopback address (127.0.0.1 or ::1)");
  // The identity is loaded before any listener binds, so a bad certificate or state directory
  // opens no ports.
  auto id = server::LoadIdentity(options.StateDir, options.CertFile, options.KeyFile, options.Domain);
  if (!id) return id.error();

  std::shared_ptr<Server> srv(new Server());
  auto dev = std::make_shared<State>();
  dev->opt = std::move(options);
  dev->events.SetFile(dev->opt.EventsFile);
  auto st = std::make_shared<server::State>();
  dev->core = st;
  st->hooks = NewDevHooks(dev);
  st->cfg.Domain = dev->opt.Domain;
  if (auto hp = SplitHostPort(dev->opt.HTTPAddr)) st->cfg.TCPBindHost = hp->first;
  st->cfg.TCPPortMin = dev->opt.TCPPortMin;
  st->cfg.TCPPortMax = dev->opt.TCPPortMax;
  st->cfg.MaxTunnelsPerClient = dev->opt.MaxTunnelsPerClient;
  st->ex = ex;
  st->uid = id->UID;
  st->fingerprint = id->Fingerprint;
  st->version = build::kVersion;
  srv->st_ = dev;
  srv->listeners_ = std::make_shared<Listeners>();

  // Binds addr, records the acceptor, spawns an accept loop that calls fn for each connection, and
  // returns the bound address; with port 0 this is the port the system chose.
  auto front = [&](const std::string& addr, ConnFn fn) -> Result<std::string> {
    auto acc = Listen(ex, addr);
    if (!acc) return acc.error();
    srv->listeners_->acceptors.push_back(*acc);
    asio::co_spawn(ex, AcceptLoop(*acc, std::move(fn)), asio::detached);
    return BoundAddress(**acc);
  };
  auto http = front(dev->opt.HTTPAddr, [st](tcp::socket s) { return server::ServeHTTPVisitor(st, std::move(s)); });
  if (!http) return http.error();
  srv->addr_.HTTP = *http;
  st->httpPort = static_cast<uint16_t>(std::stoi(SplitHostPort(*http)->second));
  if (dev->opt.TLSAddr != "off") {
    auto tls = front(dev->opt.TLSAddr, [st](tcp::socket s) { return server::ServeTLSVisitor(st, std::move(s)); });
    if (!tls) return tls.error();
    srv->addr_.TLS = *tls;
    st->tlsPort = static_cast<uint16_t>(std::stoi(SplitHostPort(*tls)->second));
  }
  if (dev->opt.AdminAddr != "off") {
    auto admin = front(dev->opt.AdminAddr, [dev](tcp::socket s) { return ServeAdmin(dev, std::move(s)); });
    if (!admin) return admin.error();
    srv->addr_.Admin = *admin;
  }
  if (dev->opt.CloudAddr != "off") {
    auto cloud = front(dev->opt.CloudAddr, [dev](tcp::socket s) { return ServeCloud(dev, std::move(s)); });
    if (!cloud) return cloud.error();
    srv->addr_.Cloud = *cloud;
  }
  if (dev->opt.CloudTLSAddr != "off") {
    // A fresh certificate each start; clients trust it through SSL_CERT_FILE.
    auto cert = SelfSigned({"localhost"}, {"127.0.0.1", "::1"});
    if (!cert) return cert.error();
    // The file is rewritten on every start, because a new certificate is made each time.
    srv->addr_.CloudCert = JoinPath({dev->opt.StateDir, "cloud-cert.pem"});
    if (auto w = WriteFileAtomic(srv->addr_.CloudCert, cert->CertPEM, 0644); !w) return w.error();
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    // TLS 1.0 and 1.1 are disabled. The private key is loaded only if the chain succeeded, so ec
    // reports the first failure.
    tls->set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1, ec);
    tls->use_certificate_chain(asio::buffer(cert->CertPEM), ec);
    if (!ec) tls->use_private_key(asio::buffer(cert->KeyPEM), asio::ssl::context::pem, ec);
    if (ec) return Error("cloud TLS: " + ec.message());
    auto cloudTLS = front(dev->opt.CloudTLSAddr, [dev, tls](tcp::socket s) { return ServeCloudTLS(dev, tls, std::move(s)); });
    if (!cloudTLS) return cloudTLS.error();
    srv->addr_.CloudTLS = *cloudTLS;
  }
  if (!dev->opt.DemoApp.empty()) {
    auto demo = front(dev->opt.DemoApp, [](tcp::socket s) { return ServeDemoApp(std::move(s)); });
    if (!demo) return demo.error();
    srv->addr_.DemoApp = *demo;
  }

  auto hp = SplitHostPort(dev->opt.ControlAddr);
  if (!hp) return hp.error();
  ListenerOptions lo;
  lo.Host = hp->first;
  try {
    lo.Port = static_cast<uint16_t>(std::stoi(hp->second));
  } catch (...) {
    return Error("invalid --addr " + dev->opt.ControlAddr);
  }
  std::weak_ptr<State> weakDev = dev;
  // Each call uses up one holdTLS count: with holdTLS 2, the next two connections are held and
  // later ones are not. The weak pointer means the listener does not keep the dev State alive.
  lo.HoldBeforeTLS = [weakDev] {
    auto s = weakDev.lock();
    if (!s || s->controls.holdTLS <= 0) return false;
    --s->controls.holdTLS;
    return true;
  };
  std::weak_ptr<server::State> weak = st;
  auto control = server::TunnelListener::Start(
      ex, id->Cert, [weak](std::shared_ptr<server::ServerConn> c) -> asio::awaitable<void> {
        if (auto s = weak.lock()) co_await server::Converse(s, std::move(c));
      },
      lo);
  if (!control) return control.error();
  st->control = *control;
  srv->addr_.Control = st->control->Address();
  // Created only after the control listener is up, because CloudAPI takes the bound control
  // address.
  if (dev->opt.CloudAddr != "off" || dev->opt.CloudTLSAddr != "off") dev->cloud = std::make_shared<CloudAPI>(dev->opt.Cloud, srv->addr_.Control);
  srv->addr_.Fingerprint = st->fingerprint;
  srv->addr_.ServerUID = st->uid;
  srv->addr_.Domain = dev->opt.Domain;
  return srv;
}

Server::~Server() { Stop(); }

// Calling Stop again does nothing, because st_ is reset at the end.
void Server::Stop() {
  if (!st_) return;
  boost::system::error_code ec;
  for (auto& a : listeners_->acceptors) a->close(ec);
  server::State& core = *st_->core;
  // The loop iterates over a copy, so it stays valid if ForgetClient changes core.clients.
  auto clients = core.clients;
  for (auto& [id, c] : clients) server::ForgetClient(core, c);
  if (core.control) core.control->Stop();
  st_.reset();
}

// The control and http lines are always printed, optional listeners only when bound, and the
// output ends with "ready".
std::string Server::ReadyLines() const {
  std::string out = "control=" + addr_.Control + "\nhttp=" + addr_.HTTP + "\n";
  if (!addr_.TLS.empty()) out += "tls=" + addr_.TLS + "\n";
  if (!addr_.Admin.empty()) out += "admin=" + addr_.Admin + "\n";
  if (!addr_.DemoApp.empty()) out += "demo_app=" + addr_.DemoApp + "\n";
  if (!addr_.Cloud.empty()) out += "cloud=" + addr_.Cloud + "\n";
  if (!addr_.CloudTLS.empty()) out += "cloud_tls=" + addr_.CloudTLS + "\n";
  return out + "domain=" + addr_.Domain + "\nfingerprint=" + addr_.Fingerprint + "\nready\n";
}

// Every key is present, "" for a listener that is off, along with the process id; ordered_json
// keeps the keys in this order.
std::string Server::ReadyJSON() const {
  nlohmann::ordered_json j = {{"control", addr_.Control}, {"http", addr_.HTTP},          {"tls", addr_.TLS},
                              {"admin", addr_.Admin},     {"demo_app", addr_.DemoApp},   {"cloud", addr_.Cloud}, {"cloud_tls", addr_.CloudTLS}, {"cloud_cert", addr_.CloudCert},   {"fingerprint", addr_.Fingerprint},
                              {"server_uid", addr_.ServerUID}, {"domain", addr_.Domain}, {"pid", static_cast<int>(getpid())}};
  return JSONText(j) + "\n";
}

// keep owns the acceptor, and the loop serves only while the caller holds it; main resets it on a
// signal.
Result<std::string> StartDemoApp(const asio::any_io_executor& ex, const std::string& addr, std::shared_ptr<void>* keep) {
  auto acc = Listen(ex, addr);
  if (!acc) return acc.error();
  *keep = *acc;
  asio::co_spawn(ex, AcceptLoop(*acc, [](tcp::socket s) { return ServeDemoApp(std::move(s)); }), asio::detached);
  return BoundAddress(**acc);
}

}  // namespace zentu::devserver
