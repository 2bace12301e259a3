// The engine's resolver for a cloud remote (Options.Resolve): before each connection attempt
// it runs the session's blocking Resolve (API calls, node probes) on a worker thread, so the
// I/O thread never blocks, and stops that work when the engine is cancelled. Used by the run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "client/cloud/cloud_session.h"
#include "client/config/options.h"

namespace zentu::client {

using ResolveFn = std::function<boost::asio::awaitable<Result<ResolvedServer>>()>;

// Creates (or reuses) the session's selector with these values and returns the operation the
// engine stores in Options.Resolve. A null prober measures nodes with ProbeRTT.
ResolveFn Resolver(std::shared_ptr<CloudSession> session, const std::string& prefer, const std::string& region,
                   Selector::ProbeFn prober);

}  // namespace zentu::client
