/*
 * Answers the admin endpoint's /cloud/ paths against the fake control plane held in State, and
 * wraps each result in a JSON object with an "ok" flag. The two read paths answer any method.
 * Every other path needs POST and is then matched to one test control.
 */
#include "cloud_admin.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "cloud_api.h"
#include "state.h"

namespace zentu::devserver {

namespace {

using Json = nlohmann::ordered_json;

HTTPAnswer ok(Json extra = Json::object()) {
  Json j = {{"ok", true}};
  // The keys of `extra` follow "ok" in the ordered object, and an "ok" key in `extra` would
  // replace it.
  for (auto& [k, v] : extra.items()) j[k] = v;
  return {200, "application/json", JSONText(j) + "\n"};
}

HTTPAnswer fail(int status, const std::string& msg) {
  return {status, "application/json", JSONText(Json{{"ok", false}, {"error", msg}}) + "\n"};
}

}  // namespace

std::optional<HTTPAnswer> HandleCloudAdmin(State& st, const std::string& method, const AdminTarget& t,
                                           const std::string& body) {
  const std::string& p = t.path;
  if (!p.starts_with("/cloud/")) return std::nullopt;
  // Any /cloud/ path, even an unknown one, gets 409 while the control plane is off.
  if (!st.cloud) return fail(409, "the fake control plane is off (start with --cloud)");
  CloudAPI& cloud = *st.cloud;
  if (p == "/cloud/events") return HTTPAnswer{200, "application/x-ndjson", cloud.Events().Text()};
  if (p == "/cloud/tickets") {
    Json issued = Json::object();
    for (const auto& [code, n] : cloud.Nodes().Issued()) issued[code] = n;
    return ok({{"issued", issued}});
  }
  if (method != "POST") return fail(405, "use POST for " + p);
  if (p == "/cloud/events/clear") {
    cloud.Events().Clear();
    return ok();
  }
  if (p == "/cloud/nodes") {
    auto nodes = ParseCloudNodes(body);
    if (!nodes) return fail(400, nodes.error().text());
    cloud.Nodes().SetNodes(std::move(*nodes));
    return ok();
  }
  if (p == "/cloud/no-node") {
    // Without count, one refusal is set. count=0 is accepted, while "-1" or "x" is rejected by
    // Int.
    auto count = t.Int("count", 1);
    if (!count) return fail(400, "count must be a whole number");
    std::string node = t.Get("node");
    if (node.empty()) return fail(400, "give node=<code>");
    cloud.Nodes().RefuseTickets(node, static_cast<int>(*count));
    return ok();
  }
  if (p == "/cloud/revoke-all") {
    cloud.RevokeAll();
    return ok();
  }
  return fail(404, "unknown admin path " + p);
}

}  // namespace zentu::devserver
