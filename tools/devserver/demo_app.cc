/*
 * Answers each HTTP request with a page that echoes its request line, headers and body,
 * HTML-escaped. It loops over keep-alive requests on one connection until an error, an idle
 * timeout or a close.
 */
#include "demo_app.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <sstream>

namespace zentu::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxBody = 1 << 20;
constexpr size_t kShownBody = 64 * 1024;
constexpr auto kIdle = std::chrono::seconds(120);

// Escapes the characters that could open markup or break an attribute; all other bytes pass
// through unchanged.
std::string escapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string DemoPage(const std::string& head, const std::string& body) {
  // A body over 64 KiB shows only its first 64 KiB plus a cut mark; an empty body adds nothing
  // after the head.
  std::string shown = body.size() > kShownBody ? body.substr(0, kShownBody) + "\n[… cut]" : body;
  return "<!doctype html>\n<meta charset=\"utf-8\">\n<title>zentu demo app</title>\n"
         "<h1>Hello through the tunnel</h1>\n<p>This is the request the demo app received:</p>\n<pre>" +
         escapeHTML(head) + (shown.empty() ? "" : "\n" + escapeHTML(shown)) + "</pre>\n";
}

asio::awaitable<void> ServeDemoApp(asio::ip::tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(32 * 1024);
    parser.body_limit(kMaxBody);
    stream.expires_after(kIdle);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kTuple);
    if (ec) break;
    auto& req = parser.get();
    std::ostringstream head;
    // Beast stores the version as major*10+minor, so 11 prints as 1.1.
    head << req.method_string() << " " << req.target() << " HTTP/" << req.version() / 10 << "." << req.version() % 10
         << "\n";
    for (const auto& f : req) head << f.name_string() << ": " << f.value() << "\n";
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::server, "zentu-devserver demo app");
    res.keep_alive(req.keep_alive());
    // A HEAD request gets no page body.
    res.body() = req.method() == http::verb::head ? "" : DemoPage(head.str(), req.body());
    res.prepare_payload();
    auto [wec, m] = co_await http::async_write(stream, res, kTuple);
    // The connection ends after a failed write, or when the client did not ask for keep-alive.
    if (wec || !res.keep_alive()) break;
  }
  beast::error_code ec;
  // Half-closes so the client sees end of stream after the last response.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace zentu::devserver
