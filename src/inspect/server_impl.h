// The inner state of the inspector, shared by its server loop (server.cc), its API
// (api.cc) and replays (replay.cc). Everything here is used on the inspector's executor,
// except the store and the metrics, which lock for themselves.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <set>

#include "client/forward/local_transport.h"
#include "inspect/inspector.h"
#include "inspect/metrics.h"

namespace zentu::inspect {

namespace http = boost::beast::http;
using HTTPRequest = http::request<http::string_body>;
using HTTPResponse = http::response<http::string_body>;

// A client of /api/events: messages wait here until its coroutine writes them.
struct EventClient {
  explicit EventClient(const boost::asio::any_io_executor& ex) : wake(ex) {}
  std::deque<std::string> queue;
  boost::asio::steady_timer wake;
  bool overflow = false;  // it fell too far behind and is dropped
};

struct Inspector::Impl : std::enable_shared_from_this<Impl> {
  Impl(const boost::asio::any_io_executor& ex, std::shared_ptr<client::Hub> hub, std::vector<client::TunnelSpec> list,
       Settings settings);

  // server.cc
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket sock);
  boost::asio::awaitable<void> events(boost::beast::tcp_stream& stream);
  void watch();
  std::string statusEvent() const;
  void broadcast(const std::string& message);
  bool hostAllowed(std::string_view host) const;
  bool originAllowed(std::string_view origin) const;

  // api.cc: the answer to one request (the event stream is served by session itself).
  boost::asio::awaitable<HTTPResponse> route(const HTTPRequest& req);
  // replay.cc: sends a captured request, maybe edited, to its tunnel's local service.
  boost::asio::awaitable<HTTPResponse> replay(const HTTPRequest& req);

  boost::asio::any_io_executor ex;
  std::shared_ptr<client::Hub> hub;
  std::map<std::string, client::TunnelSpec> tunnels;  // by name
  Settings settings;
  std::shared_ptr<Store> store;
  std::shared_ptr<Metrics> metrics = std::make_shared<Metrics>();
  std::shared_ptr<client::LocalTransport> transport;  // replays' local connections

  boost::asio::ip::tcp::acceptor acceptor;
  uint16_t port = 0;
  std::set<boost::beast::tcp_stream*> open;  // client connections, closed by Stop
  std::list<EventClient> clients;
  std::atomic<int> clientCount{0};  // read by the store's listener on any thread
  boost::asio::steady_timer tick;
  std::string lastStatus, lastError;
  bool stopped = false;
};

// A JSON answer with the given status.
HTTPResponse jsonResponse(const HTTPRequest& req, http::status status, const std::string& body);
HTTPResponse errorResponse(const HTTPRequest& req, http::status status, const std::string& message);

}  // namespace zentu::inspect
