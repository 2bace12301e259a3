// How connection events reach the user's account: the batch body of
// POST /api/v1/client/events and the reporter's Send built on a cloud session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/cloud/cloud_session.h"
#include "client/core/telemetry.h"

namespace zentu::client {

// The batch as JSON text: "events", "remote", "server_uid" in this order; each event with
// "ts", "event", then "error_code", "rtt_ms", "dur_ms", "tunnel" when not empty or 0.
std::string BatchJSON(const std::string& remote, const std::string& serverUID, const std::vector<ConnEvent>& events);

// A Send that posts each batch with the session's access token.
Telemetry::SendFn SendFunc(std::shared_ptr<CloudSession> session);

}  // namespace zentu::client
