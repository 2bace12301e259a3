/*
 * Runs the server process. Start creates the state dir, loads the identity, tokens, access log and
 * name book, and fills a shared server::State. It then opens the HTTP listener, the optional HTTPS
 * and admin listeners, and the control tunnel listener, and starts a periodic flush of the name
 * book. Hooks connects the core to a Clients snapshot that Reload replaces whole. Drain closes
 * every acceptor but admin, sends go-aways and polls the visitor count before calling done, while
 * Stop closes everything at once. Background coroutines hold only weak pointers, so they end once
 * the daemon is gone.
 */
#include "daemon.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>

#include "access_log.h"
#include "base/env.h"
#include "base/fs.h"
#include "base/host_port.h"
#include "build_config.h"
#include "metrics.h"
#include "server/fronts.h"
#include "server/identity.h"
#include "server/listen.h"
#include "server/state.h"
#include "tokens_file.h"

namespace zentu::serverd {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Drain re-checks the visitor count at this interval.
constexpr auto kDrainLook = std::chrono::milliseconds(100);
// Names given are written this long after, at most: one write for a burst of registrations.
constexpr auto kNamesFlushEvery = std::chrono::milliseconds(500);

// The policies and tokens in force; replaced whole on reload.
struct Clients {
  ServerConfig cfg;
  TokenBook tokens;
};

class Hooks : public server::Hooks {
 public:
  // Replaced whole by Reload, so Authenticate always reads one snapshot whose tokens and policies
  // were loaded together.
  std::shared_ptr<const Clients> clients;
  std::unique_ptr<AccessLog> log;
  // Points at Impl::counts; set by Start.
  DaemonCounts* counts = nullptr;

  // An unknown token gives nullopt; a known token yields the policy of its name from the same
  // snapshot.
  std::optional<server::ClientPolicy> Authenticate(const std::string& token) override {
    auto name = clients->tokens.Lookup(token);
    if (!name) return std::nullopt;
    return clients->cfg.PolicyOf(*name);
  }
  void Access(const server::AccessRecord& r) override {
    if (!log) return;
    log->Write(r);
    // The count is of lines handed to the log, including lines whose write was dropped.
    ++counts->accessLines;
  }
};

// Builds the TLS server context of the public HTTPS listener from tls.public_cert and its key,
// with SSLv2, SSLv3, TLS 1.0 and TLS 1.1 disabled.
Result<std::shared_ptr<asio::ssl::context>> publicContext(const ServerConfig& c) {
  auto pair = server::LoadCertPair(c.PublicCert, c.PublicKey);
  if (!pair) return Error("tls.public_cert: " + pair.error().text());
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                   ec);
  ctx->use_certificate_chain(asio::buffer(pair->CertPEM), ec);
  // The key is loaded only if the chain loaded, and either failure gives the same prefixed
  // message.
  if (!ec) ctx->use_private_key(asio::buffer(pair->KeyPEM), asio::ssl::context::pem, ec);
  if (ec) return Error("tls.public_cert: " + ec.message());
  return ctx;
}

uint16_t portOf(const std::string& addr) {
  auto hp = SplitHostPort(addr);
  return hp ? static_cast<uint16_t>(std::stoi(hp->second)) : 0;
}

}  // namespace

// Loads the same files Start would, but opens nothing. Certificate pairs are loaded only when
// their paths are set, and the tokens file always. Each error is prefixed with its configuration
// key.
Status CheckFiles(const ServerConfig& cfg) {
  if (!cfg.PublicCert.empty())
    if (auto p = server::LoadCertPair(cfg.PublicCert, cfg.PublicKey); !p)
      return Error("tls.public_cert: " + p.error().text());
  if (!cfg.ControlCert.empty())
    if (auto p = server::LoadCertPair(cfg.ControlCert, cfg.ControlKey); !p)
      return Error("tls.control_cert: " + p.error().text());
  if (auto t = TokenBook::Load(cfg.TokensFile); !t) return Error("tokens_file: " + t.error().text());
  return Status();
}

