/*
 * Builds the account side of the fake control plane: it parses the --cloud-domains listing,
 * snapshots the open tunnels of the dev server, and answers the account's REST paths from that
 * data. CloudAccountData holds the options, the tunnel list it is given through SetTunnels, and
 * the profiles stored by PUT. Handle answers nothing for paths outside its set, so the caller can
 * try other handlers. Every answer is a JSON body ending in a newline.
 */
#include "cloud_account_data.h"

#include "base/json_parse.h"
#include "base/json_text.h"
#include "state.h"

namespace zentu::devserver {

namespace {

using Json = nlohmann::ordered_json;

// What one account may keep in the fake.
constexpr size_t kMaxProfiles = 200;
constexpr size_t kMaxProfileName = 200;

constexpr const char* kProfilesPath = "/api/v1/profiles";

HTTPAnswer json(int status, const Json& j) { return {status, "application/json", JSONText(j) + "\n"}; }

HTTPAnswer apiError(int status, const std::string& code, const std::string& desc) {
  return json(status, {{"error", code}, {"error_description", desc}});
}

}  // namespace

// For example, "custom:a.example:unverified,reserved_subdomain:demo" gives two domains, and the
// first is unverified. Empty entries from doubled or trailing commas are skipped. A missing kind
// or hostname is an error.
Result<std::vector<AccountDomain>> ParseAccountDomains(const std::string& listing) {
  std::vector<AccountDomain> out;
  size_t start = 0;
  while (start < listing.size()) {
    size_t comma = listing.find(',', start);
    std::string entry = listing.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? listing.size() : comma + 1;
    if (entry.empty()) continue;
    size_t a = entry.find(':');
    if (a == std::string::npos || a == 0 || a + 1 == entry.size())
      return Error("--cloud-domains: want kind:hostname[:unverified], got " + entry);
    AccountDomain d{entry.substr(0, a), entry.substr(a + 1), true};
    // Only the text after the hostname's first colon is checked, so "custom:a:b" fails as an
    // unknown mark.
    if (size_t b = d.Hostname.find(':'); b != std::string::npos) {
      if (d.Hostname.substr(b + 1) != "unverified") return Error("--cloud-domains: unknown mark in " + entry);
      d.Hostname.resize(b);
      d.Verified = false;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Closed tunnels are left out, and every listed tunnel is reported as online on node "dev".
std::vector<AccountTunnel> AccountTunnelsOf(const State& st) {
  std::vector<AccountTunnel> out;
  for (const auto& [id, c] : st.core->clients)
    for (const auto& t : c->Tunnels)
      if (!t->Closed) out.push_back({t->Name, t->Proto, t->PublicURL, "online", "dev"});
  return out;
}

std::optional<HTTPAnswer> CloudAccountData::Handle(const std::string& method, const std::string& path,
                                                   const std::string& body) {
  if (method == "GET" && path == "/api/v1/tunnels") {
    Json list = Json::array();
    for (const auto& t : tunnels_)
      list.push_back({{"name", t.Name}, {"proto", t.Proto}, {"url", t.URL}, {"status", t.Status}, {"node", t.Node}});
    return json(200, {{"tunnels", list}});
  }
  if (method == "GET" && path == "/api/v1/usage")
    return json(200, {{"plan", opt_.Plan},
                      {"limits", {{"custom_subdomain", opt_.CustomSubdomain}, {"custom_domain", opt_.CustomSubdomain}}}});
  if (method == "GET" && path == "/api/v1/domains") {
    Json list = Json::array();
    for (const auto& d : opt_.Domains)
      list.push_back({{"kind", d.Kind}, {"hostname", d.Hostname}, {"verified", d.Verified}});
    return json(200, {{"domains", list}});
  }
  if (method == "GET" && path == kProfilesPath) {
    Json list = Json::array();
    for (const auto& [name, tunnels] : profiles_) list.push_back({{"name", name}, {"tunnels", tunnels}});
    return json(200, {{"profiles", list}});
  }
  const std::string prefix = std::string(kProfilesPath) + "/";
  // From here on, only paths under the profiles prefix are handled; anything else is left to the
  // caller.
  if (!path.starts_with(prefix)) return std::nullopt;
  // The path arrives decoded: the name is everything after the prefix, slashes included.
  const std::string name = path.substr(prefix.size());
  // The length limit counts bytes of the decoded name.
  if (name.empty() || name.size() > kMaxProfileName) return apiError(400, "invalid_request", "bad profile name");
  if (method == "PUT") return putProfile(name, body);
  if (method == "DELETE") {
    if (profiles_.erase(name) == 0) return apiError(404, "not_found", "no such profile");
    return json(200, Json::object());
  }
  return std::nullopt;
}

HTTPAnswer CloudAccountData::putProfile(const std::string& name, const std::string& body) {
  auto parsed = ParseOrderedJSON(body);
  // Validation comes before the limit check, so a malformed body gets 400 even when the store is
  // full.
  if (!parsed || !parsed->is_object()) return apiError(400, "invalid_request", "body must be a JSON object");
  auto it = parsed->find("tunnels");
  if (it == parsed->end() || !it->is_object()) return apiError(400, "invalid_request", "tunnels must be an object");
  for (const auto& [tname, t] : it->items())
    if (!t.is_object()) return apiError(400, "invalid_request", "tunnel " + tname + " must be an object");
  // The count limit applies only to new names, so an existing profile can still be replaced when
  // 200 are stored.
  if (!profiles_.count(name) && profiles_.size() >= kMaxProfiles)
    return apiError(403, "limit_reached", "too many profiles");
  // Only the "tunnels" object is kept; any other members of the body are dropped.
  profiles_[name] = std::move(*it);
  return json(200, {{"name", name}});
}

}  // namespace zentu::devserver
