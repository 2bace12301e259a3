// The inspector's listener and client connections: one coroutine per connection reads a
// bounded request, checks Host and Origin, and answers; /api/events keeps the connection as
// an event stream. A slow client only ever waits on its own socket.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/host_port.h"
#include "base/json_text.h"
#include "inspect/entry_json.h"
#include "inspect/server_impl.h"

namespace zentu::inspect {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Limits on what a client may send and how long it may take.
constexpr uint32_t kHeaderLimit = 16 * 1024;
constexpr uint64_t kBodyLimit = 1 << 20;
constexpr auto kIOTimeout = 30s;
// How often the hub is read for status events.
constexpr auto kWatchEvery = 250ms;
// Event messages waiting for one slow client before it is dropped; and its idle keep-alive.
constexpr size_t kMaxQueued = 512;
constexpr auto kEventKeepAlive = 15s;
// Client connections served at once; more are closed as they come.
constexpr size_t kMaxClients = 128;

std::string eventMessage(std::string_view name, const std::string& json) {
  return "event: " + std::string(name) + "\ndata: " + json + "\n\n";
}

bool hostNameAllowed(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

HTTPResponse jsonResponse(const HTTPRequest& req, http::status status, const std::string& body) {
  HTTPResponse res(status, req.version());
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = body;
  res.prepare_payload();
  return res;
}

HTTPResponse errorResponse(const HTTPRequest& req, http::status status, const std::string& message) {
  nlohmann::ordered_json j;
  j["error"] = message;
  return jsonResponse(req, status, JSONText(j));
}

Inspector::Impl::Impl(const asio::any_io_executor& e, std::shared_ptr<client::Hub> h,
                      std::vector<client::TunnelSpec> list, Settings s)
    : ex(e),
      hub(std::move(h)),
      settings(s),
      store(std::make_shared<Store>(s.bodyLimit, s.keep)),
      transport(client::newLocalTransport(e)),
      acceptor(e),
      tick(e) {
  for (auto& t : list) tunnels[t.Name] = std::move(t);
}

bool Inspector::Impl::hostAllowed(std::string_view host) const {
  if (hostNameAllowed(host)) return true;
  auto hp = SplitHostPort(host);
  if (!hp) return false;
  const std::string& name = hp->first;
  return hostNameAllowed(name.find(':') != std::string::npos ? "[" + name + "]" : name) &&
         hp->second == std::to_string(port);
}

bool Inspector::Impl::originAllowed(std::string_view origin) const {
  if (!origin.starts_with("http://")) return false;
  origin.remove_prefix(7);
  // Our own page's origin always names our port: a bare host would be another server's.
  return origin.find(':') != std::string_view::npos && !hostNameAllowed(origin) && hostAllowed(origin);
}

asio::awaitable<void> Inspector::Impl::acceptLoop() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (stopped) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      // Out of descriptors and the like: wait a little rather than spin.
      asio::steady_timer pause(ex, 100ms);
      co_await pause.async_wait(kTuple);
      continue;
    }
    if (open.size() >= kMaxClients) continue;  // the socket closes as it goes out of scope
    asio::co_spawn(ex, session(std::move(sock)), asio::detached);
  }
}

asio::awaitable<void> Inspector::Impl::session(tcp::socket sock) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(sock));
  open.insert(&stream);
  struct Forget {
    Impl& impl;
    beast::tcp_stream& s;
    ~Forget() { impl.open.erase(&s); }
  } forget{*this, stream};

  beast::flat_buffer buf(kHeaderLimit);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kIOTimeout);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, kTuple);
    if (stopped) co_return;
    if (ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted) co_return;
      HTTPRequest none;
      none.version(11);
      auto status = ec == http::error::body_limit ? http::status::payload_too_large : http::status::bad_request;
      auto res = errorResponse(none, status, ec == http::error::body_limit ? "request body too large" : "bad request");
      res.keep_alive(false);
      co_await http::async_write(stream, res, kTuple);
      co_return;
    }
    HTTPRequest req = parser.release();

    HTTPResponse res;
    bool streamEvents = false;
    // A web page elsewhere may point a name of its own at this address (DNS rebinding):
    // only our own names are answered.
    if (!hostAllowed(req[http::field::host])) {
      res = errorResponse(req, http::status::forbidden, "forbidden host");
    } else if (req.method() == http::verb::get && req.target() == "/api/events") {
      streamEvents = true;
    } else {
      res = co_await route(req);
      if (stopped) co_return;
    }
    if (streamEvents) {
      co_await events(stream);
      co_return;
    }
    res.keep_alive(req.keep_alive() && res.keep_alive());
    stream.expires_after(kIOTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !res.keep_alive()) co_return;
  }
}

