/*
 * Builds the JSON batch body for connection events and wraps the posting of it in a Telemetry send
 * function bound to a cloud session. The returned closure shares ownership of the session. On each
 * call it gets an access token first and then POSTs the batch.
 */
#include "client/cloud/telemetry_send.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/time_text.h"

namespace zentu::client {

std::string BatchJSON(const std::string& remote, const std::string& serverUID, const std::vector<ConnEvent>& events) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const auto& ev : events) {
    Json e = {{"ts", FormatRFC3339(ev.TS, Zone::UTC)}, {"event", ev.Event}};
    if (!ev.ErrorCode.empty()) e["error_code"] = ev.ErrorCode;
    // A zero RTT or duration, and any empty text field, is left out instead of being sent.
    if (ev.RTTMS != 0) e["rtt_ms"] = ev.RTTMS;
    if (ev.DurMS != 0) e["dur_ms"] = ev.DurMS;
    if (!ev.Tunnel.empty()) e["tunnel"] = ev.Tunnel;
    list.push_back(std::move(e));
  }
  return JSONText(Json{{"events", list}, {"remote", remote}, {"server_uid", serverUID}});
}

Telemetry::SendFn SendFunc(std::shared_ptr<CloudSession> session) {
  return [session](const net::Context& ctx, const std::string& remote, const std::string& uid,
                   const std::vector<ConnEvent>& events) -> Status {
    // If no access token can be had, the error is returned and nothing is posted.
    auto access = session->Access(ctx);
    if (!access) return access.error();
    std::string body = BatchJSON(remote, uid, events);
    return session->cloud.CallText(ctx, "POST", "/api/v1/client/events", *access, &body, nullptr);
  };
}

}  // namespace zentu::client