// control, http, https and admin hold bound addresses; they stay empty for listeners that are off,
// which ReadyLines relies on. draining makes a second Drain a no-op.
struct Daemon::Impl {
  std::string configPath;
  std::shared_ptr<server::State> st;
  std::shared_ptr<Hooks> hooks;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  DaemonCounts counts;
  std::string control, http, https, admin;
  bool draining = false;
};

namespace {

void flushNow(server::State& st) {
  if (auto s = st.names->Flush(); !s) std::cerr << "zentu-server: names file: " << s.error().text() << "\n";
}

// Every 500 ms this flushes the name book. Timer errors are ignored, so each wake-up reaches the
// liveness check. The loop ends once Impl is gone or Stop has reset st.
asio::awaitable<void> flushNames(std::weak_ptr<Daemon::Impl> weak) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (;;) {
    t.expires_after(kNamesFlushEvery);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    auto impl = weak.lock();
    if (!impl || !impl->st) co_return;
    flushNow(*impl->st);
  }
}

}  // namespace

Result<std::shared_ptr<Daemon>> Daemon::Start(const asio::any_io_executor& ex, std::string configPath,
                                              ServerConfig cfg) {
  auto impl = std::make_shared<Impl>();
  impl->configPath = std::move(configPath);
  // The state dir is created, mode 0700, before the identity and names.json are kept in it.
  if (auto s = MkdirAll(cfg.StateDir, 0700); !s) return Error("state_dir: " + s.error().text());
  auto id = server::LoadIdentity(cfg.StateDir, cfg.ControlCert, cfg.ControlKey, cfg.Domain, "srv-");
  // The prefix is tls.control_cert when that is set, else state_dir.
  if (!id) return Error((cfg.ControlCert.empty() ? "state_dir: " : "tls.control_cert: ") + id.error().text());
  auto tokens = TokenBook::Load(cfg.TokensFile);
  if (!tokens) return Error("tokens_file: " + tokens.error().text());
  auto log = AccessLog::Open(cfg.AccessLog, cfg.MaskQuery);
  if (!log) return Error("access_log: " + log.error().text());
  auto names = server::NameBook::Open(JoinPath({cfg.StateDir, "names.json"}), cfg.NamesPerClient);
  if (!names) return Error("state_dir: " + names.error().text());

  auto st = std::make_shared<server::State>();
  impl->st = st;
  impl->hooks = std::make_shared<Hooks>();
  impl->hooks->log = std::move(*log);
  impl->hooks->counts = &impl->counts;
  st->hooks = impl->hooks;
  st->names = *names;
  st->ex = ex;
  st->uid = id->UID;
  st->fingerprint = id->Fingerprint;
  st->version = build::kVersion;
  st->cfg.Domain = cfg.Domain;
  st->cfg.TCPBindHost = cfg.TCPBindHost;
  st->cfg.TCPPortMin = cfg.TCPPortMin;
  st->cfg.TCPPortMax = cfg.TCPPortMax;
  st->cfg.AnyRequestedPort = false;
  // A limit of zero or less falls back to 16 tunnels per client.
  st->cfg.MaxTunnelsPerClient = cfg.Defaults.MaxTunnels > 0 ? cfg.Defaults.MaxTunnels : 16;
  st->cfg.ForwardedProto = true;
  st->cfg.Limit = cfg.Limit;
  // "off" disables HTTPS: no public context, no listener, and tlsPort and HTTPSURLs keep their
  // defaults.
  if (cfg.HTTPSAddr != "off") {
    auto ctx = publicContext(cfg);
    if (!ctx) return ctx.error();
    st->publicTLS = *ctx;
    st->cfg.HTTPSURLs = true;
  }

  // Listens on addr, keeps the acceptor in Impl for Drain and Stop, and spawns an accept loop that
  // hands each socket to fn. It returns the bound address, which ReadyLines prints.
  auto front = [&](const std::string& key, const std::string& addr, server::ConnFn fn) -> Result<std::string> {
    auto acc = server::Listen(ex, addr);
    if (!acc) return Error(key + ": " + acc.error().text());
    impl->acceptors.push_back(*acc);
    asio::co_spawn(ex, server::AcceptLoop(*acc, std::move(fn)), asio::detached);
    return server::BoundAddress(**acc);
  };
  auto http =
      front("listen.http", cfg.HTTPAddr, [st](tcp::socket s) { return server::ServeHTTPVisitor(st, std::move(s)); });
  if (!http) return http.error();
  impl->http = *http;
  st->httpPort = portOf(*http);
  if (cfg.HTTPSAddr != "off") {
    auto https = front("listen.https", cfg.HTTPSAddr,
                       [st](tcp::socket s) { return server::ServeHTTPSVisitor(st, std::move(s)); });
    if (!https) return https.error();
    impl->https = *https;
    st->tlsPort = portOf(*https);
  }
  if (cfg.AdminAddr != "off") {
    std::weak_ptr<Impl> weak = impl;
    // Captures Impl weakly, so the admin listener does not keep the daemon alive; it serves empty
    // text after that.
    auto text = [weak]() -> std::string {
      auto i = weak.lock();
      return i ? MetricsText(*i->st, i->counts) : "";
    };
    auto admin =
        front("listen.admin", cfg.AdminAddr, [text](tcp::socket s) { return ServeMetrics(text, std::move(s)); });
    if (!admin) return admin.error();
    impl->admin = *admin;
  }
  // cfg is moved here, after its last direct use; from here on `c` refers to the stored copy.
  impl->hooks->clients = std::make_shared<Clients>(Clients{std::move(cfg), std::move(*tokens)});
  const ServerConfig& c = impl->hooks->clients->cfg;

  auto hp = SplitHostPort(c.ControlAddr);
  server::ListenerOptions lo;
  lo.Host = hp->first;
  lo.Port = portOf(c.ControlAddr);
  // A weak pointer, so connections accepted after the State is gone are not served.
  std::weak_ptr<server::State> weak = st;
  auto control = server::TunnelListener::Start(
      ex, id->Cert,
      [weak](std::shared_ptr<server::ServerConn> conn) -> asio::awaitable<void> {
        if (auto s = weak.lock()) co_await server::Converse(s, std::move(conn));
      },
      lo);
  if (!control) return Error("listen.control: " + control.error().text());
  st->control = *control;
  impl->control = st->control->Address();
  asio::co_spawn(ex, flushNames(impl), asio::detached);
  return std::shared_ptr<Daemon>(new Daemon(impl));
}