asio::awaitable<void> Inspector::Impl::events(beast::tcp_stream& stream) {
  auto& client = clients.emplace_back(ex);
  clientCount++;
  auto it = std::prev(clients.end());
  struct Drop {
    Impl& impl;
    std::list<EventClient>::iterator it;
    ~Drop() {
      impl.clients.erase(it);
      impl.clientCount--;
    }
  } drop{*this, it};

  // A new client hears the current status first.
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      ": ready\n\n" +
      statusEvent();
  for (;;) {
    stream.expires_after(kIOTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
    if (ec || stopped || client.overflow) co_return;
    out.clear();
    if (client.queue.empty()) {
      stream.expires_never();
      client.wake.expires_after(kEventKeepAlive);
      auto [tec] = co_await client.wake.async_wait(kTuple);
      if (stopped || client.overflow) co_return;
      if (!tec) out = ": keep-alive\n\n";
    }
    while (!client.queue.empty()) {
      out += client.queue.front();
      client.queue.pop_front();
    }
  }
}

std::string Inspector::Impl::statusEvent() const {
  nlohmann::ordered_json j;
  j["status"] = lastStatus;
  j["error"] = lastError;
  return eventMessage("status", JSONText(j));
}

void Inspector::Impl::broadcast(const std::string& message) {
  for (auto& c : clients) {
    if (c.queue.size() >= kMaxQueued) c.overflow = true;
    else c.queue.push_back(message);
    c.wake.cancel();
  }
}

// Reads the hub's status: changes become events and count reconnects.
void Inspector::Impl::watch() {
  tick.expires_after(kWatchEvery);
  tick.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->stopped) return;
    client::Snapshot s = self->hub->TakeSnapshot();
    self->metrics->SawStatus(s.Status);
    if (s.Status != self->lastStatus) {
      self->lastStatus = s.Status;
      self->lastError = s.LastError;
      self->broadcast(self->statusEvent());
    }
    self->watch();
  });
}

Inspector::Inspector(const asio::any_io_executor& ex, std::shared_ptr<client::Hub> hub,
                     std::vector<client::TunnelSpec> tunnels, Settings settings)
    : impl_(std::make_shared<Impl>(ex, std::move(hub), std::move(tunnels), settings)) {}

Inspector::~Inspector() = default;

std::shared_ptr<Store> Inspector::store() const { return impl_->store; }

Result<std::string> Inspector::Listen(const ListenPlan& plan) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(plan.host, ec);
  if (ec) return Error("inspect: " + plan.host + ": " + ec.message());
  for (uint16_t p : plan.ports) {
    tcp::acceptor& acc = impl_->acceptor;
    acc.close(ec);
    tcp::endpoint ep(ip, p);
    acc.open(ep.protocol(), ec);
    if (ec) continue;
    acc.set_option(tcp::acceptor::reuse_address(true), ec);
    acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    impl_->port = acc.local_endpoint().port();
    std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
    return "http://" + host + ":" + std::to_string(impl_->port);
  }
  impl_->acceptor.close(ec);
  std::string tried = plan.host + ":" + std::to_string(plan.ports.front());
  if (plan.ports.size() > 1) tried += "-" + std::to_string(plan.ports.back());
  return Error("inspect: " + tried + ": address already in use");
}

void Inspector::Start() {
  auto impl = impl_;
  // Finished requests are counted as the forwarder records them: a queue would copy each one.
  impl->hub->OnRequest([metrics = impl->metrics](const client::Request& r) { metrics->Observe(r); });
  // The store may be filled from any thread; events go out on the executor, and only while
  // someone listens.
  std::weak_ptr<Impl> weak = impl;
  impl->store->OnAdd([weak](const std::shared_ptr<const Entry>& e) {
    auto impl = weak.lock();
    if (!impl || impl->clientCount.load() == 0) return;
    asio::post(impl->ex, [impl, e] {
      JSONOptions opts;
      opts.reveal = impl->settings.reveal;
      opts.bodies = false;
      impl->broadcast(eventMessage("request", JSONText(entryJSON(*e, opts))));
    });
  });
  asio::co_spawn(impl->ex, impl->acceptLoop(), asio::detached);
  impl->watch();
}

void Inspector::Stop() {
  asio::post(impl_->ex, [impl = impl_] {
    impl->stopped = true;
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->tick.cancel();
    impl->transport->Close();
    for (auto* s : impl->open) s->socket().close(ec);
    for (auto& c : impl->clients) c.wake.cancel();
  });
}

}  // namespace zentu::inspect
