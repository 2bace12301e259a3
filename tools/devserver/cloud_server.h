// The HTTP listener of the fake control plane: one Beast coroutine per connection that hands
// each request to the CloudAPI. Plain HTTP/1.1 on loopback.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

namespace zentu::devserver {

struct State;

boost::asio::awaitable<void> ServeCloud(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);

}  // namespace zentu::devserver
