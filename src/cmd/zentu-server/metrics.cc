/*
 * Builds the server's Prometheus text page from the shared server state and the daemon's own
 * counters, and answers one admin connection with it. MetricsText walks the connected clients to
 * count tunnels by kind, then writes each metric family through Writer in a fixed order.
 * ServeMetrics reads one request head under a size cap and a single deadline, calls the supplied
 * text callback only for a GET of /metrics, writes one reply and half-closes the socket.
 */
#include "metrics.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server/http_head.h"
#include "server/state.h"

namespace zentu::serverd {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion token that makes each awaited operation return its error code inside a tuple instead
// of throwing, so failures are tested by value.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The head may not grow past this before its end is found, and the whole head must arrive within
// the time below; the timer is not restarted between reads.
constexpr size_t kMaxMetricsRequest = 8 * 1024;
constexpr auto kMetricsRequestTime = std::chrono::seconds(10);

// Appends exposition text: family writes the HELP and TYPE lines, and sample writes one value
// line, e.g. sample("x", 3, "kind=\"http\"") gives `x{kind="http"} 3`.
struct Writer {
  std::string out;
  void family(const std::string& name, const char* type, const std::string& help) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void sample(const std::string& name, uint64_t v, const std::string& labels = "") {
    out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(v) + "\n";
  }
  void one(const std::string& name, const char* type, const std::string& help, uint64_t v) {
    family(name, type, help);
    sample(name, v);
  }
};

}  // namespace

std::string MetricsText(const server::State& st, const DaemonCounts& d) {
  Writer w;
  uint64_t http = 0, tls = 0, tcp = 0;
  // Each tunnel lands in exactly one kind: a "tcp" protocol wins first, otherwise Passthrough
  // selects tls, and every other tunnel counts as http.
  for (const auto& [id, c] : st.clients)
    for (const auto& t : c->Tunnels) (t->Proto == "tcp" ? tcp : t->Passthrough ? tls : http)++;
  w.one("zentu_server_clients", "gauge", "Connected clients.", st.clients.size());
  w.family("zentu_server_tunnels", "gauge", "Open tunnels by kind.");
  w.sample("zentu_server_tunnels", http, "kind=\"http\"");
  w.sample("zentu_server_tunnels", tls, "kind=\"tls_passthrough\"");
  w.sample("zentu_server_tunnels", tcp, "kind=\"tcp\"");
  w.one("zentu_server_visitor_connections", "gauge", "Open visitor connections.", st.visitors);
  w.one("zentu_server_visitor_connections_total", "counter", "Visitor connections carried to a tunnel.",
        st.counts.visitors);
  w.family("zentu_server_visitor_bytes_total", "counter", "Bytes carried for visitors.");
  w.sample("zentu_server_visitor_bytes_total", st.counts.bytesIn, "direction=\"in\"");
  w.sample("zentu_server_visitor_bytes_total", st.counts.bytesOut, "direction=\"out\"");
  w.family("zentu_server_answers_total", "counter", "Pages the server answered itself, by status.");
  // One sample per status present in the map; with no answers yet, only the HELP and TYPE lines of
  // this family appear.
  for (const auto& [status, n] : st.counts.answers)
    w.sample("zentu_server_answers_total", n, "status=\"" + std::to_string(status) + "\"");
  w.one("zentu_server_hellos_total", "counter", "Hellos received.", st.counts.hellos);
  w.one("zentu_server_hello_refusals_total", "counter", "Hellos refused.", st.counts.helloRefusals);
  w.one("zentu_server_reloads_total", "counter", "Reloads on SIGHUP.", d.reloads);
  w.one("zentu_server_reload_failures_total", "counter", "Reloads that kept the old settings.", d.reloadFailures);
  w.one("zentu_server_draining", "gauge", "1 while the server drains before it exits.", st.draining ? 1 : 0);
  return w.out;
}

asio::awaitable<void> ServeMetrics(std::function<std::string()> text, tcp::socket sock) {
  asio::steady_timer timer(sock.get_executor(), kMetricsRequestTime);
  std::string buf;
  char chunk[2048];
  // The buffer is checked before each read, so it can end up to one chunk (2048 bytes) past the
  // cap before the loop stops.
  while (!server::FindHeadEnd(buf)) {
    if (buf.size() >= kMaxMetricsRequest) co_return;
    // Races the read against the deadline; the variant's index says which finished first, and the
    // losing operation is cancelled by the operator.
    auto r = co_await (sock.async_read_some(asio::buffer(chunk), kTuple) || timer.async_wait(kTuple));
    // Index 1 means the timer fired; otherwise a read error, end of stream included, also ends the
    // coroutine, which closes the socket with no reply.
    if (r.index() != 0 || std::get<0>(std::get<0>(r))) co_return;
    buf.append(chunk, std::get<1>(std::get<0>(r)));
  }
  auto head = server::ParseRequestHead(std::string_view(buf).substr(0, *server::FindHeadEnd(buf)));
  std::string answer;
  // A query string after /metrics is accepted and ignored; any other method or path, e.g.
  // "/metrics/", gets the 404 page and the callback is not run.
  if (head && head->method == "GET" && (head->target == "/metrics" || head->target.starts_with("/metrics?"))) {
    std::string body = text();
    answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  } else {
    answer = server::ErrorPage(404, "Not Found", "Metrics are at /metrics.");
  }
  co_await asio::async_write(sock, asio::buffer(answer), kTuple);
  boost::system::error_code ec;
  // Half-closing after the write lets the peer see the end of the reply; a shutdown error is
  // ignored because the connection ends either way.
  sock.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace zentu::serverd