Daemon::~Daemon() {
  Stop();
}

std::string Daemon::ReadyLines() const {
  const Impl& i = *impl_;
  std::string out = "control=" + i.control + "\nhttp=" + i.http + "\n";
  if (!i.https.empty()) out += "https=" + i.https + "\n";
  if (!i.admin.empty()) out += "admin=" + i.admin + "\n";
  return out + "domain=" + i.st->cfg.Domain + "\nfingerprint=" + i.st->fingerprint + "\nready\n";
}

// Every file is loaded and checked before anything changes, so a failure leaves the old settings
// and counts a reload failure. The public context is replaced only if HTTPS was on at start and a
// certificate is set. A failed log reopen is only printed.
Status Daemon::Reload() {
  Impl& i = *impl_;
  auto fail = [&](Error e) -> Status {
    ++i.counts.reloadFailures;
    return e;
  };
  auto cfg = LoadServerConfig(i.configPath);
  if (!cfg) return fail(cfg.error());
  auto tokens = TokenBook::Load(cfg->TokensFile);
  if (!tokens) return fail(Error("tokens_file: " + tokens.error().text()));
  std::shared_ptr<asio::ssl::context> publicTLS;
  if (i.st->publicTLS && !cfg->PublicCert.empty()) {
    auto ctx = publicContext(*cfg);
    if (!ctx) return fail(ctx.error());
    publicTLS = *ctx;
  }
  if (!cfg->ControlCert.empty()) {
    auto pair = server::LoadCertPair(cfg->ControlCert, cfg->ControlKey);
    if (!pair) return fail(Error("tls.control_cert: " + pair.error().text()));
    if (auto s = i.st->control->SetCertificate(*pair); !s) return fail(s.error());
  }
  if (publicTLS) i.st->publicTLS = publicTLS;
  i.st->cfg.Limit = cfg->Limit;
  if (auto s = i.hooks->log ? i.hooks->log->Reopen() : Status(); !s)
    std::cerr << "zentu-server: " << s.error().text() << "\n";
  i.hooks->clients = std::make_shared<Clients>(Clients{std::move(*cfg), std::move(*tokens)});
  // A client whose token was revoked goes now, not at its next reconnection.
  std::vector<std::shared_ptr<server::Client>> gone;
  // A client whose policy name is no longer among the token entries is collected for a kick; every
  // other client gets its refreshed policy.
  for (auto& [id, c] : i.st->clients) {
    bool listed = false;
    for (const auto& e : i.hooks->clients->tokens.Entries()) listed |= e.Name == c->Policy.Name;
    if (!listed)
      gone.push_back(c);
    else
      c->Policy = i.hooks->clients->cfg.PolicyOf(c->Policy.Name);
  }
  // closeAfter=true closes each client's session after the kick is sent.
  for (auto& c : gone) c->Send(proto::Wrap(proto::kKick, proto::Kick{"token revoked"}), /*closeAfter=*/true);
  ++i.counts.reloads;
  return Status();
}

