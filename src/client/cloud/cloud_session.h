// The signed-in state of one cloud remote in one process: turns the stored refresh token (or
// an authtoken) into short-lived access tokens and hands every rotated refresh token to the
// persist callback. The account commands use it; cloud runs will add node picking on top.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "client/cloud/cloud.h"
#include "client/cloud/nodes.h"
#include "client/config/options.h"

namespace zentu::client {

// An access token with this much life left or less is not used.
inline constexpr std::chrono::seconds kRefreshMargin{30};

class CloudSession {
 public:
  using PersistFn = std::function<Status(const std::string& refresh)>;
  using ReloadFn = std::function<Result<std::string>()>;

  CloudSession(Cloud cloud, std::string remote, std::string refresh, PersistFn persist);

  // A bearer token valid now: the authtoken as it is, else the cached access token, else a
  // refresh. A refused refresh is the fatal "login_required".
  Result<std::string> Access(const net::Context& ctx);

  // The session's node selector, made on the first call with these values (its node list
  // comes through Access); later calls return it and ignore their arguments.
  Selector& NodeSelector(const std::string& prefer, const std::string& region, Selector::ProbeFn prober);

  // One pass's server for the engine: an access token, a picked node, and a one-time ticket
  // for it (blocking; the engine's asynchronous resolver runs it off the I/O thread). A
  // refused node list or ticket means the device was revoked: the fatal "login_required".
  Result<ResolvedServer> Resolve(const net::Context& ctx, Selector& sel);
  // After a pass that never came online: the node of the last ticket sits out a while.
  void OnConnectFail(const Error& err);
  // Told the node of every ticket (code, region, measured RTT).
  std::function<void(const std::string&, const std::string&, RTT)> OnNode;

  std::string Email() const;
  std::string Plan() const;

  const Cloud cloud;
  const std::string Remote;
  // Reads the stored secret again; by default the token store's entry of Remote.
  ReloadFn Reload;

 private:
  Result<TokenSet> refreshOnce(const net::Context& ctx);

  const std::string authtoken_;  // the secret when it is an authtoken
  mutable std::mutex mu_;  // held across the refresh request, so one caller refreshes
  std::string refresh_, access_, email_, plan_;
  std::chrono::steady_clock::time_point expires_;
  PersistFn persist_;
  std::unique_ptr<Selector> sel_;
  std::string lastNode_;
};

std::shared_ptr<CloudSession> NewCloudSession(Cloud cloud, std::string remote, std::string refresh,
                                              CloudSession::PersistFn persist);

}  // namespace zentu::client
