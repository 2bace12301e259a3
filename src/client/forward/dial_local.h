// dialLocal, the one way the client connects to a local service (TCP forwarding and the
// local HTTP transport): a 10 s dial, and when the system resolver cannot resolve the name,
// a second try that asks the DNS servers directly, then a hint for the user. Also shortErr,
// the short error text that records and the 502 answer show.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time_text.h"

namespace zentu::client {

inline constexpr Nanos kDialLocalTimeout = std::chrono::seconds(10);

using ResolveFn =
    std::function<boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>>>(const std::string& host)>;

// Where dialLocal gets addresses from: System first, Direct after a name-resolution
// failure. Tests inject both.
struct LocalResolvers {
  ResolveFn System;
  ResolveFn Direct;
};
// The system resolver, then ResolveDirect.
const LocalResolvers& DefaultResolvers();

// Connects to address (host:port) over `network` ("tcp"). Cancelled with the caller.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> dialLocal(std::string network, std::string address,
                                                                      const LocalResolvers& resolvers = DefaultResolvers(),
                                                                      Nanos timeout = kDialLocalTimeout);

// The failure of a host name that neither resolver knew, with a hint for the user around
// the first resolver's error; its reason is Reason::HostNotResolved.
Error HostNameError(std::string_view host, const Error& cause);

// The whole text of a HostNameError (the hint is the point), else the part after the last ": ".
std::string shortErr(const Error& err);

}  // namespace zentu::client