// Closing happens in this order: listeners other than admin, tunnel acceptors, then control
// accepting, so no new visitor or client arrives while the count runs down.
void Daemon::Drain(std::function<void()> done) {
  auto impl = impl_;
  if (impl->draining) return;
  impl->draining = true;
  server::State& st = *impl->st;
  st.draining = true;
  boost::system::error_code ec;
  // The metrics stay up while draining, so the drain can be watched.
  for (auto& a : impl->acceptors)
    if (server::BoundAddress(*a) != impl->admin) a->close(ec);
  for (auto& [id, c] : st.clients)
    for (auto& t : c->Tunnels)
      if (t->Acceptor) t->Acceptor->close(ec);
  st.control->StopAccepting();
  // A go-away tells each client that this server takes nothing new; its session and the
  // visitors on it go on until the drain ends.
  for (auto& s : st.control->Sessions()) (void)s->GoAway();
  // DrainTimeout is taken from the snapshot in force at the time Drain is called.
  auto deadline = std::chrono::steady_clock::now() + impl->hooks->clients->cfg.DrainTimeout;
  asio::co_spawn(
      st.ex,
      [impl, deadline, done]() -> asio::awaitable<void> {
        asio::steady_timer t(impl->st->ex);
        // Polls every 100 ms; done runs whether visitors reach zero or the deadline passes. With
        // 30 s and a visitor that stays, done runs after about 30 s.
        while (impl->st->visitors > 0 && std::chrono::steady_clock::now() < deadline) {
          t.expires_after(kDrainLook);
          co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        done();
      },
      asio::detached);
}

// The second call returns at once, because st is reset at the end; the destructor relies on this
// after main's finish.
void Daemon::Stop() {
  if (!impl_ || !impl_->st) return;
  boost::system::error_code ec;
  for (auto& a : impl_->acceptors) a->close(ec);
  server::State& st = *impl_->st;
  // Iterates a copy of the client map, so the loop is unaffected by whatever ForgetClient changes
  // in st.clients.
  auto clients = st.clients;
  for (auto& [id, c] : clients) server::ForgetClient(st, c);
  if (st.control) st.control->Stop();
  // Writes names given since the last periodic flush; resetting st then ends flushNames at its
  // next tick.
  flushNow(st);
  impl_->st.reset();
}

}  // namespace zentu::serverd
