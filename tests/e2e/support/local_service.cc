// The local service behind the end-to-end tests and the benchmark: HTTP/1.1 with keep-alive
// on one thread, and a TCP echo service that answers a half-close with its own.
//   GET  /1k           1,024 bytes of 'x'
//   GET  /bytes/N      N bytes of Pattern(), with Content-Length, written in 64 KiB pieces
//   GET  /chunked/N    the same bytes, chunked
//   GET  /echo         the request head as received, as the body
//   POST /upload       reads the body; answers "<size> <fnv1a-64 hex>\n"
//   POST /discard      reads the body; answers "<size>\n" (no hashing: the benchmark's sink)
//   GET  /ws           with Upgrade: answers 101, then echoes raw bytes until the visitor closes
// Usage: local_service [--http PORT] [--tcp PORT]; prints "http=127.0.0.1:P" and "tcp=127.0.0.1:Q".
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "pattern.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::string head(const std::string& extra, bool keepAlive) {
  return "HTTP/1.1 200 OK\r\n" + extra + (keepAlive ? "\r\n" : "Connection: close\r\n\r\n");
}

asio::awaitable<bool> write(tcp::socket& s, std::string_view data) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(data.data(), data.size()), kTuple);
  co_return !ec;
}

asio::awaitable<bool> sendPattern(tcp::socket& s, uint64_t n, bool chunked, bool keepAlive) {
  std::string h = chunked ? head("Transfer-Encoding: chunked\r\n", keepAlive)
                          : head("Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(n) + "\r\n", keepAlive);
  if (!co_await write(s, h)) co_return false;
  // The pattern repeats every kPatternPeriod bytes, so every piece is a slice of one block.
  static const std::string block = zentu::testing::Pattern(0, kPiece + zentu::testing::kPatternPeriod);
  std::string_view piece;
  for (uint64_t off = 0; off < n; off += piece.size()) {
    piece = std::string_view(block).substr(off % zentu::testing::kPatternPeriod, std::min<uint64_t>(n - off, kPiece));
    if (chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!co_await write(s, size + std::string(piece) + "\r\n")) co_return false;
    } else if (!co_await write(s, piece)) {
      co_return false;
    }
  }
  co_return !chunked || co_await write(s, "0\r\n\r\n");
}

asio::awaitable<void> echoRaw(tcp::socket& s, boost::beast::flat_buffer& buf) {
  if (buf.size() && !co_await write(s, std::string_view(static_cast<const char*>(buf.data().data()), buf.size())))
    co_return;
  char data[kPiece];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(data), kTuple);
    if (ec) break;
    if (!co_await write(s, std::string_view(data, n))) co_return;
  }
  boost::system::error_code ec;
  s.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serveHTTP(tcp::socket s) {
  s.set_option(tcp::no_delay(true));
  boost::beast::flat_buffer buf;
  buf.reserve(kPiece);  // reads take what the buffer has room for: without this, a few KiB
  static char sink[kPiece];
  for (;;) {
    http::request_parser<http::buffer_body> p;
    p.body_limit(boost::none);
    p.header_limit(64 * 1024);
    auto [ec, n] = co_await http::async_read_header(s, buf, p, kTuple);
    if (ec) co_return;
    uint64_t size = 0, hash = 1469598103934665603ULL;
    // /hook answers like /upload and also reports what it got on standard output, so that
    // a test can see requests arrive at the service.
    const bool hook = p.get().target().starts_with("/hook");
    const bool hashBody = p.get().target() == "/upload" || hook;
    while (!p.is_done()) {
      p.get().body().data = sink;
      p.get().body().size = sizeof sink;
      std::tie(ec, n) = co_await http::async_read(s, buf, p, kTuple);
      if (ec && ec != http::error::need_buffer) co_return;
      std::size_t got = sizeof sink - p.get().body().size;
      for (std::size_t i = 0; hashBody && i < got; ++i) hash = (hash ^ static_cast<unsigned char>(sink[i])) * 1099511628211ULL;
      size += got;
    }
    const auto& req = p.get();
    bool keepAlive = req.keep_alive();
    std::string_view target = req.target();
    bool ok;
    if (target == "/ws" && req[http::field::upgrade] != "") {
      ok = co_await write(s, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + std::string(req[http::field::upgrade]) +
                                 "\r\nConnection: Upgrade\r\n\r\n");
      if (ok) co_await echoRaw(s, buf);
      co_return;
    } else if (target.starts_with("/bytes/") || target.starts_with("/chunked/")) {
      bool chunked = target.starts_with("/chunked/");
      uint64_t want = 0;
      std::string_view num = target.substr(chunked ? 9 : 7);
      std::from_chars(num.data(), num.data() + num.size(), want);
      ok = co_await sendPattern(s, want, chunked, keepAlive);
    } else {
      std::string body;
      if (hook) {
        std::printf("hook %s %s %llu %016llx edit=%s\n", std::string(req.method_string()).c_str(),
                    std::string(target).c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(hash), std::string(req["X-Edit"]).c_str());
        std::fflush(stdout);
      }
      if (target == "/upload" || hook) {
        char line[64];
        std::snprintf(line, sizeof line, "%llu %016llx\n", static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(hash));
        body = line;
      } else if (target == "/discard") {
        body = std::to_string(size) + "\n";
      } else if (target == "/echo") {
        std::ostringstream h;
        h << req.base();
        body = h.str();
      } else {
        body.assign(1024, 'x');
      }
      ok = co_await write(s, head("Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", keepAlive) + body);
    }
    if (!ok || !keepAlive) co_return;
  }
}

asio::awaitable<void> serveEcho(tcp::socket s) {
  boost::beast::flat_buffer none;
  co_await echoRaw(s, none);
}

template <typename Serve>
asio::awaitable<void> acceptLoop(tcp::acceptor& acc, Serve serve) {
  for (;;) {
    auto [ec, s] = co_await acc.async_accept(kTuple);
    if (ec) continue;
    asio::co_spawn(acc.get_executor(), serve(std::move(s)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short httpPort = 0, tcpPort = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--http")) httpPort = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--tcp")) tcpPort = static_cast<unsigned short>(std::atoi(argv[i + 1]));
  }
  asio::io_context io(1);
  auto loopback = asio::ip::make_address("127.0.0.1");
  tcp::acceptor httpAcc(io, {loopback, httpPort}), tcpAcc(io, {loopback, tcpPort});
  httpAcc.listen(4096);
  tcpAcc.listen(4096);
  std::printf("http=127.0.0.1:%u\ntcp=127.0.0.1:%u\n", httpAcc.local_endpoint().port(), tcpAcc.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, acceptLoop(httpAcc, serveHTTP), asio::detached);
  asio::co_spawn(io, acceptLoop(tcpAcc, serveEcho), asio::detached);
  io.run();
}
