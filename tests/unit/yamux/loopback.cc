#include "loopback.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <stdexcept>
#include <thread>

namespace zentu::yamux::test {

namespace asio = boost::asio;
using asio::ip::tcp;

// The blocking connect completes before accept is called: the kernel finishes the TCP handshake
// against the listen backlog, so one thread can do both steps in this order.
std::pair<TcpSocket, TcpSocket> TcpPair(asio::io_context& clientIo, asio::io_context& serverIo) {
  tcp::acceptor acceptor(serverIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  TcpSocket client(clientIo);
  client.connect(acceptor.local_endpoint());
  TcpSocket server = acceptor.accept(serverIo);
  return {std::move(client), std::move(server)};
}

void MakeTlsContexts(asio::ssl::context& client, asio::ssl::context& server) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Version value 2 is X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago to an hour ahead, so small clock differences do not make the
  // certificate not-yet-valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject and the certificate is signed with its own key, making it self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  // The context keeps its own reference to the certificate and key, so the local ones are freed
  // below.
  SSL_CTX_use_certificate(server.native_handle(), cert);
  SSL_CTX_use_PrivateKey(server.native_handle(), key);
  X509_free(cert);
  EVP_PKEY_free(key);
  for (auto* ctx : {&client, &server}) SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_3_VERSION);
  client.set_verify_mode(asio::ssl::verify_none);
}

namespace {

// Runs both contexts until they run dry (one thread each when they differ), ready to run again.
void runBoth(asio::io_context& clientIo, asio::io_context& serverIo) {
  if (&clientIo == &serverIo) {
    clientIo.run();
  } else {
    // Each handshake needs the other side's progress, so with two contexts each must run at the
    // same time on its own thread; running one alone would block waiting for the peer.
    std::thread t([&] { serverIo.run(); });
    clientIo.run();
    t.join();
  }
  // run() leaves a context stopped; restart lets the caller run it again.
  clientIo.restart();
  serverIo.restart();
}

}  // namespace

std::pair<TlsStream, TlsStream> TlsPair(asio::io_context& clientIo, asio::io_context& serverIo,
                                        asio::ssl::context& clientCtx, asio::ssl::context& serverCtx) {
  auto [a, b] = TcpPair(clientIo, serverIo);
  TlsStream client(std::move(a), clientCtx);
  TlsStream server(std::move(b), serverCtx);
  std::exception_ptr failure;
  auto onDone = [&](std::exception_ptr e) {
    // When both handshakes fail, the one that completes last is kept.
    if (e) failure = e;
  };
  asio::co_spawn(clientIo, client.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable), onDone);
  asio::co_spawn(serverIo, server.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable), onDone);
  runBoth(clientIo, serverIo);
  // Checked only after both contexts ran dry, so no handshake is still in flight when the streams
  // are returned or destroyed.
  if (failure) std::rethrow_exception(failure);
  return {std::move(client), std::move(server)};
}

std::pair<std::unique_ptr<TlsConn>, std::unique_ptr<TlsConn>> TlsConnPair(asio::io_context& clientIo,
                                                                         asio::io_context& serverIo,
                                                                         asio::ssl::context& clientCtx,
                                                                         asio::ssl::context& serverCtx) {
  auto [a, b] = TcpPair(clientIo, serverIo);
  auto client = std::make_unique<TlsConn>(std::move(a), clientCtx.native_handle(), TlsConn::Role::Client);
  auto server = std::make_unique<TlsConn>(std::move(b), serverCtx.native_handle(), TlsConn::Role::Server);
  boost::system::error_code clientErr, serverErr;
  // Detached coroutines capture locals by reference; this holds because runBoth returns only once
  // both handshakes have ended.
  asio::co_spawn(clientIo, [&]() -> asio::awaitable<void> { clientErr = co_await client->Handshake(); }, asio::detached);
  asio::co_spawn(serverIo, [&]() -> asio::awaitable<void> { serverErr = co_await server->Handshake(); }, asio::detached);
  runBoth(clientIo, serverIo);
  // The client's error is reported ahead of the server's when both fail.
  if (clientErr) throw boost::system::system_error(clientErr, "client handshake");
  if (serverErr) throw boost::system::system_error(serverErr, "server handshake");
  return {std::move(client), std::move(server)};
}

bool RunCo(asio::io_context& io, asio::awaitable<void> co, std::chrono::milliseconds limit) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(co), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A context stopped by an earlier run must be restarted or run_one_until returns at once.
  io.restart();
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Zero means no handler ran: either the deadline passed or the context has no work left, so
    // the loop stops with done still false.
    if (io.run_one_until(deadline) == 0) break;
  }
  if (failure) std::rethrow_exception(failure);
  return done;
}

}  // namespace zentu::yamux::test
