#include "client/connect/tls_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <vector>

#include "base/net_error.h"

namespace zentu::client {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// What the verify callback decided, kept until the handshake has finished. OpenSSL's
// callback finds it through the TLS object's application data.
struct VerifyState {
  TrustMode mode = TrustMode::Insecure;
  std::string pin;
  bool decided = false;
  bool accept = false;
  std::string error;
};

// Checks the pin against the leaf whatever the chain says: the pin alone decides.
std::string pinError(X509* leaf, const std::string& pin) {
  if (!leaf) return std::string(kNoServerCert);
  return CheckPin(CertDER(leaf), pin);
}

int verifyCallback(int preverified, X509_STORE_CTX* vc) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(vc, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<VerifyState*>(SSL_get_app_data(ssl)) : nullptr;
  if (!state) return 0;
  if (state->mode == TrustMode::Pinned) {
    if (!state->decided) {
      state->decided = true;
      state->error = pinError(X509_STORE_CTX_get0_cert(vc), state->pin);
      state->accept = state->error.empty();
    }
    return state->accept ? 1 : 0;
  }
  if (!preverified && state->error.empty())
    state->error = std::string("tls: failed to verify certificate: ") +
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(vc));
  return preverified;
}

// The context lives only while the connection is made: the SSL object keeps its own
// reference to the OpenSSL context, and nothing here is stored on the context itself.
Status configure(asio::ssl::context& ctx, const TLSSettings& t) {
  SSL_CTX* c = ctx.native_handle();
  const int lowest = t.TLS13Only ? TLS1_3_VERSION : TLS1_2_VERSION;
  if (SSL_CTX_set_min_proto_version(c, lowest) != 1 || SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1)
    return Error("tls: cannot restrict the protocol versions");
  // The default three suites with AES-128 first: a server that follows the client's order
  // then spends less per byte of a bulk transfer.
  if (SSL_CTX_set_ciphersuites(c, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256") != 1)
    return Error("tls: cannot set the cipher suites");
  std::string alpn;  // wire form: each name preceded by its length
  for (const std::string& name : t.ALPN) {
    if (name.empty() || name.size() > 255) return Error("tls: invalid ALPN protocol " + name);
    alpn += static_cast<char>(name.size());
    alpn += name;
  }
  if (!alpn.empty() &&
      SSL_CTX_set_alpn_protos(c, reinterpret_cast<const unsigned char*>(alpn.data()), static_cast<unsigned>(alpn.size())) != 0)
    return Error("tls: cannot set ALPN");
  return {};
}

Status prepare(SSL* ssl, const TLSSettings& t, VerifyState& state) {
  if (!t.ServerIsIP && !t.ServerName.empty() && SSL_set_tlsext_host_name(ssl, t.ServerName.c_str()) != 1)
    return Error("tls: invalid server name " + t.ServerName);
  state.mode = t.Mode;
  state.pin = t.Pin;
  SSL_set_app_data(ssl, &state);
  switch (t.Mode) {
    case TrustMode::Insecure:
      SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
      break;
    case TrustMode::Pinned:
      SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyCallback);
      break;
    case TrustMode::PublicCAs: {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      int ok = t.ServerIsIP ? X509_VERIFY_PARAM_set1_ip_asc(param, t.ServerName.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, t.ServerName.c_str(), t.ServerName.size());
      if (ok != 1) return Error("tls: invalid server name " + t.ServerName);
      SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyCallback);
      break;
    }
  }
  return {};
}

}  // namespace

asio::awaitable<Result<TLSStream>> TLSHandshake(asio::ip::tcp::socket sock, const TLSSettings& t, Nanos timeout) {
  auto ex = co_await asio::this_coro::executor;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  if (auto st = configure(ctx, t); !st) co_return st.error();
  if (t.Mode == TrustMode::PublicCAs) {
    boost::system::error_code ec;
    ctx.set_default_verify_paths(ec);  // a missing store shows up as a verification failure
  }
  auto conn = std::make_unique<yamux::TlsConn>(std::move(sock), ctx.native_handle(), yamux::TlsConn::Role::Client);
  SSL* ssl = conn->native_handle();
  if (!ssl) co_return Error("tls: cannot create the connection");
  VerifyState state;
  if (auto st = prepare(ssl, t, state); !st) co_return st.error();

  asio::steady_timer timer(ex, timeout);
  auto r = co_await (conn->Handshake() || timer.async_wait(kTuple));
  SSL_set_app_data(ssl, nullptr);  // the state ends with this call
  if (r.index() == 1) {
    if (auto [cancelled] = std::get<1>(r); cancelled) co_return NetError(cancelled);
    co_return Error::System("tls: handshake: i/o timeout", TimeoutError());
  }
  if (auto ec = std::get<0>(r); ec) {
    if (!state.error.empty()) co_return Error::System(state.error, ec);
    co_return NetError(ec);
  }
  // The pin is checked once more on the finished connection, so no path through the
  // library's verification can skip it.
  if (t.Mode == TrustMode::Pinned) {
    X509* leaf = SSL_get0_peer_certificate(ssl);
    if (std::string err = pinError(leaf, t.Pin); !err.empty()) co_return Error(err);
  }
  co_return std::move(conn);
}

std::vector<uint8_t> CertDER(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(n));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

}  // namespace zentu::client
