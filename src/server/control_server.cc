/*
 * Starts a TLS 1.3 listener that offers a single ALPN protocol, then accepts connections in
 * acceptLoop and serves each one in its own detached serve coroutine. serve may hold the raw
 * socket, or run the TLS handshake, open a yamux server session, accept its first stream as the
 * control stream and read the hello line, each step bounded by kSetupLimit, before handing the
 * ServerConn to the handler. Live sessions are tracked as weak pointers in State::live under mu,
 * so CloseAll, Stop and Sessions reach them without keeping them alive.
 */
#include "control_server.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/host_port.h"
#include "proto/line_reader.h"
#include "yamux/errors.h"
#include "yamux/tls_transport.h"

namespace zentu::server {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
namespace {

// Awaits return the error code alongside the result instead of throwing, so each failure is
// checked inline.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A client that does not finish its TLS handshake or its hello in this time is dropped.
constexpr auto kSetupLimit = std::chrono::seconds(10);
// The one protocol offered in ALPN wire form: a length byte, then the name.
constexpr unsigned char kProto[] = {7, 'z', 'e', 'n', 't', 'u', '/', '1'};

int selectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen, void*) {
  unsigned char* sel = nullptr;
  // A client whose list does not include the protocol fails the handshake with a fatal alert.
  if (SSL_select_next_proto(&sel, outlen, kProto, sizeof kProto, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

Status useCert(asio::ssl::context& tls, const CertPair& cert) {
  boost::system::error_code ec;
  tls.use_certificate_chain(asio::buffer(cert.CertPEM), ec);
  // The key is loaded only when the chain loaded, and the first error is reported.
  if (!ec) tls.use_private_key(asio::buffer(cert.KeyPEM), asio::ssl::context::pem, ec);
  if (ec) return Error("tunnel listener: certificate: " + ec.message());
  return Status();
}

}  // namespace

// Shared through shared_ptr by the listener and every coroutine, so it outlives the listener while
// connections are still served.
struct TunnelListener::State {
  State(const asio::any_io_executor& ex)
      : acceptor(ex), tls(asio::ssl::context::tls_server), dropHeld(std::make_shared<asio::steady_timer>(ex)) {
    // Never expires by itself; only cancel wakes the held connections.
    dropHeld->expires_at(asio::steady_timer::time_point::max());
  }
  tcp::acceptor acceptor;
  asio::ssl::context tls;
  ConnHandler handler;
  yamux::Config mux;
  std::function<bool()> holdBeforeTLS;
  std::shared_ptr<asio::steady_timer> dropHeld;  // cancelled to drop the held connections
  std::string host;
  std::mutex mu;
  std::vector<std::weak_ptr<yamux::Session>> live;
  bool stopped = false;

  void track(const std::shared_ptr<yamux::Session>& s) {
    std::lock_guard lock(mu);
    // Expired entries are pruned on each insert, so the list grows only with live sessions.
    std::erase_if(live, [](const auto& w) { return w.expired(); });
    live.push_back(s);
  }
};

namespace {

// Reads and drops what the peer sends until it closes or the listener lets go.
asio::awaitable<void> hold(std::shared_ptr<asio::steady_timer> drop, tcp::socket sock) {
  char buf[1024];
  for (;;) {
    auto r = co_await (sock.async_read_some(asio::buffer(buf), kTuple) || drop->async_wait(kTuple));
    // Index 1 means the drop timer finished first; a read error, end of stream included, also ends
    // the hold.
    if (r.index() != 0 || std::get<0>(std::get<0>(r))) co_return;
  }
}

asio::awaitable<void> serve(std::shared_ptr<TunnelListener::State> st, tcp::socket sock) {
  auto ex = sock.get_executor();
  if (st->holdBeforeTLS && st->holdBeforeTLS()) {
    co_await hold(st->dropHeld, std::move(sock));
    co_return;
  }
  boost::system::error_code peerErr;
  std::string remoteIP = sock.remote_endpoint(peerErr).address().to_string();
  auto tls = std::make_unique<yamux::TlsConn>(std::move(sock), st->tls.native_handle(), yamux::TlsConn::Role::Server);
  SSL* ssl = tls->native_handle();
  if (!ssl) co_return;
  asio::steady_timer timer(ex, kSetupLimit);
  auto hs = co_await (tls->Handshake() || timer.async_wait(kTuple));
  // If the timer wins or the handshake fails, returning destroys the TLS connection and its
  // socket.
  if (hs.index() != 0 || std::get<0>(hs)) co_return;

  auto conn = std::make_shared<ServerConn>();
  conn->RemoteIP = remoteIP;
  if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) conn->SNI = sni;
  const unsigned char* alpn = nullptr;
  unsigned alpnLen = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpnLen);
  conn->ALPN.assign(reinterpret_cast<const char*>(alpn), alpnLen);

  auto mux = yamux::Session::Server(yamux::MakeTlsTransport(std::move(tls)), st->mux);
  if (!mux) co_return;
  conn->Mux = *mux;
  // Tracked before Accept, so CloseAll or Stop can close a session still in setup.
  st->track(conn->Mux);
  // Each setup step gets a fresh limit, so after the handshake a client may take up to twice
  // kSetupLimit more.
  timer.expires_after(kSetupLimit);
  auto acc = co_await (conn->Mux->Accept() || timer.async_wait(kTuple));
  if (acc.index() != 0 || !std::get<0>(acc)) {
    conn->Mux->Close();
    co_return;
  }
  conn->Control = *std::get<0>(acc);
  timer.expires_after(kSetupLimit);
  auto hello = co_await (conn->ReadLine() || timer.async_wait(kTuple));
  if (hello.index() != 0 || !std::get<0>(hello)) {
    conn->Mux->Close();
    co_return;
  }
  conn->HelloLine = *std::get<0>(hello);
  proto::Envelope env;
  // The hello is decoded best-effort: when decoding fails, the handler still gets HelloLine with
  // Hello left at its defaults.
  if (proto::Decode(conn->HelloLine, env).ok() && env.Type == proto::kHello)
    (void)proto::Decode(env.Data, conn->Hello);
  co_await st->handler(conn);
  // The session is closed once the handler returns, whatever the handler did.
  conn->Mux->Close();
}

asio::awaitable<void> acceptLoop(std::shared_ptr<TunnelListener::State> st) {
  for (;;) {
    auto [ec, sock] = co_await st->acceptor.async_accept(kTuple);
    if (ec) {
      // Only a closed acceptor ends the loop; other accept errors are retried.
      if (!st->acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(st->acceptor.get_executor(), serve(st, std::move(sock)), asio::detached);
  }
}

}  // namespace

asio::awaitable<Status> ServerConn::Send(std::string line) {
  auto [ec, n] = co_await asio::async_write(*Control, asio::buffer(line), kTuple);
  if (ec) co_return yamux::MakeError(ec);
  co_return Status();
}

// Lines is a member, so bytes read past one line stay buffered for the next call.
asio::awaitable<Result<std::string>> ServerConn::ReadLine() { return proto::ReadLine(*Control, Lines); }

Result<std::shared_ptr<TunnelListener>> TunnelListener::Start(const asio::any_io_executor& ex, const CertPair& cert,
                                                              ConnHandler handler, ListenerOptions options) {
  auto st = std::make_shared<State>(ex);
  st->handler = std::move(handler);
  st->mux = options.Mux;
  st->holdBeforeTLS = std::move(options.HoldBeforeTLS);
  st->host = options.Host;
  SSL_CTX* c = st->tls.native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_alpn_select_cb(c, selectALPN, nullptr);
  boost::system::error_code ec;
  if (auto s = useCert(st->tls, cert); !s) return s.error();

  tcp::endpoint ep(asio::ip::make_address(options.Host, ec), options.Port);
  if (ec) return Error("tunnel listener: bad listen address " + options.Host);
  st->acceptor.open(ep.protocol(), ec);
  // Each step runs only if the previous one succeeded, and the first error is reported with the
  // listen address.
  if (!ec) st->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) st->acceptor.bind(ep, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error("tunnel listener: listen " + JoinHostPort(options.Host, std::to_string(options.Port)) + ": " + ec.message());
  // The loop holds st, so accepting continues until the acceptor is closed.
  asio::co_spawn(ex, acceptLoop(st), asio::detached);
  return std::shared_ptr<TunnelListener>(new TunnelListener(st));
}

TunnelListener::~TunnelListener() { Stop(); }

// Unlike Stop, keeps accepting and installs a fresh never-expiring timer, so connections held
// later wait again. The list is taken under the lock, and sessions are closed outside it.
void TunnelListener::CloseAll() {
  std::vector<std::weak_ptr<yamux::Session>> live;
  {
    std::lock_guard lock(state_->mu);
    live.swap(state_->live);
  }
  state_->dropHeld->cancel();
  state_->dropHeld = std::make_shared<asio::steady_timer>(state_->acceptor.get_executor());
  state_->dropHeld->expires_at(asio::steady_timer::time_point::max());
  for (auto& w : live)
    if (auto s = w.lock()) s->Close();
}

// acceptLoop sees the closed acceptor and returns; sessions already set up stay open.
void TunnelListener::StopAccepting() {
  boost::system::error_code ec;
  state_->acceptor.close(ec);
}

Status TunnelListener::SetCertificate(const CertPair& cert) {
  // Tried on a scratch context first, so a bad pair leaves the served one whole.
  asio::ssl::context scratch(asio::ssl::context::tls_server);
  if (auto s = useCert(scratch, cert); !s) return s;
  return useCert(state_->tls, cert);
}

// Skips sessions already gone or closed.
std::vector<std::shared_ptr<yamux::Session>> TunnelListener::Sessions() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::shared_ptr<yamux::Session>> out;
  for (auto& w : state_->live)
    if (auto s = w.lock(); s && !s->IsClosed()) out.push_back(s);
  return out;
}

// With port 0 in the options, this reports the port the system chose.
uint16_t TunnelListener::Port() const {
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::string TunnelListener::Address() const { return JoinHostPort(state_->host, std::to_string(Port())); }

void TunnelListener::Stop() {
  std::vector<std::weak_ptr<yamux::Session>> live;
  {
    std::lock_guard lock(state_->mu);
    // The stopped flag makes repeated calls, including the destructor's, do nothing.
    if (state_->stopped) return;
    state_->stopped = true;
    live.swap(state_->live);
  }
  boost::system::error_code ec;
  state_->acceptor.close(ec);
  // Wakes every held connection; the timer is not replaced, since the closed acceptor admits no
  // new ones.
  state_->dropHeld->cancel();
  for (auto& w : live)
    if (auto s = w.lock()) s->Close();
}

}  // namespace zentu::server
