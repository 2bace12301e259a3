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
#include "fronts.h"
#include "identity.h"
#include "listen.h"
#include "self_signed.h"
#include "state.h"

namespace zentu::devserver {

using asio::ip::tcp;

struct Server::Listeners {
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
};

namespace {

bool isLoopback(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return false;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(hp->first, ec);
  return !ec && ip.is_loopback();
}

}  // namespace

Result<std::shared_ptr<Server>> Server::Start(const asio::any_io_executor& ex, Options options) {
  if (options.AdminAddr != "off" && !isLoopback(options.AdminAddr))
    return Error("--admin-addr must be a loopback address (127.0.0.1 or ::1)");
  if (options.CloudAddr != "off" && !isLoopback(options.CloudAddr))
    return Error("--cloud must be a loopback address (127.0.0.1 or ::1)");
  if (options.CloudTLSAddr != "off" && !isLoopback(options.CloudTLSAddr))
    return Error("--cloud-tls must be a loopback address (127.0.0.1 or ::1)");
  auto id = LoadIdentity(options);
  if (!id) return id.error();

  std::shared_ptr<Server> srv(new Server());
  auto st = std::make_shared<State>();
  st->opt = std::move(options);
  st->ex = ex;
  st->uid = id->UID;
  st->fingerprint = id->Fingerprint;
  st->version = build::kVersion;
  st->events.SetFile(st->opt.EventsFile);
  srv->st_ = st;
  srv->listeners_ = std::make_shared<Listeners>();

  auto front = [&](const std::string& addr, ConnFn fn) -> Result<std::string> {
    auto acc = Listen(ex, addr);
    if (!acc) return acc.error();
    srv->listeners_->acceptors.push_back(*acc);
    asio::co_spawn(ex, AcceptLoop(*acc, std::move(fn)), asio::detached);
    return BoundAddress(**acc);
  };
  auto http = front(st->opt.HTTPAddr, [st](tcp::socket s) { return ServeHTTPVisitor(st, std::move(s)); });
  if (!http) return http.error();
  srv->addr_.HTTP = *http;
  st->httpPort = static_cast<uint16_t>(std::stoi(SplitHostPort(*http)->second));
  if (st->opt.TLSAddr != "off") {
    auto tls = front(st->opt.TLSAddr, [st](tcp::socket s) { return ServeTLSVisitor(st, std::move(s)); });
    if (!tls) return tls.error();
    srv->addr_.TLS = *tls;
    st->tlsPort = static_cast<uint16_t>(std::stoi(SplitHostPort(*tls)->second));
  }
  if (st->opt.AdminAddr != "off") {
    auto admin = front(st->opt.AdminAddr, [st](tcp::socket s) { return ServeAdmin(st, std::move(s)); });
    if (!admin) return admin.error();
    srv->addr_.Admin = *admin;
  }
  if (st->opt.CloudAddr != "off") {
    auto cloud = front(st->opt.CloudAddr, [st](tcp::socket s) { return ServeCloud(st, std::move(s)); });
    if (!cloud) return cloud.error();
    srv->addr_.Cloud = *cloud;
  }
  if (st->opt.CloudTLSAddr != "off") {
    // A fresh certificate each start; clients trust it through SSL_CERT_FILE.
    auto cert = SelfSigned({"localhost"}, {"127.0.0.1", "::1"});
    if (!cert) return cert.error();
    srv->addr_.CloudCert = JoinPath({st->opt.StateDir, "cloud-cert.pem"});
    if (auto w = WriteFileAtomic(srv->addr_.CloudCert, cert->CertPEM, 0644); !w) return w.error();
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    tls->set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1, ec);
    tls->use_certificate_chain(asio::buffer(cert->CertPEM), ec);
    if (!ec) tls->use_private_key(asio::buffer(cert->KeyPEM), asio::ssl::context::pem, ec);
    if (ec) return Error("cloud TLS: " + ec.message());
    auto cloudTLS = front(st->opt.CloudTLSAddr, [st, tls](tcp::socket s) { return ServeCloudTLS(st, tls, std::move(s)); });
    if (!cloudTLS) return cloudTLS.error();
    srv->addr_.CloudTLS = *cloudTLS;
  }
  if (!st->opt.DemoApp.empty()) {
    auto demo = front(st->opt.DemoApp, [](tcp::socket s) { return ServeDemoApp(std::move(s)); });
    if (!demo) return demo.error();
    srv->addr_.DemoApp = *demo;
  }

