// The loopback-only admin endpoint: the state of the server and the test controls that the
// end-to-end tests use (kicks, closed tunnels, refusals, stalls, dropped connections, raw
// control lines) and the events log. Plain HTTP/1.1; mutations are POST.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "admin_query.h"
#include "http_answer.h"

namespace zentu::devserver {

struct State;

using AdminAnswer = HTTPAnswer;

// Applies one admin request; `body` is the request body (the line of /send-line).
AdminAnswer HandleAdmin(State& st, const std::string& method, const AdminTarget& target, const std::string& body);

// Serves one admin connection.
boost::asio::awaitable<void> ServeAdmin(std::shared_ptr<State> st, boost::asio::ip::tcp::socket sock);

}  // namespace zentu::devserver
