// Tunnel profiles kept in the cloud account: `zentu profile list|push|pull|rm`, and the fetch
// that `start --profile` runs. Only what is neither secret nor bound to this machine travels:
// Basic Auth, IP policies, the remote and a fixed URL stay local.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "client/cloud/cloud_session.h"
#include "client/config/config.h"

namespace zentu::cli {

// An access token from the session, then one API request with it as bearer. `body` is JSON
// text sent as it is (nullptr: none); `out` (when set) receives the answer.
Status profileCall(client::CloudSession& session, const net::Context& ctx, std::string_view method,
                   std::string_view path, const std::string* body, nlohmann::json* out);

// The tunnels of the account's profile `name` (exact match), keyed by tunnel name.
Result<std::map<std::string, client::TunnelSpec>> fetchProfile(const std::string& configPath, const std::string& name);

void cmdProfile(const std::vector<std::string>& args);

// The profile's tunnels as sent: members in a fixed order, empty ones left out, tunnels in
// ascending order of name.
std::string profileBody(const std::map<std::string, client::TunnelSpec>& tunnels);

// The path of one profile: its name percent-escaped as a single path segment. Empty, "." and
// ".." are refused, since they would name another resource.
Result<std::string> profilePath(const std::string& name);

}  // namespace zentu::cli
