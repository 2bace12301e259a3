/*
 * Backs the cloud side of a tunnel run: it picks the quickest self-hosted remote for `--remote
 * auto`, gives a cloud remote's engine options a session-backed resolver and failure hook, and
 * builds the telemetry reporter. Sessions made here save rotated refresh tokens under the remote's
 * name through saveTo. wireCloudRemote and newReporter each create their own session, so an engine
 * and the reporter never share one.
 */
#include "cmd/zentu/run_cloud.h"

#include <iostream>

#include "base/format.h"
#include "build_config.h"
#include "client/cloud/cloud.h"
#include "client/cloud/cloud_session.h"
#include "client/cloud/fastest_remote.h"
#include "client/cloud/telemetry_send.h"
#include "client/config/keystore.h"
#include "client/tunnel/resolver.h"
#include "i18n/i18n.h"

namespace zentu::cli {

namespace {

// Builds the persist callback a session calls with a new refresh token; the name is captured by
// value, so the callback outlives the caller's string.
client::CloudSession::PersistFn saveTo(const std::string& name) {
  return [name](const std::string& refresh) { return client::SaveToken(name, refresh); };
}

}  // namespace

std::string pickFastestRemote(const client::Config& config) {
  auto best = client::FastestSelfHosted(config);
  if (!best) die(i18n::T("--remote auto: không remote tự host nào kết nối được"));
  // The round-trip time is shown in whole milliseconds, truncated: an RTT of 12.9 ms prints as 12.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(best->Rtt).count();
  std::cerr << Sprintf("remote auto → %s (%d ms)\n", best->Name, ms);
  return best->Name;
}

void wireCloudRemote(client::Options& o, const std::string& token, const Common& common) {
  auto session = client::NewCloudSession(client::NewCloudFor(o.Remote), o.RemoteName, token, saveTo(o.RemoteName));
  // A weak pointer keeps the session's callback from holding the hub alive; once the hub is gone,
  // node updates are dropped.
  std::weak_ptr<client::Hub> hub = o.Hub;
  session->OnNode = [hub](const std::string& node, const std::string& region, client::RTT rtt) {
    if (auto h = hub.lock()) h->SetNode(node, region, rtt);
  };
  // A non-empty --node wins over the remote's configured node.
  const std::string prefer = common.node.empty() ? o.Remote.Node : common.node;
  o.Resolve = client::Resolver(session, prefer, common.region, nullptr);
  o.OnConnectFail = [session](const Error& err) { session->OnConnectFail(err); };
  // The options' own token is cleared and their telemetry is null for this engine; the session
  // holds the token.
  o.Token.clear();
  o.Telemetry = nullptr;
}

std::string telemetryLevel(const client::Config& config) {
  const std::string& t = config.Telemetry;
  // Any other value, empty included, maps to standard: "full" yields "standard".
  return t == "off" || t == "basic" || t == "standard" ? t : "standard";
}

std::shared_ptr<client::Telemetry> newReporter(const client::Config& config, const std::string& remotes) {
  const std::string level = telemetryLevel(config);
  if (level == "off") return nullptr;
  // The first cloud remote in the map's iteration order with a usable device login wins; later
  // ones are not consulted.
  for (const auto& [name, remote] : config.Remotes) {
    if (remote.Type != "cloud") continue;
    auto token = client::LoadToken(name);
    if (!token || token->starts_with(build::kAuthtokenPrefix)) continue;
    // Its own session, without the remote's pins.
    auto session = client::NewCloudSession(client::NewCloud(remote.API), name, *token, saveTo(name));
    auto reporter = std::make_shared<client::Telemetry>();
    reporter->Level = level;
    reporter->Remote = remotes;
    reporter->Send = client::SendFunc(session);
    return reporter;
  }
  return nullptr;
}

}  // namespace zentu::cli
