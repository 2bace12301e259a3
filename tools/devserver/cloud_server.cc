/*
 * Runs the fake control plane's HTTP endpoints on a plain or TLS connection. Each request is read
 * under size and idle limits. The current tunnel counts are pushed into the cloud state, the
 * request goes to its Handle method, and the answer is written back. This repeats until the peer
 * closes, an error occurs or keep-alive ends.
 */
#include "cloud_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "cloud_api.h"
#include "state.h"

namespace zentu::devserver {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxCloudBody = 1 << 20;
constexpr size_t kMaxCloudHeader = 16 * 1024;
constexpr auto kCloudIdle = std::chrono::seconds(60);

std::string field(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? "" : std::string(it->value());
}

// Serves requests on one connection, plain or TLS, until it ends or idles out.
template <class Stream>
asio::awaitable<void> serveRequests(const std::shared_ptr<State>& st, Stream& stream) {
  // The scheme passed to the handler follows the stream type: only a bare tcp_stream counts as
  // "http".
  constexpr const char* kScheme = std::is_same_v<Stream, beast::tcp_stream> ? "http" : "https";
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxCloudHeader);
    parser.body_limit(kMaxCloudBody);
    // The 60 s limit restarts before each request, so an idle kept-alive connection closes after a
    // minute.
    beast::get_lowest_layer(stream).expires_after(kCloudIdle);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kTuple);
    if (ec) co_return;
    auto& req = parser.get();
    CloudAnswer a;
    // Until the cloud part of the state exists, every request gets 503.
    if (!st->cloud) {
      a = {503, "text/plain", "not ready\n"};
    } else if (auto target = ParseAdminTarget(std::string_view(req.target().data(), req.target().size()))) {
      int64_t tunnels = 0;
      // Counts are recomputed from the live clients on every request, so the handler sees the
      // tunnels open right now.
      for (const auto& [id, c] : st->core->clients) tunnels += static_cast<int64_t>(c->Tunnels.size());
      st->cloud->SetTunnelCount(tunnels);
      st->cloud->Account().SetTunnels(AccountTunnelsOf(*st));
      a = st->cloud->Handle(CloudRequest{std::string(req.method_string()), std::move(*target),
                                         field(req, http::field::authorization), field(req, http::field::host),
                                         std::move(req.body()), kScheme});
    } else {
      // A target that ParseAdminTarget rejects gets 400 without reaching the handler.
      a = {400, "text/plain", "bad request target\n"};
    }
    if (!co_await WriteAnswer(stream, req, std::move(a))) co_return;
  }
}

}  // namespace

asio::awaitable<void> ServeCloud(std::shared_ptr<State> st, tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  co_await serveRequests(st, stream);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> ServeCloudTLS(std::shared_ptr<State> st, std::shared_ptr<asio::ssl::context> tls, tcp::socket sock) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(sock)), *tls);
  // The same idle limit bounds the TLS handshake.
  beast::get_lowest_layer(stream).expires_after(kCloudIdle);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (ec) co_return;
  co_await serveRequests(st, stream);
  // The TLS close gets five seconds, so a silent peer cannot hold the coroutine.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
  co_await stream.async_shutdown(kTuple);
}

}  // namespace zentu::devserver
