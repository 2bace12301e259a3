// The engine of one remote: keeps its tunnels on the air, reconnecting with back-off, until
// the caller cancels the coroutine (asio cancellation) or a permanent error occurs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "base/result.h"
#include "client/config/options.h"

namespace zentu::client {

// Returns success when cancelled, the FatalError when a permanent error ends the run. Never
// returns for temporary errors.
boost::asio::awaitable<Status> Run(Options opts);

// The ttl text of a tunnel in whole seconds: a duration ("2h", "1.5h", "90s"), else a leading
// integer ("3600"), else 0.
int64_t ttlSeconds(const std::string& text);

}  // namespace zentu::client
