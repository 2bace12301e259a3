// A second way to resolve a host name: ask the DNS servers named in /etc/resolv.conf
// directly (c-ares), bypassing the system resolver and its name-service plugins. dialLocal
// uses it when the system resolver fails for a local target.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace zentu::client {

// The host's IPv4 and IPv6 addresses. `servers` ("127.0.0.1:5353,[::1]:53") replaces the
// configured servers (tests); empty keeps them. /etc/hosts is not read. Cancelled with the
// calling coroutine. Errors read "lookup <host>: no such host" (or i/o timeout, ...).
boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>> ResolveDirect(std::string host,
                                                                                  std::string servers = "");

}  // namespace zentu::client
