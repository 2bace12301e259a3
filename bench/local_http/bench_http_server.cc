// The local service behind every benchmark column: HTTP/1.1 with keep-alive on one thread.
//   GET /1k         1,024-byte body
//   GET /bytes/N    N bytes, streamed in 64 KiB pieces
//   POST /upload    reads and drops the body, answers with its size
// Usage: bench_http_server <port>   (0: any free port; the chosen port is printed)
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
#include <string>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// Returns the error code in a tuple instead of throwing, so each failed read or write is checked
// by value.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Bodies are built once, so answers never build them: the /1k body and the piece that /bytes/N
// repeats.
const std::string kOneK(1024, 'x');
const std::string kPiece(64 * 1024, 'y');

asio::awaitable<bool> sendBytes(tcp::socket& s, uint64_t n, bool keepAlive) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(n) + (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  auto [ec, w] = co_await asio::async_write(s, asio::buffer(head), kTuple);
  while (!ec && n > 0) {
    // For n = 150000 the pieces are 65536, 65536 and 18928 bytes; the first failed write ends the
    // loop and gives false.
    std::size_t take = std::min<uint64_t>(n, kPiece.size());
    std::tie(ec, w) = co_await asio::async_write(s, asio::buffer(kPiece.data(), take), kTuple);
    n -= take;
  }
  co_return !ec;
}

asio::awaitable<void> serve(tcp::socket s) {
  s.set_option(tcp::no_delay(true));
  boost::beast::flat_buffer buf;
  // Upload bodies are only counted, never read, so one static buffer serves every connection.
  static char sink[64 * 1024];
  for (;;) {
    // One parser handles one message; buf outlives it because it may already hold bytes of the
    // next request.
    http::request_parser<http::buffer_body> p;
    p.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(s, buf, p, kTuple);
    if (ec) co_return;
    uint64_t got = 0;
    while (!p.is_done()) {
      p.get().body().data = sink;
      p.get().body().size = sizeof sink;
      // need_buffer only means sink filled up; the bytes taken are what the read used of size.
      std::tie(ec, n) = co_await http::async_read(s, buf, p, kTuple);
      if (ec && ec != http::error::need_buffer) co_return;
      got += sizeof sink - p.get().body().size;
    }
    bool keepAlive = p.get().keep_alive();
    std::string_view target = p.get().target();
    bool ok;
    if (target.starts_with("/bytes/")) {
      uint64_t want = 0;
      // Offset 7 skips "/bytes/"; reading stops at the first non-digit, and no digits or an
      // overflow leave want at 0, an empty body.
      std::from_chars(target.data() + 7, target.data() + target.size(), want);
      ok = co_await sendBytes(s, want, keepAlive);
    } else {
      // Every target but /upload and /bytes/ gets the 1,024-byte body.
      const std::string body = target == "/upload" ? std::to_string(got) + "\n" : kOneK;
      std::string msg = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + (keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + body;
      auto [wec, w] = co_await asio::async_write(s, asio::buffer(msg), kTuple);
      ok = !wec;
    }
    // The connection ends on a failed write or when the client did not ask for keep-alive.
    if (!ok || !keepAlive) co_return;
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acc) {
  for (;;) {
    auto [ec, s] = co_await acc.async_accept(kTuple);
    if (ec) continue;
    asio::co_spawn(acc.get_executor(), serve(std::move(s)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  asio::io_context io(1);
  tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  acc.listen(4096);
  // Flushed at once so a parent reading through a pipe learns the port before run blocks.
  std::printf("%u\n", acc.local_endpoint().port());
  std::fflush(stdout);
  asio::co_spawn(io, acceptLoop(acc), asio::detached);
  io.run();
}