  auto hp = SplitHostPort(st->opt.ControlAddr);
  if (!hp) return hp.error();
  ListenerOptions lo;
  lo.Host = hp->first;
  try {
    lo.Port = static_cast<uint16_t>(std::stoi(hp->second));
  } catch (...) {
    return Error("invalid --addr " + st->opt.ControlAddr);
  }
  std::weak_ptr<State> weak = st;
  lo.HoldBeforeTLS = [weak] {
    auto s = weak.lock();
    if (!s || s->controls.holdTLS <= 0) return false;
    --s->controls.holdTLS;
    return true;
  };
  auto control = TunnelListener::Start(
      ex, id->Cert, [weak](std::shared_ptr<ServerConn> c) -> asio::awaitable<void> {
        if (auto s = weak.lock()) co_await Converse(s, std::move(c));
      },
      lo);
  if (!control) return control.error();
  st->control = *control;
  srv->addr_.Control = st->control->Address();
  if (st->opt.CloudAddr != "off" || st->opt.CloudTLSAddr != "off") st->cloud = std::make_shared<CloudAPI>(st->opt.Cloud, srv->addr_.Control);
  srv->addr_.Fingerprint = st->fingerprint;
  srv->addr_.ServerUID = st->uid;
  srv->addr_.Domain = st->opt.Domain;
  return srv;
}

Server::~Server() { Stop(); }

void Server::Stop() {
  if (!st_) return;
  boost::system::error_code ec;
  for (auto& a : listeners_->acceptors) a->close(ec);
  auto clients = st_->clients;
  for (auto& [id, c] : clients) ForgetClient(*st_, c);
  if (st_->control) st_->control->Stop();
  st_.reset();
}

std::string Server::ReadyLines() const {
  std::string out = "control=" + addr_.Control + "\nhttp=" + addr_.HTTP + "\n";
  if (!addr_.TLS.empty()) out += "tls=" + addr_.TLS + "\n";
  if (!addr_.Admin.empty()) out += "admin=" + addr_.Admin + "\n";
  if (!addr_.DemoApp.empty()) out += "demo_app=" + addr_.DemoApp + "\n";
  if (!addr_.Cloud.empty()) out += "cloud=" + addr_.Cloud + "\n";
  if (!addr_.CloudTLS.empty()) out += "cloud_tls=" + addr_.CloudTLS + "\n";
  return out + "domain=" + addr_.Domain + "\nfingerprint=" + addr_.Fingerprint + "\nready\n";
}

std::string Server::ReadyJSON() const {
  nlohmann::ordered_json j = {{"control", addr_.Control}, {"http", addr_.HTTP},          {"tls", addr_.TLS},
                              {"admin", addr_.Admin},     {"demo_app", addr_.DemoApp},   {"cloud", addr_.Cloud}, {"cloud_tls", addr_.CloudTLS}, {"cloud_cert", addr_.CloudCert},   {"fingerprint", addr_.Fingerprint},
                              {"server_uid", addr_.ServerUID}, {"domain", addr_.Domain}, {"pid", static_cast<int>(getpid())}};
  return JSONText(j) + "\n";
}

Result<std::string> StartDemoApp(const asio::any_io_executor& ex, const std::string& addr, std::shared_ptr<void>* keep) {
  auto acc = Listen(ex, addr);
  if (!acc) return acc.error();
  *keep = *acc;
  asio::co_spawn(ex, AcceptLoop(*acc, [](tcp::socket s) { return ServeDemoApp(std::move(s)); }), asio::detached);
  return BoundAddress(**acc);
}

}  // namespace zentu::devserver
