// The fake control plane's test controls on the admin endpoint (paths under /cloud/): the
// node list, "no_node" refusals, revoking every device, tickets issued and the telemetry
// batches received. admin.cc hands these paths here.
#pragma once

#include <optional>
#include <string>

#include "admin_query.h"
#include "http_answer.h"

namespace zentu::devserver {

struct State;

// The answer for a /cloud/ path; nothing for other paths.
std::optional<HTTPAnswer> HandleCloudAdmin(State& st, const std::string& method, const AdminTarget& t,
                                           const std::string& body);

}  // namespace zentu::devserver
