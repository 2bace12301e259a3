// One answer of the dev server's small HTTP endpoints (admin, fake control plane) and how it
// is written back on a kept-alive connection.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <string>

namespace zentu::devserver {

struct HTTPAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// Writes the answer to req; false when the connection is done (a write error or no keep-alive).
template <class Stream, class Request>
boost::asio::awaitable<bool> WriteAnswer(Stream& stream, const Request& req, HTTPAnswer a) {
  namespace http = boost::beast::http;
  http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
  res.set(http::field::content_type, a.contentType);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(a.body);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(stream, res, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec && res.keep_alive();
}

}  // namespace zentu::devserver
