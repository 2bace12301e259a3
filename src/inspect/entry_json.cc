/*
 * Turns one stored exchange into the ordered JSON that the API and the event stream send. The top
 * level holds the exchange's facts, followed by request and response objects with grouped headers
 * and Base64 bodies. Secret header values are masked unless reveal is set.
 */
#include "inspect/entry_json.h"

#include <boost/beast/core/string.hpp>

#include "base/base64.h"
#include "base/time_text.h"

namespace zentu::inspect {
namespace {

using nlohmann::ordered_json;

ordered_json headersJSON(const client::HeaderList& headers, bool reveal) {
  ordered_json out = ordered_json::object();
  // Repeated names collect into one array in arrival order. Grouping compares names exactly, so
  // "Cookie" and "cookie" become two keys.
  for (const auto& [name, value] : headers) {
    auto& list = out[name];
    if (list.is_null()) list = ordered_json::array();
    list.push_back(!reveal && secretHeader(name) ? "***" : value);
  }
  return out;
}

// body_size is the full size even when only the Kept bytes are encoded; with withBody false, just
// the size and the truncated flag remain.
void addBody(ordered_json& j, const client::CapturedBody& b, bool withBody) {
  if (withBody) j["body"] = Base64Encode(b.Kept);
  j["body_size"] = b.Size;
  j["truncated"] = b.Truncated();
}

}  // namespace

bool secretHeader(std::string_view name) {
  for (std::string_view s : {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"})
    if (boost::beast::iequals(name, s)) return true;
  return false;
}

ordered_json entryJSON(const Entry& e, const JSONOptions& opts) {
  ordered_json j;
  j["id"] = e.ID;
  j["tunnel_name"] = e.Tunnel;
  j["remote_addr"] = e.RemoteAddr;
  j["start"] = FormatRFC3339(e.Start, Zone::UTC);
  // Whole milliseconds, truncated: 1.9 ms gives 1.
  j["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(e.Dur).count();
  if (!e.ReplayOf.empty()) j["replay_of"] = e.ReplayOf;
  ordered_json req;
  req["method"] = e.Method;
  req["uri"] = e.URI;
  req["proto"] = e.Proto;
  req["headers"] = headersJSON(client::HeadFields(e.ReqHead), opts.reveal);
  addBody(req, e.ReqBody, opts.bodies);
  j["request"] = std::move(req);
  ordered_json res;
  res["status_code"] = e.Status;
  res["headers"] = headersJSON(client::HeadFields(e.ResHead), opts.reveal);
  addBody(res, e.ResBody, opts.bodies);
  j["response"] = std::move(res);
  return j;
}

}  // namespace zentu::inspect
