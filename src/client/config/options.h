// The engine's input, one record per remote: which server, which credential, which tunnels,
// and where state, logs and connection events go. Filled by the run orchestration; the
// engine copies it at the start of each pass and changes nothing for the caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "client/config/config.h"
#include "client/core/capture.h"
#include "client/core/hub.h"
#include "client/core/telemetry.h"
#include "logx/logger.h"

namespace zentu::client {

// A resolver's answer for one pass: where to connect and what to send as the credential.
struct ResolvedServer {
  std::string Server;  // host:port
  std::string Token;   // a one-time ticket for cloud nodes
};

struct Options {
  std::string RemoteName;  // the remote's key in the configuration
  client::Remote Remote;   // type, server address, trust settings
  std::string Token;       // sent in the hello; empty for cloud remotes (Resolve gives it)
  std::vector<TunnelSpec> Tunnels;  // in order; Addr already normalised
  std::shared_ptr<client::Hub> Hub;  // shared by all engines of the run; required
  logx::Logger Log;        // carries "remote"
  std::string Version;     // the client's version, sent in the hello
  bool LogRequests = true;
  std::vector<std::string> MaskKeys;  // extra query keys to mask in recorded paths
  // Cloud remotes only: called at the start of every pass; replaces Remote.Server and Token.
  std::function<boost::asio::awaitable<Result<ResolvedServer>>()> Resolve;
  // Cloud remotes only: told of every pass that never came online.
  std::function<void(const Error&)> OnConnectFail;
  // Connection events; absent for cloud remotes and when reporting is off.
  std::shared_ptr<client::Telemetry> Telemetry;
  // The local inspector's store of HTTP exchanges; absent when the inspector is off.
  std::shared_ptr<CaptureSink> Capture;
};

}  // namespace zentu::client
