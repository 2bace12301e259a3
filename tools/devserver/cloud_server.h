// The listeners of the fake control plane: one Beast coroutine per connection that hands each
// request to the CloudAPI. HTTP/1.1 on loopback, plain or over TLS.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace zentu::devserver {

struct State;

boost::asio::awaitable<void> ServeCloud(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);
// The same API over TLS with the control plane's own certificate.
boost::asio::awaitable<void> ServeCloudTLS(std::shared_ptr<State> st, std::shared_ptr<boost::asio::ssl::context> tls,
                                           boost::asio::ip::tcp::socket sock);

}  // namespace zentu::devserver
